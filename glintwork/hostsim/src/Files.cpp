#include "HostState.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevix
{
using hostsim::State;

namespace
{
Error IoError(SourcePosition pos, const String& what, const String& path, int err)
{
  return Error(ErrorKind::IO, what + " \"" + path + "\": " + std::strerror(err), pos);
}

// The local path of a url, or an illegal-argument error.
Result<String> LocalPath(const Url& url)
{
  const String path = url.GetSystemPath();
  if (path.empty())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "\"" + url.GetText() + "\" names no local file");
  return path;
}

// Deletes the entry `name` of the open folder `dirFd`, without following links.
Result<void> DeleteAt(int dirFd, const String& name, const String& shownPath)
{
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return IoError(BREVIX_SOURCE_POS, "Cannot read", shownPath, errno);
  if (!S_ISDIR(st.st_mode))
  {
    if (unlinkat(dirFd, name.c_str(), 0) != 0)
      return IoError(BREVIX_SOURCE_POS, "Cannot delete", shownPath, errno);
    return OK();
  }
  // O_NOFOLLOW|O_DIRECTORY: the folder is opened only when it is still a real folder.
  const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return IoError(BREVIX_SOURCE_POS, "Cannot open", shownPath, errno);
  DIR* dir = fdopendir(fd);
  if (!dir)
  {
    const int err = errno;
    close(fd);
    return IoError(BREVIX_SOURCE_POS, "Cannot open", shownPath, err);
  }
  std::vector<String> names;
  while (dirent* e = readdir(dir))
  {
    const String n = e->d_name;
    if (n != "." && n != "..")
      names.push_back(n);
  }
  Result<void> result;
  for (const String& n : names)
  {
    result = DeleteAt(dirfd(dir), n, shownPath + "/" + n);
    if (!result)
      break;
  }
  closedir(dir);
  if (!result)
    return result;
  if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
    return IoError(BREVIX_SOURCE_POS, "Cannot delete", shownPath, errno);
  return OK();
}
}  // namespace

Url GetFolder(FolderKind kind)
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.options.folders.find(kind);
  return it == s.options.folders.end() ? Url() : it->second;
}

bool FileExists(const Url& url)
{
  const String path = url.GetSystemPath();
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool FolderExists(const Url& url)
{
  const String path = url.GetSystemPath();
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> CreateFolder(const Url& url)
{
  Result<String> path = LocalPath(url);
  if (!path)
    return path.GetError();
  const String& p = path.GetValue();
  for (size_t pos = 1; pos <= p.size(); ++pos)
  {
    if (pos != p.size() && p[pos] != '/')
      continue;
    const String part = p.substr(0, pos);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      return IoError(BREVIX_SOURCE_POS, "Cannot create folder", part, errno);
  }
  if (!FolderExists(url))
    return IoError(BREVIX_SOURCE_POS, "Cannot create folder", p, ENOTDIR);
  return OK();
}

Result<std::vector<FolderEntry>> BrowseFolder(const Url& url)
{
  Result<String> path = LocalPath(url);
  if (!path)
    return path.GetError();
  const int fd = open(path.GetValue().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return IoError(BREVIX_SOURCE_POS, "Cannot open folder", path.GetValue(), errno);
  DIR* dir = fdopendir(fd);
  if (!dir)
  {
    const int err = errno;
    close(fd);
    return IoError(BREVIX_SOURCE_POS, "Cannot open folder", path.GetValue(), err);
  }
  std::vector<FolderEntry> entries;
  while (dirent* e = readdir(dir))
  {
    const String n = e->d_name;
    if (n == "." || n == "..")
      continue;
    struct stat st;
    FolderEntry entry;
    entry.name = n;
    entry.url = url.Append(n);
    if (fstatat(dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    {
      entry.isLink = S_ISLNK(st.st_mode);
      entry.isFolder = S_ISDIR(st.st_mode);
    }
    entries.push_back(entry);
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

Result<void> DeleteFile(const Url& url)
{
  Result<String> path = LocalPath(url);
  if (!path)
    return path.GetError();
  String p = path.GetValue();
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  const auto slash = p.find_last_of('/');
  const String parent = slash == String::npos ? String(".") : (slash == 0 ? String("/") : p.substr(0, slash));
  const String name = slash == String::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return IllegalArgumentError(BREVIX_SOURCE_POS, "\"" + url.GetText() + "\" names no deletable entry");
  const int dirFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0)
    return IoError(BREVIX_SOURCE_POS, "Cannot open folder", parent, errno);
  Result<void> r = DeleteAt(dirFd, name, p);
  close(dirFd);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Libraries
// ---------------------------------------------------------------------------------------------

Library::~Library()
{
  if (_handle)
    dlclose(_handle);
}

Result<LibraryRef> Library::Load(const Url& url)
{
  // A bare library name (no folder) goes to the system loader's search; anything else must be a
  // local path.
  String path = url.GetText();
  if (path.find('/') != String::npos || path.rfind("file:", 0) == 0)
  {
    path = url.GetSystemPath();
    if (path.empty())
      return IllegalArgumentError(BREVIX_SOURCE_POS, "\"" + url.GetText() + "\" names no local library");
  }
  if (path.empty())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Empty library name");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
  {
    const char* msg = dlerror();
    return Error(ErrorKind::IO, String("Cannot load library: ") + (msg ? msg : path), BREVIX_SOURCE_POS);
  }
  return LibraryRef(new Library(url, handle));
}

void* Library::FindSymbol(const char* name) const { return name ? dlsym(_handle, name) : nullptr; }

std::vector<Url> GetLoadedLibraries()
{
  std::vector<Url> libs;
  dl_iterate_phdr(
    [](dl_phdr_info* info, size_t, void* data) {
      if (info->dlpi_name && info->dlpi_name[0] == '/')
        static_cast<std::vector<Url>*>(data)->push_back(Url::FromPath(info->dlpi_name));
      return 0;
    },
    &libs);
  return libs;
}

void* FindSymbolInLoadedLibrary(const Url& library, const char* name)
{
  const String path = library.GetSystemPath();
  if (path.empty() || !name)
    return nullptr;
  // RTLD_NOLOAD: only a library that is loaded already answers; nothing is loaded here.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle)
    return nullptr;
  void* symbol = dlsym(handle, name);
  dlclose(handle);
  return symbol;
}

}  // namespace brevix
