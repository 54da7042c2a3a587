/*
 * Checks the tray's status menu and what is built from it: output devices that follow sound-server
 * changes, floating lyric settings, a panel that cannot stay above, the control window shown
 * without a tray, cut titles and errors, browser playback lines, the rate line, maintenance
 * scripts and desktop setting commands. HelperStatusMenuTest launches with three services
 * replaced. Alerts are recorded and answered with alertAnswer. Resource lookups return a /bundle
 * path while scripts is true. Opening a script in a terminal is recorded and returns
 * terminalFailure. Tests change those fields between menu choices to steer the next action, and
 * every lookup rebuilds the menu through menuWillOpen first.
 */
#include "BuildSettings.h"
#include "unit/HelperTestFixture.h"

#include <fstream>

namespace mirn::testing {
namespace {

// The status menu with an ideal device list, alerts answered by the test and a fake terminal.
class HelperStatusMenuTest : public HelperTest {
protected:
    // Devices are installed before launch so the output submenu starts with speakers and USB DAC.
    void SetUp() override {
        installSpeakersAndUsbDac();
        launchWith([this](HelperServices& services) {
            // Every alert is kept in order and answered with alertAnswer as it stands at that
            // moment. The default 1 picks the second button, which in the maintenance test is
            // cancel.
            services.runAlert = [this](const Alert& alert) {
                alerts.push_back(alert);
                return alertAnswer;
            };
            // Returns /bundle/<name>.<extension> while scripts is true, and nothing otherwise. The
            // maintenance items report nothing as a missing script.
            services.resource = [this](const std::string& name, const std::string& extension) {
                return scripts ? std::optional(
                                     std::filesystem::path("/bundle/" + name + "." + extension))
                               : std::nullopt;
            };
            // Records the script path. An empty terminalFailure means the terminal opened; a
            // message makes the item show it in an alert.
            services.openInTerminal = [this](const std::filesystem::path& script) {
                opened.push_back(script);
                return terminalFailure;
            };
        });
    }
    void TearDown() override { AudioDevice::install(nullptr, nullptr); }

    // Rebuilds the menu, then finds an item by the start of its title.
    const MenuItem& menuItem(const std::string& prefix) {
        item->menuWillOpen();
        const auto* found = findMenuItem(item->menu, prefix);
        EXPECT_TRUE(found) << prefix;
        // A miss fails the expectation and returns one shared default item, so callers can still
        // read its fields instead of dereferencing null.
        static MenuItem none;
        return found ? *found : none;
    }
    // Runs the chosen item's action, then drains the queue so deferred work is done before the
    // caller checks.
    void choose(const std::string& prefix) {
        const auto& chosen = menuItem(prefix);
        ASSERT_TRUE(chosen.action) << prefix;
        chosen.action(chosen);
        queue.runUntilIdle();
    }

    // Read by the services installed in SetUp, so changing them between choices changes the next
    // action's path.
    std::vector<Alert> alerts;
    int alertAnswer = 1;
    bool scripts = true;
    std::optional<std::string> terminalFailure;
    std::vector<std::filesystem::path> opened;
};

// Outputs that come and go, and a sound server that goes, reach the menu without it being opened.
TEST_F(HelperStatusMenuTest, TheOutputMenuFollowsTheSystemAndSaysWhenThereIsNoSoundServer) {
    // Reads item->menu without calling menuWillOpen, so the entries must already have been rebuilt
    // by the change handler.
    auto outputs = [this] {
        const auto* holder = findMenuItem(item->menu, "输出设备");
        std::vector<std::string> titles;
        for (const auto& each : holder ? holder->submenu : MenuModel{})
            titles.push_back(each.title);
        return titles;
    };
    // The handler is installed at launch, not on first menu open.
    ASSERT_TRUE(audio.changeHandler) << "followed from the start";
    EXPECT_EQ(outputs().size(), 2u);
    // A third device appears only after the handler runs, and it is listed last.
    audio.deviceList.push_back({{3, "headphones", "Headphones"}});
    audio.changeHandler();
    EXPECT_EQ(outputs().back(), "Headphones");
    EXPECT_FALSE(findMenuItem(item->menu, "未连接声音服务器"));

    // With no devices and no sound server, the submenu is empty and a waiting line appears
    // instead.
    audio.deviceList.clear();
    audio.serverThere = false;
    audio.changeHandler();
    EXPECT_TRUE(outputs().empty());
    EXPECT_TRUE(findMenuItem(item->menu, "未连接声音服务器 · 正在等待它启动"));
}

// With translation stored on, only the bilingual layout item is checked. Choosing single line sets
// one line and turns translation off.
TEST_F(HelperStatusMenuTest, FloatingLyricsSettingsShowTheirState) {
    defaults.set("floatingLyricsTranslation", true);
    EXPECT_EQ(menuItem("原文＋翻译").state, MenuItem::State::on);
    EXPECT_EQ(menuItem("多行 · 2 句").state, MenuItem::State::off) << "only the bilingual item";
    choose("单行");
    EXPECT_EQ(helper->desktopLyrics().lines(), 1);
    EXPECT_FALSE(helper->desktopLyrics().translation());
    EXPECT_EQ(menuItem("单行").state, MenuItem::State::on);

    // The item is copied so its represented value can be changed. Sizes are clamped to 22 to 42:
    // 50 is stored as 42 and 10 as 22.
    MenuItem font = menuItem("30 pt");
    EXPECT_EQ(font.state, MenuItem::State::on);
    for (const auto& [represented, stored] :
         std::vector<std::pair<int, double>>{{50, 42}, {10, 22}}) {
        font.represented = std::int64_t{represented};
        font.action(font);
        EXPECT_EQ(defaults.number("floatingLyricsFontSize"), stored);
    }
    // A string where an integer is expected leaves the stored size at 22.
    font.represented = std::string("30");
    font.action(font);
    EXPECT_EQ(defaults.number("floatingLyricsFontSize"), 22) << "a wrong type does nothing";
}

// count_if over the whole menu shows the warning appears once, not once per rebuild.
TEST_F(HelperStatusMenuTest, APanelThatCannotStayAboveIsSaidOnce) {
    auto* panel = dynamic_cast<OffscreenLyricPanel*>(&helper->desktopLyrics().panel());
    ASSERT_TRUE(panel);
    auto lines = [&] {
        item->menuWillOpen();
        return std::count_if(item->menu.begin(), item->menu.end(), [](const MenuItem& each) {
            return each.title.starts_with("悬浮歌词无法置顶");
        });
    };
    EXPECT_EQ(lines(), 0);
    // Once the panel reports it cannot be kept above, one warning line appears. It has no action.
    panel->setKeptAbove(false);
    EXPECT_EQ(lines(), 1);
    EXPECT_FALSE(menuItem("悬浮歌词无法置顶").action) << "a line, not an action";
}

// Stock GNOME shows no tray: opening the application again brings the control window with the
// menu's items, and the panel's own menu names that way back instead of a menu bar.
TEST_F(HelperStatusMenuTest, WithoutATrayOpeningTheAppAgainShowsTheControlWindow) {
    // Concatenates the panel's context menu titles with a separator so substrings can be searched.
    auto panelMenu = [&] {
        std::string titles;
        for (const auto& each : helper->desktopLyrics().view().contextMenu())
            titles += each.title + "|";
        return titles;
    };
    // With no tray host, the lock and hide items tell the user to reopen the application and never
    // mention the menu bar.
    item->setHost(false);
    EXPECT_NE(panelMenu().find("锁定 / 鼠标穿透（再次打开应用可解锁）"), std::string::npos);
    EXPECT_NE(panelMenu().find("隐藏悬浮歌词（再次打开应用可恢复）"), std::string::npos);
    EXPECT_EQ(panelMenu().find("菜单栏"), std::string::npos) << panelMenu();
    // The control window does not exist until the application is activated.
    ASSERT_EQ(controls, nullptr) << "made only when asked for";

    // The first activation makes and opens the window. Its toggle flips floating lyrics, and the
    // rebuilt window menu shows the new state.
    helper->applicationActivated();
    ASSERT_TRUE(controls && controls->open);
    const auto* toggle = findMenuItem(controls->menu, "悬浮歌词");
    ASSERT_TRUE(toggle && toggle->action);
    bool enabled = helper->desktopLyrics().enabled();
    toggle->action(*toggle);
    EXPECT_NE(helper->desktopLyrics().enabled(), enabled);
    const auto* shown = findMenuItem(controls->menu, "悬浮歌词");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->state == MenuItem::State::on, !enabled) << "the window follows the menu";
    // A second activation raises the same window again, so presented is 2.
    helper->applicationActivated();
    EXPECT_EQ(controls->presented, 2) << "one window, raised again";
    // Lyrics arriving through the site poll reach the open window's menu after 1 s of clock.
    registerAs("token-1", "12345678");
    answer(pollPath, 200,
           {{"paired", true},
            {"commands",
             {{{"sequence", 1}, {"action", "browser-start"}, {"track", "web"}},
              {{"sequence", 2},
               {"action", "lyrics"},
               {"track", "web"},
               {"lines", {{{"time", 0}, {"text", "第一句"}}}}},
              {{"sequence", 3},
               {"action", "browser-progress"},
               {"track", "web"},
               {"position", 1},
               {"paused", false}}}}});
    queue.advance(1s);
    EXPECT_TRUE(findMenuItem(controls->menu, "第一句")) << "the open window follows the line";

    // With a host back, the lock item names the menu bar again.
    item->setHost(true);
    EXPECT_NE(panelMenu().find("锁定 / 鼠标穿透（菜单栏可解锁）"), std::string::npos);
}

// A 60-character title is cut to 44 and a 200-character error to 90.
TEST_F(HelperStatusMenuTest, TitlesAndErrorsAreCut) {
    registerAs("token-1", "12345678");
    std::string title(60, 'T');
    answer(
        pollPath, 200,
        {{"paired", true},
         {"commands", {{{"sequence", 1}, {"action", "load"}, {"track", "t"}, {"title", title}}}}});
    EXPECT_EQ(menuItem("TTT").title, std::string(44, 'T'));
    answer(pollPath, 500, {{"error", std::string(200, 'e')}});
    queue.advance(250ms);
    // The engine's own error is listed ahead of the poll error. Only after stop and release frees
    // the engine does the cut 90-character poll error show.
    EXPECT_EQ(menuItem("音源凭证无效").title, "音源凭证无效。") << "the engine's error comes first";
    choose("停止并释放设备");
    EXPECT_EQ(menuItem("eee").title, std::string(90, 'e'));
}

TEST_F(HelperStatusMenuTest, BrowserPlaybackLinesAndTitle) {
    registerAs("token-1", "12345678");
    answer(pollPath, 200,
           {{"paired", true},
            {"commands",
             {{{"sequence", 1},
               {"action", "browser-start"},
               {"track", "web"},
               {"title", "网页播放"}}}}});
    // The comma operator rebuilds the menu before passing it to findMenuItem.
    EXPECT_TRUE(findMenuItem((item->menuWillOpen(), item->menu), "仅同步歌词 · 不占用音频设备"));
    EXPECT_TRUE(findMenuItem(item->menu, "网页播放"));
    EXPECT_TRUE(findMenuItem(item->menu, "已连接 · 浏览器播放 · 仅同步歌词"));
}

// The rate is cut to a whole number (44100.7 gives 44100). exclusive picks the confirmed wording,
// and a zero or missing rate gives no line.
TEST_F(HelperStatusMenuTest, RateLine) {
    EXPECT_EQ(Helper::rateLine({{"outputRate", 44100.7}}), "实际输出 44100 Hz · 尚未独占");
    EXPECT_EQ(Helper::rateLine({{"outputRate", 96000}, {"exclusive", true}}),
              "实际输出 96000 Hz · 独占已确认");
    EXPECT_EQ(Helper::rateLine({{"outputRate", 0}}), std::nullopt);
    EXPECT_EQ(Helper::rateLine(Json::object()), std::nullopt);
}

// The speakers start checked. Choosing USB DAC stores its id, and that item becomes the checked
// one.
TEST_F(HelperStatusMenuTest, OutputDevicesAreListedAndChosen) {
    EXPECT_EQ(menuItem("扬声器").state, MenuItem::State::on);
    choose("USB DAC");
    EXPECT_EQ(defaults.string("deviceUID"), "usb-dac");
    EXPECT_EQ(menuItem("USB DAC").state, MenuItem::State::on);
}

// With alertAnswer 1, the second button (cancel) is taken and no script opens. Answer 0 opens
// /bundle/CleanupMpv.command.
TEST_F(HelperStatusMenuTest, MaintenanceAsksFirstAndReportsWhatStopsIt) {
    choose("检查并清理 mpv 安装缓存及旧版本…");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"停止播放并预览", "取消"}));
    EXPECT_TRUE(opened.empty()) << "cancelled";

    alertAnswer = 0;
    choose("检查并清理 mpv 安装缓存及旧版本…");
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{"/bundle/CleanupMpv.command"});

    // A terminal failure message ends up in the alert's informative text.
    terminalFailure = "no terminal";
    choose("检查并清理 mpv 安装缓存及旧版本…");
    EXPECT_EQ(alerts.back().message, "维护操作未开始");
    EXPECT_EQ(alerts.back().informative, "无法打开终端：no terminal");

    // With no scripts, the last alert reports them missing. Only the final alert is checked after
    // both items are chosen.
    scripts = false;
    choose("停止播放并释放音频缓存…");
    choose("检查并清理 mpv 安装缓存及旧版本…");
    EXPECT_EQ(alerts.back().informative, "维护脚本缺失，请重新下载完整 Helper 应用。");
}

// With libmpv found, the install items are hidden. Pointing the library list at a nonexistent file
// and launching again shows the install and instructions items.
TEST_F(HelperStatusMenuTest, TheKernelItemsShowOnlyWithoutLibmpv) {
    EXPECT_FALSE(findMenuItem((item->menuWillOpen(), item->menu), "安装 mpv 播放内核…"));
    libmpvLocations = {"/nonexistent/libmpv.so.2"};
    launchWith([](HelperServices&) {});
    item->menuWillOpen();
    EXPECT_TRUE(findMenuItem(item->menu, "安装 mpv 播放内核…"));
    EXPECT_TRUE(findMenuItem(item->menu, "Homebrew 安装说明"));
}

// The commands are applied in order, so the state accumulates. lyrics and menu-lyrics are expected
// to read off after one call from the launch state.
TEST_F(HelperStatusMenuTest, DesktopSettingsCommands) {
    struct Case {
        const char* command;
        std::function<bool()> holds;
    };
    for (const auto& c : std::vector<Case>{
             {"small", [this] { return defaults.number("floatingLyricsFontSize") == 22; }},
             {"large", [this] { return defaults.number("floatingLyricsFontSize") == 42; }},
             {"triple", [this] { return helper->desktopLyrics().lines() == 3; }},
             {"bilingual",
              [this] {
                  return helper->desktopLyrics().lines() == 2 &&
                         helper->desktopLyrics().translation();
              }},
             {"lyrics", [this] { return !helper->desktopLyrics().enabled(); }},
             {"menu-lyrics", [this] { return !helper->menuLyricsEnabled(); }},
             {"lock", [this] { return helper->desktopLyrics().locked(); }},
         }) {
        helper->applyDesktopSetting(c.command);
        EXPECT_TRUE(c.holds()) << c.command;
    }
    // The snapshot shows the accumulated result: bilingual left two lines with translation, large
    // left 42, and triple was overridden by bilingual.
    auto settings = helper->desktopSettings();
    EXPECT_EQ(settings, Json::parse(R"({"lyrics": false, "lock": true, "lines": 2,
        "translation": true, "size": 42.0, "menuLyrics": false})"));
    // An unknown command changes nothing.
    helper->applyDesktopSetting("unknown");
    EXPECT_EQ(helper->desktopSettings(), settings);
}

// Both desktop items go to the shell, once each.
TEST_F(HelperTest, DesktopMenuItemsForTheWindowAndItsCachesReachTheShell) {
    launch(true);
    item->menuWillOpen();
    for (const char* title : {"显示电台", "清理应用封面与资源缓存…"}) {
        const auto* found = findMenuItem(item->menu, title);
        ASSERT_TRUE(found && found->action) << title;
        found->action(*found);
    }
    EXPECT_EQ(shell->windowShown, 1);
    EXPECT_EQ(shell->cacheClears, 1);
}

// In the desktop edition, activation shows the shell's window and never makes the control window.
TEST_F(HelperTest, OpeningTheDesktopEditionAgainShowsItsWindow) {
    launch(true);
    helper->applicationActivated();
    EXPECT_EQ(shell->windowShown, 1);
    EXPECT_EQ(controls, nullptr);
}

// The site menu's items carry the shell's availability marks, checked as the menu opens and
// shown again when the marks change.
TEST_F(HelperTest, TheDesktopSiteMenuShowsTheShellsAvailabilityMarks) {
    launch(true);
    item->menuWillOpen();
    EXPECT_EQ(shell->siteMenuOpens, 1);
    const auto* site = findMenuItem(item->menu, "可用 · " + std::string(build::ipv6SiteOrigin));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->mark, MenuItem::Mark::available);
    item->menu.clear();
    shell->client->siteMarksChanged();
    EXPECT_TRUE(findMenuItem(item->menu, "可用 · ")) << "the menu is shown again";
}

// A page without its sandbox is one line among the maintenance items, and nothing otherwise.
TEST_F(HelperTest, APageWithoutItsSandboxIsSaidInTheMaintenanceMenu) {
    launch(true);
    auto notes = [&] {
        item->menuWillOpen();
        const auto* maintenance = findMenuItem(item->menu, "缓存与维护");
        EXPECT_TRUE(maintenance);
        return maintenance ? std::count_if(maintenance->submenu.begin(), maintenance->submenu.end(),
                                           [](const MenuItem& each) {
                                               return each.title.starts_with("网页未在沙盒中运行");
                                           })
                           : -1;
    };
    EXPECT_EQ(notes(), 0);
    // The note is counted by its title's start, so it appears once whatever detail the shell's
    // text adds.
    shell->unsandboxed = "网页未在沙盒中运行（系统缺少 bubblewrap 或 xdg-dbus-proxy）";
    EXPECT_EQ(notes(), 1);
}

} // namespace
} // namespace mirn::testing
