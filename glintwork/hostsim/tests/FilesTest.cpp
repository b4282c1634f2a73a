// Files, folders and libraries: deletion never follows links, folder browsing, the loaded-library scan.
#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace brevix;

namespace
{
// Exercises the host's file and library functions against the real file system and the real
// process. Each test starts its own host and gets a new temporary folder in _root, below which it
// builds its files. TearDown removes that folder with DeleteFile, the same function the first test
// examines, and then stops the host. The library tests depend on what is loaded in the process and
// installed on the machine.
class HostSimFilesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    hostsim::StartHost();
    char dir[] = "/tmp/hostsim_files_XXXXXX";
    // mkdtemp writes the final name over the six X characters, so dir must be a writable array. On
    // failure the assertion leaves SetUp with _root still empty, which TearDown checks before
    // deleting.
    ASSERT_NE(mkdtemp(dir), nullptr);
    _root = Url::FromPath(dir);
  }
  void TearDown() override
  {
    if (!_root.IsEmpty())
    {
      EXPECT_TRUE(DeleteFile(_root));
    }
    hostsim::StopHost();
  }
  static void WriteFile(const Url& url)
  {
    std::ofstream(url.GetSystemPath()) << "data";
  }
  Url _root;
};

TEST_F(HostSimFilesTest, DeletionDoesNotFollowLinks)
{
  // outside/keep.txt must survive the deletion of data/, which links to it in three ways.
  const Url outside = _root.Append("outside");
  const Url data = _root.Append("data");
  ASSERT_TRUE(CreateFolder(outside));
  WriteFile(outside.Append("keep.txt"));
  ASSERT_TRUE(CreateFolder(data.Append("ac4368b1").Append("kernels")));
  WriteFile(data.Append("ac4368b1").Append("kernels").Append("k.bin"));
  ASSERT_EQ(symlink(outside.GetSystemPath().c_str(), data.Append("dirlink").GetSystemPath().c_str()), 0);
  ASSERT_EQ(symlink(outside.Append("keep.txt").GetSystemPath().c_str(), data.Append("filelink").GetSystemPath().c_str()), 0);
  // This link sits one level down, so it is met only while the deletion of data/ works through its
  // subfolders.
  ASSERT_EQ(symlink(outside.GetSystemPath().c_str(), data.Append("ac4368b1").Append("nested").GetSystemPath().c_str()), 0);

  auto entries = BrowseFolder(data);
  ASSERT_TRUE(entries);
  // The listing covers one level: "nested" is not counted. The size is asserted because the lines
  // below index into the entries.
  ASSERT_EQ(entries.GetValue().size(), 3u);
  EXPECT_EQ(entries.GetValue()[0].name, "ac4368b1");
  EXPECT_TRUE(entries.GetValue()[0].isFolder);
  EXPECT_EQ(entries.GetValue()[1].name, "dirlink");
  EXPECT_TRUE(entries.GetValue()[1].isLink);
  // The target is a folder, yet the entry is not one, so a caller that descends on isFolder stays
  // out of outside/.
  EXPECT_FALSE(entries.GetValue()[1].isFolder);

  // A link to a folder, given directly: the link goes, the folder stays.
  ASSERT_TRUE(DeleteFile(data.Append("dirlink")));
  EXPECT_FALSE(FileExists(data.Append("dirlink")));
  EXPECT_TRUE(FileExists(outside.Append("keep.txt")));

  // A folder holding links: everything inside goes, nothing behind the links.
  ASSERT_TRUE(DeleteFile(data));
  EXPECT_FALSE(FileExists(data));
  EXPECT_TRUE(FolderExists(outside));
  EXPECT_TRUE(FileExists(outside.Append("keep.txt")));
}

TEST_F(HostSimFilesTest, BadUrlsAreRefused)
{
  EXPECT_EQ(DeleteFile(Url("http://example.invalid/x")).GetError().GetKind(), ErrorKind::ILLEGAL_ARGUMENT);
  EXPECT_EQ(DeleteFile(Url()).GetError().GetKind(), ErrorKind::ILLEGAL_ARGUMENT);
  // This path names the parent of _root and is refused as an argument. The path in the next check
  // is well formed and fails only as an IO error.
  EXPECT_EQ(DeleteFile(_root.Append("..")).GetError().GetKind(), ErrorKind::ILLEGAL_ARGUMENT);
  EXPECT_EQ(DeleteFile(_root.Append("missing")).GetError().GetKind(), ErrorKind::IO);
  EXPECT_EQ(BrowseFolder(_root.Append("missing")).GetError().GetKind(), ErrorKind::IO);
  WriteFile(_root.Append("file"));
  EXPECT_FALSE(CreateFolder(_root.Append("file")));
  EXPECT_TRUE(CreateFolder(_root.Append("a").Append("b")));
  EXPECT_TRUE(CreateFolder(_root.Append("a").Append("b")));  // existing: success
  EXPECT_FALSE(Library::Load(Url("/nonexistent/libnothing.so")));
  EXPECT_FALSE(Library::Load(Url("http://example.invalid/lib.so")));
}

TEST_F(HostSimFilesTest, FoldersComeFromTheHost)
{
  EXPECT_TRUE(GetFolder(FolderKind::USERDATA).IsEmpty());
  hostsim::SetFolder(FolderKind::USERDATA, _root);
  EXPECT_EQ(GetFolder(FolderKind::USERDATA), _root);
}

bool AnyLoadedLibraryHas(const char* symbol)
{
  for (const Url& lib : GetLoadedLibraries())
    if (FindSymbolInLoadedLibrary(lib, symbol))
      return true;
  return false;
}

TEST_F(HostSimFilesTest, LibraryScanFindsOpenClOnlyOnceLoaded)
{
  ASSERT_FALSE(GetLoadedLibraries().empty());
  // If a loaded library already had the symbol, the check after the load would prove nothing.
  ASSERT_FALSE(AnyLoadedLibraryHas("clCreateContext"));
  auto opencl = Library::Load(Url("libOpenCL.so.1"));
  if (!opencl)
    GTEST_SKIP() << "no OpenCL runtime installed: " << opencl.GetError().ToString();
  EXPECT_NE(opencl.GetValue()->FindSymbol("clCreateContext"), nullptr);
  EXPECT_TRUE(AnyLoadedLibraryHas("clCreateContext"));
  // The scan itself loads nothing: a library that is not loaded answers no symbol.
  EXPECT_EQ(FindSymbolInLoadedLibrary(Url("/nonexistent/libOpenCL.so.1"), "clCreateContext"), nullptr);
}

}  // namespace
