// Commands and menus of the headless host: command plug-ins (registered with an id, a name, info
// flags and help text; executed for a document) and the host's menu resources, which are ordered
// lists of entries of a kind and a value.
#pragma once

#include "hostsim/document.h"

#include <variant>

namespace brevix
{

// A command plug-in's operations.
class BREVIX_API CommandData
{
public:
  virtual ~CommandData() = default;
  virtual bool Execute(BaseDocument* doc) { (void)doc; return true; }
  // The command's state for menus (bit 1: enabled, bit 2: checked).
  virtual Int32 GetState(BaseDocument* doc) { (void)doc; return 1; }
};

struct CommandRegistration
{
  Int32 id = 0;
  String name;
  Int32 info = 0;
  String help;
  std::shared_ptr<CommandData> data;
};
// Registers a command; false for id 0, no data or an id taken.
BREVIX_API bool RegisterCommandPlugin(const CommandRegistration& registration);
BREVIX_API void UnregisterCommandPlugin(Int32 id);
BREVIX_API std::optional<CommandRegistration> FindCommandPlugin(Int32 id);
// Registered command ids in the order of registration.
BREVIX_API std::vector<Int32> GetCommandPluginIds();
// Runs a registered command for the document; false for an unknown id or a failed command.
BREVIX_API bool CallCommand(Int32 id, BaseDocument* doc);

// Menu entry kinds.
enum MenuEntryKind : Int32
{
  MENURESOURCE_SUBMENU_OLD = 1,  // a sub-menu of the host's own resources
  MENURESOURCE_SEPARATOR = 2,    // value: the integer 1
  MENURESOURCE_COMMAND = 3,      // value: "PLUGIN_CMD_<id>" or a host command name ("IDM_...")
  MENURESOURCE_SUBTITLE = 4,     // value: the sub-menu's title
  MENURESOURCE_SUBMENU = 5,      // value: a container of entries
};

// An ordered list of menu entries (kinds may repeat).
struct BREVIX_API MenuContainer
{
  struct Entry;
  std::vector<Entry> entries;
  void Add(Int32 kind, Int32 value);
  void Add(Int32 kind, const String& value);
  void Add(Int32 kind, const MenuContainer& value);
};
struct MenuContainer::Entry
{
  Int32 kind = 0;
  std::variant<Int32, String, MenuContainer> value;
};

// The host's menu resource of the name ("M_VIEW_WINDOW", ...), or null when there is none. The
// pointer stays valid until the host stops; edits show at the next menu update.
BREVIX_API MenuContainer* SearchMenuResource(const String& name);
// Asks the host to rebuild its menus (counted: hostsim::GetMenuUpdateCount).
BREVIX_API void UpdateMenus();

}  // namespace brevix

namespace hostsim
{
using namespace brevix;
// Creates (or replaces) a host menu resource, for tests.
BREVIX_API void SetMenuResource(const String& name, const MenuContainer& menu);
BREVIX_API void ClearMenuResources();
BREVIX_API Int GetMenuUpdateCount();
}  // namespace hostsim
