/*
 * Answers the host's plug-in messages and the document events of the scene hook, and puts the
 * plug-in's commands into the host's view menu. Both message paths release the render caches first
 * and the preview scene cache after them. RegisterMenuCommands registers the commands of the
 * MENU_COMMANDS table; BuildViewMenu, run on its own message, refers to them by ids turned into
 * text.
 */
#include "menus.h"

#include "core/contextmanager.h"
#include "main.h"
#include "utility.h"

#include <cstring>

namespace brevix::glintwork
{

// True means the message was answered here, false that it was not claimed. Cache release and menu
// building do their work and still return false.
bool HandlePluginMessage(Int32 id, void* data)
{
  switch (id)
  {
    case MSG_VERSION_QUERY:
      // The host asks for the plug-in's version; without an answer slot there is nothing to write.
      if (data)
      {
        // memcpy writes sizeof(Int32) bytes, so the slot needs that much room but no particular
        // alignment.
        const Int32 version = 10000;
        std::memcpy(data, &version, sizeof(version));
      }
      return true;
    case MSG_RECORD_RESET:
    {
      // The record's sixth member points at a second record whose fifth member is reset. Only the
      // host sends this message; a missing record or pointer is left alone.
      if (data)
      {
        UInt64* record = static_cast<UInt64*>(data);
        auto* inner = reinterpret_cast<UInt64*>(static_cast<uintptr_t>(record[5]));
        if (inner)
          inner[4] = 0;
      }
      return true;
    }
    // The two ids share one path and have the same effect.
    case MSG_RELEASE_CACHES:
    case MSG_RELEASE_CACHES_2:
      ReleaseRenderCaches();
      ReleasePreviewSceneCache();
      return false;
    case MSG_BUILD_MENU:
      BuildViewMenu();
      return false;
    default:
      return false;
  }
}

bool GlintworkSceneHook::Message(BaseDocument* doc, Int32 type, void* data)
{
  if (type == MSG_DOCUMENT_EVENT && data)
  {
    // The event data must begin with an Int32 kind; nothing beyond those bytes is read here.
    Int32 kind = 0;
    std::memcpy(&kind, data, sizeof(kind));
    if (kind == DOCUMENT_EVENT_CLOSED || kind == DOCUMENT_EVENT_FLUSH)
    {
      ReleaseRenderCaches();
      ReleasePreviewSceneCache();
      // A closed document stops after the two caches. A flush goes on to the delayed scenes,
      // provided that a context manager exists.
      if (kind == DOCUMENT_EVENT_FLUSH && ContextManagerExists())
        FlushDelayedScenes();
    }
  }
  // The base class sees the events handled above as well.
  return SceneHookData::Message(doc, type, data);
}

namespace
{
SceneHookData* AllocSceneHook() { return new GlintworkSceneHook; }
}  // namespace

bool RegisterSceneHook()
{
  SceneHookRegistration r;
  r.id = SCENEHOOK_ID;
  r.name = "GlintworkSceneHook";
  r.alloc = AllocSceneHook;
  r.priority = 2000;
  return RegisterSceneHookPlugin(r);
}

bool RegisterMenuCommand(Int32 id, const String& name, Int32 info, const String& help)
{
  CommandRegistration r;
  r.id = id;
  r.name = name;
  r.info = info;
  r.help = help;
  // The commands carry no behaviour of the plug-in: the host's base command answers them.
  r.data = std::make_shared<CommandData>();
  return RegisterCommandPlugin(r);
}

// A command that fails to register is passed over, so the rest of the table is still registered.
void RegisterMenuCommands()
{
  for (const MenuCommand& c : MENU_COMMANDS)
    (void)RegisterMenuCommand(c.id, LoadResourceString(c.nameString), COMMAND_INFO_FLAGS, LoadResourceString(c.helpString));
}

// The id 300001086 gives "PLUGIN_CMD_300001086".
String MakeCommandMenuEntry(Int32 id) { return "PLUGIN_CMD_" + std::to_string(id); }

namespace
{
// Searches depth first through nested sub-menus. An entry whose value is not of the type its kind
// implies gives a null get_if and is passed over.
bool ContainsCommand(const MenuContainer& menu, const String& command)
{
  for (const auto& e : menu.entries)
  {
    if (e.kind == MENURESOURCE_COMMAND)
    {
      if (const String* text = std::get_if<String>(&e.value); text && *text == command)
        return true;
    }
    else if (e.kind == MENURESOURCE_SUBMENU_OLD || e.kind == MENURESOURCE_SUBMENU)
    {
      if (const MenuContainer* sub = std::get_if<MenuContainer>(&e.value); sub && ContainsCommand(*sub, command))
        return true;
    }
  }
  return false;
}
}  // namespace

void BuildViewMenu()
{
  if (!IsSupportedHostEdition())
    return;
  MenuContainer* view = SearchMenuResource("M_VIEW_WINDOW");
  if (!view || ContainsCommand(*view, "IDM_GPU_USEASPREVIEW"))
    return;
  MenuContainer sub;
  sub.Add(MENURESOURCE_SUBTITLE, String("Lumetra"));
  auto command = [&sub](Int32 id) { sub.Add(MENURESOURCE_COMMAND, MakeCommandMenuEntry(id)); };
  // These ids repeat those of MENU_COMMANDS in the same order, so a change there belongs here too.
  // The separators split them into groups of two, two, four and one.
  command(300001086);
  command(300001087);
  sub.Add(MENURESOURCE_SEPARATOR, Int32(1));
  command(300001089);
  command(300001090);
  sub.Add(MENURESOURCE_SEPARATOR, Int32(1));
  command(300001091);
  command(300001092);
  command(300001093);
  command(300001094);
  sub.Add(MENURESOURCE_SEPARATOR, Int32(1));
  command(300001095);
  // The sub-menu is filled before it is attached, and UpdateMenus comes last so that it works on
  // the finished menu.
  view->Add(MENURESOURCE_SUBMENU, sub);
  UpdateMenus();
}

}  // namespace brevix::glintwork
