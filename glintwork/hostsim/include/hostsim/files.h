// Files, folders and libraries of the headless host. Only local files exist: every operation takes
// a Url and refuses one that names no local path (illegal argument).
#pragma once

#include "hostsim/core.h"

namespace brevix
{

// Host folders.
enum class FolderKind : Int32
{
  APPLICATION = 4,   // the host application's own folder, the one holding its "modules" folder
  USERDATA = 8,      // the user's data folder, where plug-ins keep their files
  PREFERENCES = 10,  // the user's preferences folder
  RESOURCE = 11,     // the host's resource folder
  MODULE = 12,       // the folder of the plug-in modules
  TEMP = 13,         // the temporary folder
};
BREVIX_API Url GetFolder(FolderKind kind);

struct FolderEntry
{
  String name;
  Url url;
  bool isFolder = false;  // a real folder, not a link to one
  bool isLink = false;    // a symbolic link (never followed)
};

BREVIX_API bool FileExists(const Url& url);    // a file or folder exists at the url (links not followed)
BREVIX_API bool FolderExists(const Url& url);  // a real folder exists at the url
// Creates the folder and its missing parents; success when it exists already.
BREVIX_API Result<void> CreateFolder(const Url& url);
// The entries of a folder, "." and ".." left out, sorted by name.
BREVIX_API Result<std::vector<FolderEntry>> BrowseFolder(const Url& url);
// Deletes a file, a link or a folder with its whole contents. A symbolic link is removed itself and
// never followed, neither at the top nor inside folders, so nothing outside the folder is touched.
BREVIX_API Result<void> DeleteFile(const Url& url);

// A loaded library, unloaded when the last reference goes.
class BREVIX_API Library
{
public:
  ~Library();
  // Loads a library: a url with a path loads that file; a url without a folder ("libOpenCL.so.1")
  // goes to the system loader's own search. An IO error names the loader's message.
  static Result<std::shared_ptr<Library>> Load(const Url& url);
  void* FindSymbol(const char* name) const;
  const Url& GetUrl() const { return _url; }

private:
  Library(Url url, void* handle) : _url(std::move(url)), _handle(handle) {}
  Url _url;
  void* _handle;
};
using LibraryRef = std::shared_ptr<Library>;

// The libraries loaded into the process, by path (the program itself left out), in load order.
BREVIX_API std::vector<Url> GetLoadedLibraries();
// Looks a symbol up in a library that is already loaded, without loading anything; null when the
// library is not loaded or has no such symbol.
BREVIX_API void* FindSymbolInLoadedLibrary(const Url& library, const char* name);

}  // namespace brevix
