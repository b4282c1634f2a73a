// Command plug-ins and menu resources.
#include "hostsim/commands.h"

#include "HostState.h"

#include <algorithm>

namespace brevix
{

namespace
{
struct CommandState
{
  std::mutex mutex;
  std::vector<CommandRegistration> commands;  // in order of registration
  std::map<String, std::unique_ptr<MenuContainer>> menus;
  Int menuUpdates = 0;
};
CommandState& Commands()
{
  static auto* s = new CommandState;
  return *s;
}
}  // namespace

bool RegisterCommandPlugin(const CommandRegistration& r)
{
  if (r.id == 0 || !r.data)
    return false;
  std::lock_guard<std::mutex> lock(Commands().mutex);
  for (const auto& c : Commands().commands)
    if (c.id == r.id)
      return false;
  Commands().commands.push_back(r);
  detail::NoteModuleRegistration([id = r.id] { UnregisterCommandPlugin(id); });
  return true;
}

void UnregisterCommandPlugin(Int32 id)
{
  std::lock_guard<std::mutex> lock(Commands().mutex);
  auto& list = Commands().commands;
  list.erase(std::remove_if(list.begin(), list.end(), [id](const auto& c) { return c.id == id; }), list.end());
}

std::optional<CommandRegistration> FindCommandPlugin(Int32 id)
{
  std::lock_guard<std::mutex> lock(Commands().mutex);
  for (const auto& c : Commands().commands)
    if (c.id == id)
      return c;
  return std::nullopt;
}

std::vector<Int32> GetCommandPluginIds()
{
  std::lock_guard<std::mutex> lock(Commands().mutex);
  std::vector<Int32> ids;
  for (const auto& c : Commands().commands)
    ids.push_back(c.id);
  return ids;
}

bool CallCommand(Int32 id, BaseDocument* doc)
{
  auto reg = FindCommandPlugin(id);  // a copy: the command may unregister itself
  return reg && reg->data->Execute(doc);
}

void MenuContainer::Add(Int32 kind, Int32 value) { entries.push_back({kind, value}); }
void MenuContainer::Add(Int32 kind, const String& value) { entries.push_back({kind, value}); }
void MenuContainer::Add(Int32 kind, const MenuContainer& value) { entries.push_back({kind, value}); }

MenuContainer* SearchMenuResource(const String& name)
{
  std::lock_guard<std::mutex> lock(Commands().mutex);
  auto it = Commands().menus.find(name);
  return it == Commands().menus.end() ? nullptr : it->second.get();
}

void UpdateMenus()
{
  std::lock_guard<std::mutex> lock(Commands().mutex);
  ++Commands().menuUpdates;
}

}  // namespace brevix

namespace hostsim
{

void SetMenuResource(const String& name, const MenuContainer& menu)
{
  std::lock_guard<std::mutex> lock(Commands().mutex);
  auto& slot = Commands().menus[name];
  if (slot)
    *slot = menu;  // the address handed out stays valid
  else
    slot = std::make_unique<MenuContainer>(menu);
}

void ClearMenuResources()
{
  std::lock_guard<std::mutex> lock(Commands().mutex);
  for (auto& m : Commands().menus)
    m.second->entries.clear();
  Commands().menuUpdates = 0;
}

Int GetMenuUpdateCount()
{
  std::lock_guard<std::mutex> lock(Commands().mutex);
  return Commands().menuUpdates;
}

}  // namespace hostsim
