#include "registrations.h"

#include "core/prefs.h"

namespace brevix::glintwork
{

namespace
{
VideoPostData* AllocGlintworkPlugin() { return new GlintworkPlugin; }
PrefsDialogObject* AllocGlintworkPrefs() { return new GlintworkPrefs; }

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
