#include "registrations.h"

namespace brevix::glintwork
{

namespace
{
VideoPostData* AllocGlintworkPlugin() { return new GlintworkPlugin; }
TagData* AllocVolumeTag() { return new VolumeTag; }
PrefsDialogObject* AllocGlintworkPrefs() { return new GlintworkPrefs; }

// The volume grids of a tag; no grids exist before volumes are translated.
void* GetGrid(BaseTag*, Int32) { return nullptr; }
void* GetActiveGrid(BaseTag*) { return nullptr; }
Int32 GetGridCount(BaseTag*) { return 0; }

const VolumeGridLibrary s_gridLibrary{0, GetGrid, GetActiveGrid, GetGridCount};
}  // namespace

bool RegisterGlintworkPlugin()
{
  VideoPostRegistration r;
  r.id = 1037639;
  r.name = LoadResourceString(10001);
  r.info = 0x20000008;
  r.alloc = AllocGlintworkPlugin;
  r.description = "VPGlintwork";
  r.diskLevel = 3;
  r.priority = 0;
  return RegisterVideoPostPlugin(r);
}

bool RegisterVolumeTag()
{
  TagRegistration r;
  r.id = VOLUME_TAG_ID;
  r.name = LoadResourceString(10059);
  r.info = 9;
  r.alloc = AllocVolumeTag;
  r.description = "tvolume";
  r.diskLevel = 1;
  return RegisterTagPlugin(r);
}

bool RegisterVolumeGridLibrary()
{
  return InstallLibrary(VOLUME_GRID_LIBRARY_ID, &s_gridLibrary, 1000, static_cast<Int32>(sizeof(s_gridLibrary)));
}

bool RegisterGlintworkPrefs()
{
  // The page's description is filed under its id first.
  if (!RegisterDescription(PREFS_PAGE_ID, "PrefsGlintwork"))
    return false;
  PrefsRegistration r;
  r.id = PREFS_PAGE_ID;
  r.name = "Lumetra";
  r.alloc = AllocGlintworkPrefs;
  // Entries 700 and 701 of the page's plug-in container: where the host files the page.
  r.parentId = 10000090;
  r.sortId = 465001630;
  return RegisterPrefsPage(r);
}

}  // namespace brevix::glintwork
