/*
 * Exercises the desktop edition's local audio road, where the page sends commands, status requests
 * and output choices straight to the helper through localAudio instead of through a site poll. The
 * fixture installs a two-device list and launches the desktop edition. Each test posts JSON bodies
 * to the command, status or outputs path, then checks the JSON reply and the state it leaves on
 * the helper, the tray item, the stored defaults and the audio device hooks. Accepted commands
 * share one local sequence counter that refusals never advance. The browser clock, lyrics and
 * media state follow browser-start, browser-progress, lyrics and browser-stop as they arrive. Two
 * tests use the plain fixture to cover the helper edition and the site poll road.
 */
#include "unit/HelperTestFixture.h"

namespace mirn::testing {
namespace {

// The three local endpoints. Any other path under the same prefix gets the generic invalid-command
// reply, as the last check of the first test shows.
constexpr const char* commandPath = "/api/drive/native/command";
constexpr const char* statusPath = "/api/drive/native/status";
constexpr const char* outputsPath = "/api/drive/native/outputs";

// The desktop edition's local road, with a confirmed site and an ideal device list.
class HelperLocalAudioTest : public HelperTest {
protected:
    // Devices go in before launch, so the helper starts with both outputs. launch(true) selects
    // the desktop edition, whose local audio answers; the helper edition refuses it (see
    // LocalAudioIsClosedInTheHelperEdition).
    void SetUp() override {
        installSpeakersAndUsbDac();
        launch(true);
    }
    // Removes the device hooks installed in SetUp, so later tests start with none.
    void TearDown() override { AudioDevice::install(nullptr, nullptr); }

    // Refusals come back as an ordinary reply object carrying error and status, not as an
    // exception, so every result can be compared with EXPECT_EQ.
    Json local(const char* path, const Json& body) { return helper->localAudio(path, body); }
    Json command(Json body) { return local(commandPath, body); }

    // Confirms the IPv6 site and completes registration. Load needs this: without it, the first
    // test shows load refused with 503. Tests that only drive the browser clock skip it.
    void pair() {
        helper->selectDesktopSite(build::ipv6SiteOrigin);
        registerAs("token-1", "12345678");
        shell->client->authorizationReady();
    }
};

// The shape of every refused local request: the message plus an HTTP-style status code.
Json failure(const char* message, int status) {
    return {{"error", message}, {"status", status}};
}

TEST_F(HelperLocalAudioTest, CommandsAreCheckedInOrderAndRefusalsTakeNoSequence) {
    // This accepted start takes sequence 1, so each refusal below can be checked by the counter
    // staying at 1.
    command({{"action", "browser-start"}, {"track", "song"}});
    ASSERT_EQ(helper->localSequence(), 1);
    // Both track strings are over 160 bytes, 161 ASCII bytes and 54 three-byte characters (162
    // bytes), although the wide one is only 54 characters long.
    const std::string longAscii(161, 'a');
    std::string longWide;
    for (int i = 0; i < 54; ++i)
        longWide += "歌";
    struct Case {
        Json body;
        Json reply;
    };
    const auto invalid = failure("本地音频指令无效。", 400);
    const auto badPosition = failure("定位时间无效。", 400);
    // The cases run in the order of the checks. Action and track shape come first. A pause for a
    // track other than the current browser track gets 409. A load for another track is not held to
    // that rule and reaches the authorization check (503). Seek positions must be non-negative
    // numbers no greater than 86400, so 86400.5, -1, a string and a missing position are all
    // refused.
    for (const auto& c : std::vector<Case>{
             {Json::object(), invalid},
             {{{"action", "execute"}, {"track", "song"}}, invalid},
             {{{"action", 3}, {"track", "song"}}, invalid},
             {{{"action", "pause"}}, invalid},
             {{{"action", "pause"}, {"track", ""}}, invalid},
             {{{"action", "pause"}, {"track", longAscii}}, invalid},
             {{{"action", "pause"}, {"track", longWide}}, invalid},
             {{{"action", "pause"}, {"track", "other"}},
              failure("曲目已切换，忽略过期指令。", 409)},
             {{{"action", "load"}, {"track", "other"}},
              failure("音源授权尚未完成，请稍后重新请求歌曲。", 503)},
             {{{"action", "seek"}, {"track", "song"}, {"position", 86400.5}}, badPosition},
             {{{"action", "seek"}, {"track", "song"}, {"position", -1}}, badPosition},
             {{{"action", "seek"}, {"track", "song"}, {"position", "5"}}, badPosition},
             {{{"action", "seek"}, {"track", "song"}}, badPosition},
         }) {
        // Streaming the body names the failing case in the test output.
        EXPECT_EQ(command(c.body), c.reply) << c.body;
        EXPECT_EQ(helper->localSequence(), 1) << c.body;
    }
    // Exactly 86400 is accepted, so the upper bound is inclusive, and it takes sequence 2 straight
    // after the refusals.
    EXPECT_EQ(command({{"action", "seek"}, {"track", "song"}, {"position", 86400}}),
              (Json{{"ok", true}, {"sequence", 2}}));
    EXPECT_EQ(local("/api/drive/native/other", Json::object()), invalid);
}

// After pair(), a load is accepted even with the path /bad and puts its track on the engine. That
// engine track is what makes the later browser-start fail with 409.
TEST_F(HelperLocalAudioTest, BrowserStartIsRefusedWhileTheEngineHasATrack) {
    pair();
    EXPECT_EQ(command({{"action", "load"}, {"track", "native"}, {"path", "/bad"}}),
              (Json{{"ok", true}, {"sequence", 1}}));
    EXPECT_EQ(helper->engine().track(), "native");
    EXPECT_EQ(command({{"action", "browser-start"}, {"track", "web"}}),
              failure("请先停止独占播放。", 409));
}

// The progress report puts the browser clock at 1 s of a 180 s track, running, with a 5000 ms age.
TEST_F(HelperLocalAudioTest, BrowserCommandsDriveTheLyricsAndTheClock) {
    command({{"action", "browser-start"}, {"track", "test"}, {"title", "Local"}});
    command({{"action", "browser-progress"},
             {"track", "test"},
             {"position", 1},
             {"duration", 180},
             {"paused", false},
             {"ageMs", 5000}});
    command({{"action", "lyrics"},
             {"track", "test"},
             {"lines", {{{"time", 0}, {"text", "First"}}, {{"time", 2}, {"text", "Second"}}}}});
    // The clock runs on queue time from position 1. After 1 s it reaches 2, the time of the second
    // line, so Second is current.
    queue.advance(1s);
    EXPECT_EQ(helper->lyricFrame().current, "Second") << "local clock: no age made up for";
    EXPECT_FALSE(helper->playbackPaused());
    // A later progress report with paused true pauses playback without repeating the duration, and
    // the title from browser-start is kept.
    command({{"action", "browser-progress"}, {"track", "test"}, {"position", 2}, {"paused", true}});
    EXPECT_TRUE(helper->playbackPaused());
    EXPECT_EQ(helper->browserClock().title(), "Local");
    // Stopping the same track clears the clock's track and resets the lyric frame. The token is
    // still empty because pair() was never called, so no registration took place.
    command({{"action", "browser-stop"}, {"track", "test"}});
    EXPECT_EQ(helper->browserClock().track(), "");
    EXPECT_EQ(helper->lyricFrame(), DesktopLyricFrame{});
    EXPECT_EQ(helper->token(), "") << "nothing went to a site";
}

// While menu lyrics are on, the current line drives the tray label, its accessible description, a
// menu entry and the media controls' lyric, next to a themed speaker icon.
TEST_F(HelperLocalAudioTest, TheTrayShowsTheLyricSlotWhileMenuLyricsAreOn) {
    command({{"action", "browser-start"}, {"track", "test"}});
    command(
        {{"action", "lyrics"}, {"track", "test"}, {"lines", {{{"time", 0}, {"text", "第一句"}}}}});
    command(
        {{"action", "browser-progress"}, {"track", "test"}, {"position", 1}, {"paused", false}});
    queue.advance(1s);
    EXPECT_EQ(helper->currentLyric(), "第一句");
    EXPECT_EQ(item->label, "第一句") << "the host draws the line as the item's label";
    EXPECT_FALSE(item->guide.empty());
    EXPECT_EQ(item->iconName, "audio-speakers-symbolic") << "a square themed icon beside it";
    EXPECT_EQ(item->description, "Brackel音频 Helper，第一句");
    EXPECT_NE(menuTitles().find("第一句"), std::string::npos);
    EXPECT_EQ(helper->mediaState().lyric, "第一句") << "the media controls' xesam:asText";
    // labels counts label writes. Five more seconds on the same line must add none.
    int labels = item->labels;
    queue.advance(5s);
    EXPECT_EQ(item->labels, labels) << "the same line is not sent again";

    // The menu is rebuilt on open, so the toggle is looked up only after menuWillOpen.
    item->menuWillOpen();
    const auto* toggle = findMenuItem(item->menu, "菜单栏歌词");
    ASSERT_TRUE(toggle && toggle->action);
    // The checks wait 300 ms of queue time after the toggle. The setting is then stored as false,
    // and the tray is back to the plain icon, no label and the plain description.
    toggle->action(*toggle);
    queue.advance(300ms);
    EXPECT_EQ(defaults.boolean("menuLyricsEnabled"), false);
    EXPECT_EQ(item->iconName, "hifispeaker");
    EXPECT_EQ(item->label, "");
    EXPECT_EQ(item->description, "Brackel音频 Helper");
}

// A line longer than the slot reaches the label a slot's width at a time, at the slot's pacing:
// each part fits the slot, the parts move along the line, and no more than four a second.
TEST_F(HelperLocalAudioTest, ALongLineScrollsThroughTheLabel) {
    // Six copies of a six-character phrase give 36 characters (108 bytes), longer than the slot,
    // so the label must scroll.
    std::string longLine;
    for (int i = 0; i < 6; ++i)
        longLine += "很长的歌词，";
    command({{"action", "browser-start"}, {"track", "test"}});
    command(
        {{"action", "lyrics"}, {"track", "test"}, {"lines", {{{"time", 0}, {"text", longLine}}}}});
    command(
        {{"action", "browser-progress"}, {"track", "test"}, {"position", 1}, {"paused", false}});
    queue.advance(1s);
    ASSERT_EQ(helper->currentLyric(), longLine);
    std::vector<std::string> seen{item->label};
    int labels = item->labels;
    // Forty 250 ms steps cover 10 s. seen keeps only changes, so its size counts distinct
    // consecutive parts.
    for (int step = 0; step < 40; ++step) {
        queue.advance(250ms);
        if (item->label != seen.back())
            seen.push_back(item->label);
    }
    // At most 40 writes in 10 s means no more than one per 250 ms step, four a second.
    EXPECT_LE(item->labels - labels, 40) << "at most four labels a second";
    EXPECT_GT(seen.size(), 3u) << "the label moves along the line";
    // Every part is a non-empty piece of the line and strictly shorter than it.
    for (const auto& part : seen) {
        EXPECT_FALSE(part.empty());
        EXPECT_NE(longLine.find(part), std::string::npos) << part;
        EXPECT_LT(part.size(), longLine.size()) << part;
    }
    // substr(0, 6) takes six bytes, which are the first two three-byte characters, so the first
    // part starts at the line's start.
    EXPECT_EQ(seen.front().substr(0, 6), "很长") << "it starts at the line's start";
}

// Each status call raises stateVersion by one, starting from 1. ack stays the same because no
// command came between the calls, and the state snapshot carries 14 keys.
TEST_F(HelperLocalAudioTest, StatusCountsItsVersionsAndCarriesTheSnapshot) {
    auto first = local(statusPath, Json::object());
    auto second = local(statusPath, Json::object());
    EXPECT_EQ(first["stateVersion"], 1);
    EXPECT_EQ(second["stateVersion"], 2);
    EXPECT_EQ(first["ack"], second["ack"]);
    EXPECT_EQ(second["capabilities"], Helper::capabilities());
    EXPECT_EQ(second["state"].size(), 14u);
    EXPECT_EQ(second["ok"], true);
    EXPECT_EQ(second["stateAgeMs"], 0);
}

TEST_F(HelperLocalAudioTest, OutputsListSelectAndSubscribe) {
    // mode must be native or web. A missing or unknown mode is refused before select is read.
    EXPECT_EQ(local(outputsPath, Json::object()), failure("输出方式无效。", 400));
    EXPECT_EQ(local(outputsPath, {{"mode", "tv"}}), failure("输出方式无效。", 400));
    // select must be a string. A number, or a string of 513 characters, gets the invalid-device
    // reply.
    EXPECT_EQ(local(outputsPath, {{"mode", "web"}, {"select", 5}}), failure("设备编号无效。", 400));
    EXPECT_EQ(local(outputsPath, {{"mode", "web"}, {"select", std::string(513, 'x')}}),
              failure("设备编号无效。", 400));

    // Native mode with an empty select clears the stored device, stops following the system output
    // and reports systemWide false.
    auto native = local(outputsPath, {{"mode", "native"}, {"select", ""}});
    EXPECT_EQ(defaults.string("deviceUID"), "");
    EXPECT_FALSE(defaults.boolean("radioFollowSystemOutput"));
    EXPECT_EQ(native["systemWide"], false);

    // Web mode with an empty select follows the system output and makes device 1 (the speakers)
    // the default. Naming usb-dac makes device 2 the default and turns following off again.
    auto web = local(outputsPath, {{"mode", "web"}, {"select", ""}});
    EXPECT_EQ(defaults.boolean("radioFollowSystemOutput"), true);
    EXPECT_EQ(audio.defaultId, 1u);
    local(outputsPath, {{"mode", "web"}, {"select", "usb-dac"}});
    EXPECT_EQ(audio.defaultId, 2u);
    EXPECT_EQ(defaults.boolean("radioFollowSystemOutput"), false);

    // An id not in the device list gets 409, and no setting changes.
    EXPECT_EQ(local(outputsPath, {{"mode", "web"}, {"select", "gone"}}),
              failure("设备已断开，请刷新列表。", 409));
    EXPECT_EQ(defaults.boolean("radioFollowSystemOutput"), false) << "nothing written on failure";

    // The page hears of output changes while it asks to; the status menu follows them always.
    local(outputsPath, {{"mode", "web"}, {"subscribe", true}});
    ASSERT_TRUE(audio.changeHandler);
    audio.changeHandler();
    EXPECT_EQ(shell->outputChanges, 1);
    local(outputsPath, {{"mode", "web"}, {"subscribe", false}});
    ASSERT_TRUE(audio.changeHandler);
    audio.changeHandler();
    EXPECT_EQ(shell->outputChanges, 1) << "no longer told";
}

// The helper edition refuses every local path with 503, here the status path.
TEST_F(HelperTest, LocalAudioIsClosedInTheHelperEdition) {
    launch(false);
    EXPECT_EQ(helper->localAudio("/api/drive/native/status", Json::object()),
              (Json{{"error", "本地音频已关闭。"}, {"status", 503}}));
}

// On the site road, commands 1 to 4 all count toward the sequence. The two browser commands are
// dropped because the engine holds the native track, while lyrics for that track are kept.
TEST_F(HelperTest, SiteRoadIgnoresBrowserEventsWhileTheEngineHasATrack) {
    launch();
    registerAs("token-1", "12345678");
    Json commands = {
        {{"sequence", 1}, {"action", "load"}, {"track", "native"}},
        {{"sequence", 2}, {"action", "browser-start"}, {"track", "web"}},
        {{"sequence", 3},
         {"action", "browser-progress"},
         {"track", "web"},
         {"position", 5},
         {"paused", false}},
        {{"sequence", 4},
         {"action", "lyrics"},
         {"track", "native"},
         {"lines", {{{"time", 0}, {"text", "原生歌词"}}}}},
    };
    answer(pollPath, 200, {{"paired", true}, {"commands", commands}});
    EXPECT_EQ(helper->sequence(), 4);
    EXPECT_EQ(helper->browserClock().track(), "");
    EXPECT_EQ(helper->lyrics().track(), "native");

    // Stop (5) frees the engine and empties the lyrics, so browser-start (6) is accepted.
    // browser-stop (7) names a different track and leaves the browser clock on web.
    answer(pollPath, 200,
           {{"paired", true},
            {"commands",
             {{{"sequence", 5}, {"action", "stop"}},
              {{"sequence", 6}, {"action", "browser-start"}, {"track", "web"}, {"title", "网页"}},
              {{"sequence", 7}, {"action", "browser-stop"}, {"track", "other"}}}}});
    EXPECT_EQ(helper->lyrics().track(), "") << "stop empties the lyrics";
    EXPECT_EQ(helper->browserClock().track(), "web") << "a stop for another track is ignored";
}

// The media controls show what the page says of its file: title, artist, album, and the cover the
// shell kept under the id the page names (none for an id it does not know).
TEST_F(HelperLocalAudioTest, MediaControlsShowThePagesFileWithItsTagsAndCover) {
    // The 64-character cover id is registered with the shell before the start that names it.
    const std::string id(64, 'c');
    shell->covers[id] = "file:///cache/covers/" + id + ".png";
    command({{"action", "browser-start"},
             {"track", "local-1"},
             {"title", "晴天"},
             {"artist", "周杰伦"},
             {"album", "叶惠美"},
             {"cover", id}});
    auto state = helper->mediaState();
    EXPECT_EQ(state.trackId, "local-1");
    EXPECT_EQ(std::vector<std::string>({state.title, state.artist, state.album, state.artUrl}),
              std::vector<std::string>(
                  {"晴天", "周杰伦", "叶惠美", "file:///cache/covers/" + id + ".png"}));
    // The second start carries no artist or album, and its cover id is unknown to the shell. All
    // three come back empty, and nothing is carried over from local-1.
    command({{"action", "browser-start"}, {"track", "local-2"}, {"title", "雨"}, {"cover", "x"}});
    state = helper->mediaState();
    EXPECT_EQ(std::vector<std::string>({state.title, state.artist, state.album, state.artUrl}),
              std::vector<std::string>({"雨", "", "", ""}));
}

} // namespace
} // namespace mirn::testing
