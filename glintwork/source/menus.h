// The scene hook through which the plug-in hears of document events, its nine menu commands and its
// sub-menu in the host's view menu.
#pragma once

#include <hostsim/commands.h>
#include <hostsim/render.h>

#include <array>

namespace brevix::glintwork
{

constexpr Int32 SCENEHOOK_ID = 1038569;
constexpr Int32 MSG_DOCUMENT_EVENT = 1001078;
constexpr Int32 DOCUMENT_EVENT_CLOSED = 1000;
constexpr Int32 DOCUMENT_EVENT_FLUSH = 1008;

class GlintworkSceneHook : public SceneHookData
{
public:
  ~GlintworkSceneHook() override = default;
  bool Message(BaseDocument* doc, Int32 type, void* data) override;
};
bool RegisterSceneHook();

// The commands with their name and help strings.
struct MenuCommand
{
  Int32 id;
  Int32 nameString;
  Int32 helpString;
};
constexpr std::array<MenuCommand, 9> MENU_COMMANDS{{
  {300001086, 10062, 10063},
  {300001087, 10064, 10065},
  {300001089, 10068, 10069},
  {300001090, 10070, 10071},
  {300001091, 10072, 10073},
  {300001092, 10074, 10075},
  {300001093, 10076, 10077},
  {300001094, 10078, 10079},
  {300001095, 10080, 10081},
}};
constexpr Int32 COMMAND_INFO_FLAGS = 0x10000000;

bool RegisterMenuCommand(Int32 id, const String& name, Int32 info, const String& help);
void RegisterMenuCommands();
// "PLUGIN_CMD_" and the id in decimal.
String MakeCommandMenuEntry(Int32 id);
// Adds the "Lumetra" sub-menu to "M_VIEW_WINDOW" unless the host's own preview entry is there.
void BuildViewMenu();

}  // namespace brevix::glintwork
