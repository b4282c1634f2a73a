// Command plug-ins and menu resources.
#include <hostsim/commands.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

using namespace brevix;

namespace
{
// The pre-increment makes the first run return 1 > 0, so Execute reports success while runs
// records how often it was reached.
class CountingCommand : public CommandData
{
public:
  int runs = 0;
  bool Execute(BaseDocument*) override { return ++runs > 0; }
};

TEST(HostSimCommandsTest, CommandsRunByIdAndMenusKeepTheirEntries)
{
  auto cmd = std::make_shared<CountingCommand>();
  CommandRegistration reg;
  reg.id = 300001086;
  reg.name = "Command";
  reg.info = 0x10000000;
  reg.data = cmd;
  ASSERT_TRUE(RegisterCommandPlugin(reg));
  // The id is taken, so the same registration is refused. With just the id changed it is accepted,
  // and both ids share one command object.
  EXPECT_FALSE(RegisterCommandPlugin(reg));
  reg.id = 300001087;
  ASSERT_TRUE(RegisterCommandPlugin(reg));
  EXPECT_EQ(GetCommandPluginIds(), (std::vector<Int32>{300001086, 300001087}));
  EXPECT_TRUE(CallCommand(300001086, nullptr));
  EXPECT_FALSE(CallCommand(1, nullptr));
  // Id 1 is not registered, so of the two calls one reached the object.
  EXPECT_EQ(cmd->runs, 1);
  UnregisterCommandPlugin(300001086);
  UnregisterCommandPlugin(300001087);
  EXPECT_TRUE(GetCommandPluginIds().empty());

  EXPECT_EQ(SearchMenuResource("M_VIEW_WINDOW"), nullptr);
  MenuContainer view;
  MenuContainer sub;
  sub.Add(MENURESOURCE_COMMAND, String("IDM_GPU_USEASPREVIEW"));
  view.Add(MENURESOURCE_SUBMENU, sub);
  hostsim::SetMenuResource("M_VIEW_WINDOW", view);
  MenuContainer* menu = SearchMenuResource("M_VIEW_WINDOW");
  ASSERT_NE(menu, nullptr);
  // Adding through the returned pointer changes the stored menu itself: the next search finds the
  // submenu and the separator.
  menu->Add(MENURESOURCE_SEPARATOR, 1);
  UpdateMenus();
  ASSERT_EQ(SearchMenuResource("M_VIEW_WINDOW")->entries.size(), 2u);
  const auto& nested = std::get<MenuContainer>(menu->entries[0].value);
  EXPECT_EQ(std::get<String>(nested.entries[0].value), "IDM_GPU_USEASPREVIEW");
  EXPECT_EQ(menu->entries[1].kind, MENURESOURCE_SEPARATOR);
  EXPECT_EQ(hostsim::GetMenuUpdateCount(), 1);
  // Leftover resources would break the null check above in a repeated run.
  hostsim::ClearMenuResources();
}

}  // namespace
