// The client page in the real web view against the site double: signing in, the library, a song
// played through the native road with its lyrics, and titles shown as text.
#include "platform/Base64.h"
#include "support/DesktopWebFixture.h"
#include "support/PointerClick.h"
#include "support/SettingsPortal.h"

#include <X11/keysym.h>
#include <algorithm>
#include <attachedpictureframe.h>
#include <cstdio>
#include <fstream>
#include <id3v2tag.h>
#include <tag.h>
#include <wavfile.h>

namespace mirn::testing {
namespace {

// The smallest PNG: one pixel.
std::string onePixelPng() {
    auto bytes =
        base64::decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA"
                       "60e6kgAAAABJRU5ErkJggg==");
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class ClientPageTest : public DesktopWebTest {
protected:
    void SetUp() override {
        double_->reset();
        DesktopWebTest::SetUp();
    }

    // A folder `folder` (in the temporary folder, made afresh) holding a tone `name` of `seconds`,
    // and the client page open in a shown window with the local files and the library.
    fs::path openWithOneTone(const char* folder, const char* name, std::uint32_t seconds) {
        fs::path music = fs::temp_directory_path() / folder;
        fs::remove_all(music);
        fs::create_directories(music);
        writeTone(music / name, seconds);
        localFiles = std::make_shared<DesktopLocalFiles>(queue, nullptr, media);
        library = std::make_shared<DesktopMusicLibrary>(defaults, queue, nullptr, media);
        openClientPage();
        shell->showWindow();
        return music;
    }

    std::vector<Json> commandsSent() {
        std::vector<Json> sent;
        for (const auto& request : client->audioRequests)
            if (request["path"] == "/api/drive/native/command")
                sent.push_back(request["body"]);
        return sent;
    }
};

TEST_F(ClientPageTest, AListenerSignsInAndPlaysASongWithItsLyrics) {
    openClientPage();
    signIn("wrong");
    ASSERT_TRUE(
        pageShows("document.querySelector('.signin-message').textContent === '账号或密码错误。'"));
    signIn("demo");
    ASSERT_TRUE(pageShows("document.querySelectorAll('.playlists li').length === 8"));
    ASSERT_TRUE(pageShows("document.querySelectorAll('.songs li').length === 40"));
    EXPECT_EQ(run("return document.querySelector('.account').textContent"), "演示听众");

    // A title that is markup shows as text and runs nothing.
    EXPECT_EQ(run("return document.querySelector('.songs li[data-id=\"1007\"] .song-title')"
                  ".textContent"),
              "<img src=x onerror=alert(1)>");
    EXPECT_EQ(run("return document.querySelectorAll('.songs img').length"), 0);

    // Before pairing the site gives no stream; after it, the song plays on the helper.
    run("document.querySelector('.songs li[data-id=\"1001\"] button').click()");
    ASSERT_TRUE(pageShows("document.querySelector('.player-message').textContent === "
                          "'本地音频尚未配对。'"));
    EXPECT_TRUE(commandsSent().empty());
    auto helper = double_->fetch("POST", "/api/drive/native/register", "{}", {"X-Mirn-Helper: 1"});
    double_->control("POST", "native/claim",
                     Json{{"code", helper["code"]}, {"account", "demo"}}.dump());
    run("document.querySelector('.songs li[data-id=\"1001\"] button').click()");
    ASSERT_TRUE(eventually([&] { return commandsSent().size() >= 2; }))
        << client->audioRequests.size();
    auto sent = commandsSent();
    EXPECT_EQ(sent[0], (Json{{"action", "load"},
                             {"track", "1001"},
                             {"title", "晴天"},
                             {"path", "/api/drive/native/stream/song0000000000000000000000001001"},
                             {"position", 0},
                             {"paused", false}}));
    EXPECT_EQ(sent[1]["action"], "lyrics");
    EXPECT_EQ(sent[1]["track"], "1001");
    EXPECT_EQ(sent[1]["lines"][0], (Json{{"time", 2},
                                         {"text", "风吹过街角的路灯"},
                                         {"translation", "The wind passes the corner lamp"}}));
    EXPECT_EQ(run("return document.querySelector('.player-title').textContent"), "晴天");
    EXPECT_TRUE(eventually([&] {
        for (const auto& request : client->audioRequests)
            if (request["path"] == "/api/drive/native/status")
                return true;
        return false;
    })) << "the player follows the helper's state";

    // Before a quit the window asks the page to keep its place; the next start offers it.
    bool saved = false;
    shell->savePlaybackBeforeExit([&] { saved = true; });
    ASSERT_TRUE(eventually([&] { return saved; }));
    EXPECT_EQ(run("return JSON.parse(localStorage.getItem('mirn.playback')).song.id"), "1001");
    run("window.beforeReload = true;");
    post("mirnDesktop", "JSON.stringify({action: 'desktop-command', command: 'reload'})");
    ASSERT_TRUE(pageShows("!window.beforeReload && "
                          "document.querySelector('.player-toggle').textContent === '继续播放'"));
    EXPECT_EQ(run("return document.querySelector('.player-title').textContent"), "晴天");

    // The floating panel's buttons reach the page's player through the window.
    shell->localTransport("stop", "1001");
    ASSERT_TRUE(eventually([&] { return commandsSent().back()["action"] == "stop"; }));
}

TEST_F(ClientPageTest, DownloadsStartFromTheLibraryAndShowInTheirSection) {
    openClientPage();
    signIn("demo");
    ASSERT_TRUE(pageShows("document.querySelectorAll('.songs li').length === 40"));
    run("document.querySelector('.songs li[data-id=\"1001\"] .download-song').click();"
        "document.querySelector('.download-playlist').click();");
    ASSERT_TRUE(eventually([&] { return downloads.size() == 2; }));
    EXPECT_EQ(downloads[0], (Json{{"action", "download"},
                                  {"kind", "song"},
                                  {"id", "1001"},
                                  {"level", "exhigh"},
                                  {"title", "晴天"}}));
    EXPECT_EQ(downloads[1]["kind"], "playlist");

    // The window's "downloads" command shows the section, which asks for the list.
    calls.clear();
    post("mirnDesktop", "JSON.stringify({action: 'desktop-command', command: 'downloads'})");
    ASSERT_TRUE(pageShows("document.querySelector('section.downloads')"));
    ASSERT_TRUE(eventually([&] { return !calls.empty(); }));
    EXPECT_EQ(calls[0], "downloads-publish");
    run("window.MirnRadioDownloads.receive([{id: 'a', kind: 'song', title: '晴天', state: "
        "'downloading', filename: '', error: '', received: 1048576, total: 2097152, path: ''}]);");
    EXPECT_EQ(run("return document.querySelector('.jobs .job-amount').textContent"),
              "1.0 MB / 2.0 MB");
    run("window.dispatchEvent(new CustomEvent('mirn:radio-navigate', {detail: 'back'}))");
    ASSERT_TRUE(pageShows("document.querySelector('section.library')"));
}

TEST_F(ClientPageTest, TheChatRoomTakesTextAndThePastedImage) {
    openClientPage();
    signIn("demo");
    ASSERT_TRUE(pageShows("document.querySelector('section.library')"));
    EXPECT_TRUE(run("return window.TavrinClipboard.context() ?? null").is_null())
        << "no room while the chat is closed";
    run("document.querySelector('.sections [data-section=chat]').click()");
    ASSERT_TRUE(pageShows("window.TavrinClipboard.context()?.room === 'room-demo'"));
    run("const input = document.querySelector('.chat-form input'); input.value = '<i>你好</i>';"
        "input.form.requestSubmit();");
    ASSERT_TRUE(pageShows("document.querySelector('.messages .chat-text')?.textContent === "
                          "'<i>你好</i>'"));
    EXPECT_EQ(run("return document.querySelectorAll('.messages i').length"), 0);

    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GRef<GdkPixbuf> picture =
        GRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6, 4));
    gdk_pixbuf_fill(picture.get(), 0x3366ccff);
    gtk_clipboard_set_image(clipboard, picture.get());
    run("document.querySelector('.paste-image').click()");
    ASSERT_TRUE(pageShows("document.querySelector('.messages img.chat-image')"));
    EXPECT_EQ(run("return document.querySelector('.messages img').src.slice(0, 22)"),
              "data:image/png;base64,");
}

TEST_F(ClientPageTest, TheSettingsAndAboutPanelsSpeakToTheWindow) {
    client->settings = Json{{"lyrics", false}, {"lines", 2}, {"size", 30}};
    openClientPage();
    shell->openSettings();
    ASSERT_TRUE(pageShows("document.querySelector('dialog.settings').open"));
    ASSERT_TRUE(eventually([&] { return !updates.empty(); }));
    EXPECT_EQ(updates.front(), "state") << "the update section asks for the updater's state";
    run("const box = document.querySelector('dialog.settings [name=lyrics]');"
        "box.click();");
    ASSERT_TRUE(eventually([&] { return !client->actions.empty(); }));
    EXPECT_EQ(client->actions, std::vector<std::string>{"lyrics"});
    run("const lines = document.querySelector('dialog.settings [name=lines]');"
        "lines.value = 'triple'; lines.dispatchEvent(new Event('change'));");
    ASSERT_TRUE(eventually([&] { return client->actions.size() == 2; }));
    EXPECT_EQ(client->actions[1], "triple");

    // The cache panel, opened by the window, and the network check, in plain words.
    shell->clearApplicationCache();
    ASSERT_TRUE(
        pageShows("document.querySelector('.cache-state').textContent.startsWith('网页缓存约')"))
        << run("return document.querySelector('.cache-state').textContent");
    run("document.querySelector('[data-command=\"network-probe\"]').click()");
    ASSERT_TRUE(
        pageShows("document.querySelector('.network-state').textContent === '站点连接正常。'"))
        << run("return document.querySelector('.network-state').textContent");

    shell->showAbout();
    ASSERT_TRUE(pageShows("document.querySelector('dialog.about').open"));
    EXPECT_EQ(run("return document.querySelector('.about-site').textContent"), "站点：" + site);
}

TEST_F(ClientPageTest, LocalMusicPlaysInThePageWhileTheHelperFollowsItsClock) {
    fs::path music = fs::temp_directory_path() / "mirn-client-local-music";
    fs::remove_all(music);
    fs::create_directories(music / "专辑");
    fs::create_directories(music / ".hidden");
    writeTone(music / "专辑" / "晴天.wav");
    std::ofstream(music / "专辑" / "晴天.lrc")
        << "[ti:晴天]\n[00:00.50]<00:00.50>自己<00:01.00>的歌词\n";
    {
        TagLib::RIFF::WAV::File tagged((music / "专辑" / "晴天.wav").c_str());
        tagged.tag()->setTitle(TagLib::String("晴天", TagLib::String::UTF8));
        tagged.tag()->setArtist(TagLib::String("周杰伦", TagLib::String::UTF8));
        tagged.tag()->setAlbum(TagLib::String("叶惠美", TagLib::String::UTF8));
        auto* cover = new TagLib::ID3v2::AttachedPictureFrame;
        auto png = onePixelPng();
        cover->setPicture(TagLib::ByteVector(png.data(), png.size()));
        cover->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        tagged.ID3v2Tag()->addFrame(cover);
        ASSERT_TRUE(tagged.save());
    }
    writeTone(music / "雨.wav");
    writeTone(music / ".hidden" / "藏.wav");
    auto covers = std::make_shared<localfs::CoverArtCache>(music / ".covers");
    localFiles = std::make_shared<DesktopLocalFiles>(queue, covers, media);
    library = std::make_shared<DesktopMusicLibrary>(defaults, queue, covers, media);
    openClientPage();
    shell->showWindow();

    // No account is needed for the user's own files.
    run("document.querySelector('.sections [data-section=local]').click()");
    ASSERT_TRUE(pageShows("document.querySelector('.local-status').textContent === "
                          "'添加一个音乐文件夹，这里就会列出其中的歌曲。'"));
    run("document.querySelector('.local-add').click()");
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(eventually([&] { return (chooser = openFileChooser()) != nullptr; }))
        << run("return document.querySelector('.local-status').textContent");
    ASSERT_TRUE(answerFileChooser(chooser, music));
    // Each row as its tags say: title, artist, album, duration; the file's name and sub-folder
    // where it has none.
    ASSERT_TRUE(
        pageShows("document.querySelectorAll('.local-tracks li[data-tagged]').length === 2"));
    EXPECT_EQ(run("return [...document.querySelectorAll('.local-tracks li')]"
                  ".map((row) => [...row.children].map((cell) => cell.textContent).join('|'))"),
              (Json{"雨.wav|||0:03|0.5 MB", "晴天|周杰伦|叶惠美|0:03|0.5 MB"}));
    EXPECT_EQ(run("return document.querySelector('.local-folders li.selected').textContent"),
              "mirn-client-local-music移除");

    // Read through the bridge in chunks, played by the page, its clock reported to the helper.
    run("document.querySelector('.local-tracks li:last-child .local-play').click()");
    ASSERT_TRUE(pageShows("document.querySelector('audio.local-audio').currentTime > 0.3", 20s))
        << run("return document.querySelector('.player-message').textContent");
    auto sent = commandsSent();
    ASSERT_GE(sent.size(), 2u);
    // The helper is told what the tags say, and the id of the cover kept for the media controls.
    auto coverId = sent[0].value("cover", "");
    EXPECT_EQ(sent[0], (Json{{"action", "browser-start"},
                             {"track", "local-1"},
                             {"title", "晴天"},
                             {"artist", "周杰伦"},
                             {"album", "叶惠美"},
                             {"cover", coverId}}));
    EXPECT_EQ(covers->url(coverId).rfind("file://", 0), 0u) << coverId;
    // The clock follows the start; the file's own lyrics (the ".lrc" beside it) go with it,
    // in place of the site's song of that name.
    auto firstOf = [&](const char* action) {
        auto all = commandsSent();
        auto found = std::find_if(all.begin() + 1, all.end(),
                                  [&](const Json& command) { return command["action"] == action; });
        return found == all.end() ? Json() : *found;
    };
    EXPECT_EQ(firstOf("browser-progress").value("paused", true), false);
    EXPECT_EQ(run("return [...document.querySelectorAll('.local-tracks li.playing .local-play')]"
                  ".map((button) => button.title)"),
              (Json{"晴天.wav"}))
        << "its row is marked";
    // The one player bar shows it, with its cover, and its button pauses it.
    EXPECT_EQ(run("return ['.player-title', '.player-artist'].map((name) => "
                  "document.querySelector(name).textContent)"),
              (Json{"晴天", "周杰伦"}));
    EXPECT_EQ(run("return document.querySelector('.player-cover').src.slice(0, 22)"),
              "data:image/png;base64,");
    EXPECT_EQ(
        run("return document.querySelectorAll('.local-now button, .local-now progress').length"), 0)
        << "the local section has no transport of its own";
    ASSERT_TRUE(eventually([&] { return !firstOf("lyrics").is_null(); }));
    EXPECT_EQ(firstOf("lyrics"),
              (Json{{"action", "lyrics"},
                    {"track", "local-1"},
                    {"lines", Json::parse(R"([{"time": 0.5, "text": "自己的歌词", "words": [
                        {"time": 0.5, "text": "自己"}, {"time": 1.0, "text": "的歌词"}]}])")}}));

    // It plays on while another section shows.
    run("document.querySelector('.sections [data-section=chat]').click()");
    settle();
    EXPECT_EQ(run("return document.querySelector('audio.local-audio').paused"), false);
    run("document.querySelector('.sections [data-section=local]').click()");

    // The bar's button pauses it, and the window's transport plays it on.
    run("document.querySelector('.player-toggle').click()");
    ASSERT_TRUE(pageShows("document.querySelector('audio.local-audio').paused"));
    shell->localTransport("toggle", "local-1");
    ASSERT_TRUE(pageShows("!document.querySelector('audio.local-audio').paused"));
    shell->localTransport("toggle", "local-1");
    ASSERT_TRUE(pageShows("document.querySelector('audio.local-audio').paused"));
    ASSERT_TRUE(eventually([&] {
        auto last = commandsSent().back();
        return last["action"] == "browser-progress" && last["paused"] == true;
    }));

    // A file opened with the application takes over.
    shell->openLocalFiles({music / "雨.wav"});
    ASSERT_TRUE(pageShows("document.querySelector('.player-title').textContent === '雨.wav' && "
                          "document.querySelector('audio.local-audio').currentTime > 0.3",
                          20s));
    EXPECT_EQ(run("return document.querySelector('.local-opened').textContent"), "雨.wav0.5 MB");
    sent = commandsSent();
    auto stop =
        std::find(sent.begin(), sent.end(), Json{{"action", "browser-stop"}, {"track", "local-1"}});
    auto start =
        std::find(sent.begin(), sent.end(),
                  Json{{"action", "browser-start"}, {"track", "local-2"}, {"title", "雨.wav"}});
    EXPECT_LT(stop, start);
    EXPECT_NE(start, sent.end());
    fs::remove_all(music);
}

// Every fresh start of a file plays, with no media error on the way. (Read from memory as a blob,
// about one start in ten failed in WebKit's media pipeline: its type finder's reads of the file's
// end and start overlapped. Streamed from the window's server, none does.)
TEST_F(ClientPageTest, AFileStartsAHundredTimesAndPlaysEveryTime) {
    auto music = openWithOneTone("mirn-client-restarts", "短.wav", 12);
    run("window.mediaErrors = [];"
        "const audio = document.querySelector('audio.local-audio');"
        "audio.addEventListener('error', () => mediaErrors.push(audio.error && "
        "audio.error.code));");
    shell->openLocalFiles({music / "短.wav"});
    for (int start = 1; start <= 100; ++start) {
        if (start > 1)
            run("document.querySelector('.local-opened .local-play').click()");
        ASSERT_TRUE(pageShows("(() => { const audio = document.querySelector('audio.local-audio');"
                              " return audio.currentTime > 0.05 && !audio.paused; })()",
                              20s))
            << "start " << start << ": " << run("return mediaErrors") << " "
            << run("return document.querySelector('.player-message').textContent") << " "
            << run("const audio = document.querySelector('audio.local-audio');"
                   "return {ready: audio.readyState, network: audio.networkState,"
                   "        time: audio.currentTime, paused: audio.paused, src: audio.src}");
        ASSERT_EQ(run("return document.querySelector('.player-message').textContent"), "")
            << "start " << start;
    }
    EXPECT_EQ(run("return mediaErrors"), Json::array());
    fs::remove_all(music);
}

// Real key presses reach the page: Space pauses and plays what plays, the arrows seek it by 5 s,
// and none of them act while the focus is in a field.
TEST_F(ClientPageTest, TheKeysPlayPauseAndSeekWhatPlays) {
    auto music = openWithOneTone("mirn-client-keys", "长.wav", 30);
    shell->openLocalFiles({music / "长.wav"});
    const std::string audio = "document.querySelector('audio.local-audio')";
    ASSERT_TRUE(pageShows(audio + ".currentTime > 0.2 && !" + audio + ".paused", 20s));
    run("document.activeElement && document.activeElement.blur()");
    auto press = [&](unsigned long keysym) {
        pressKeyOnDisplay(window->gtkWindow(), window->webView(), keysym);
    };
    press(XK_space);
    ASSERT_TRUE(pageShows(audio + ".paused")) << "Space pauses";
    press(XK_space);
    ASSERT_TRUE(pageShows("!" + audio + ".paused")) << "Space plays on";
    run(audio + ".pause(); " + audio + ".currentTime = 10");
    ASSERT_TRUE(pageShows(audio + ".currentTime === 10"));
    press(XK_Right);
    ASSERT_TRUE(pageShows(audio + ".currentTime === 15"))
        << run("return " + audio + ".currentTime");
    press(XK_Left);
    press(XK_Left);
    ASSERT_TRUE(pageShows(audio + ".currentTime === 5")) << run("return " + audio + ".currentTime");

    // In the sign-in form's field the keys type.
    run("document.querySelector('.sections [data-section=library]').click();"
        "document.querySelector('.signin input').focus()");
    press(XK_space);
    press(XK_Right);
    settle();
    EXPECT_EQ(run("return [" + audio + ".paused, " + audio +
                  ".currentTime, "
                  "document.querySelector('.signin input').value]"),
              (Json{true, 5, " "}));
    fs::remove_all(music);
}

// The window and the page take light or dark from the desktop's settings portal, both ways and
// as it changes; the page's own dark paper never holds the window dark.
TEST_F(ClientPageTest, TheThemeFollowsTheDesktopBothWays) {
    SettingsPortal portal({{"color-scheme", 0}});
    openClientPage();
    const std::string pageDark = "matchMedia('(prefers-color-scheme: dark)').matches";
    auto paper = [&] { return run("return getComputedStyle(document.body).backgroundColor"); };
    auto gtkDark = [] {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     nullptr);
        return dark == TRUE;
    };
    ASSERT_TRUE(pageShows("!" + pageDark)) << "no preference: GTK's theme, light here";
    auto lightPaper = paper();
    for (int round = 0; round < 2; ++round) {
        portal.change("color-scheme", 1);
        ASSERT_TRUE(pageShows(pageDark)) << "round " << round << ": " << gtkDark();
        EXPECT_TRUE(gtkDark());
        EXPECT_NE(paper(), lightPaper);
        portal.change("color-scheme", 2);
        ASSERT_TRUE(pageShows("!" + pageDark)) << "round " << round;
        EXPECT_FALSE(gtkDark()) << "the page's dark paper did not hold the window dark";
        EXPECT_EQ(paper(), lightPaper);
    }
}

// The page with the keyboard alone, real key presses through the X server: sign in, open a
// playlist, play a song, download it, open the settings and close them with Escape, switch
// sections with the tab list's arrow keys.
TEST_F(ClientPageTest, EverythingWorksFromTheKeyboardAlone) {
    openClientPage();
    ASSERT_TRUE(pageShows(signInFormShown));
    run("document.activeElement && document.activeElement.blur()");
    // The page counts the keys it has handled, so each press is waited for.
    run("window.keysHandled = 0; addEventListener('keyup', (event) => {"
        " if (event.key !== 'Shift') keysHandled += 1; }, true)");
    int handled = 0;
    auto press = [&](unsigned long keysym, unsigned long modifier = 0) {
        pressKeyOnDisplay(window->gtkWindow(), window->webView(), keysym, modifier);
        ++handled;
        ASSERT_TRUE(pageShows("keysHandled >= " + std::to_string(handled)));
    };
    // Letters and digits: their keysyms are their ASCII codes.
    auto type = [&](const std::string& text) {
        for (char c : text)
            press(static_cast<unsigned char>(c));
    };
    const std::string focused = "document.activeElement";
    // Tabs (backwards with Shift) until the focus is on `selector`; false when 60 presses do
    // not reach it.
    auto tabTo = [&](const std::string& selector, bool backwards = false) {
        for (int presses = 0; presses < 60; ++presses) {
            if (run("return " + focused + ".matches(" + Json(selector).dump() + ")") == true)
                return true;
            press(XK_Tab, backwards ? XK_Shift_L : 0);
        }
        return false;
    };

    ASSERT_TRUE(tabTo("form.signin [name=account]"));
    type("demo");
    press(XK_Tab);
    type("demo");
    press(XK_Return);
    ASSERT_TRUE(pageShows("document.querySelectorAll('.songs li').length === 40"));

    ASSERT_TRUE(tabTo(".playlists li:nth-child(2) button"));
    press(XK_Return);
    ASSERT_TRUE(pageShows("document.querySelector('.playlists li:nth-child(2)').classList"
                          ".contains('selected')"));
    ASSERT_TRUE(pageShows("document.querySelector('.songs .song')"));
    ASSERT_TRUE(tabTo(".songs li:first-child .song"));
    EXPECT_EQ(run("return " + focused + ".textContent.split('，').length"), 4)
        << "the row is heard as its title, artist, album and time";
    press(XK_Return);
    ASSERT_TRUE(pageShows("document.querySelector('.player-title').textContent !== '未在播放'"));
    press(XK_d);
    ASSERT_TRUE(eventually([&] { return !downloads.empty(); }));
    EXPECT_EQ(downloads[0]["kind"], "song");

    ASSERT_TRUE(tabTo(".open-settings", true));
    press(XK_Return);
    ASSERT_TRUE(pageShows("document.querySelector('dialog.settings').open && "
                          "document.querySelector('dialog.settings').contains(" +
                          focused + ")"));
    press(XK_Escape);
    ASSERT_TRUE(pageShows("!document.querySelector('dialog.settings').open"));
    EXPECT_EQ(run("return " + focused + ".className"), "open-settings")
        << "the focus goes back to the button";

    ASSERT_TRUE(tabTo("[role=tab][aria-selected=true]", true));
    press(XK_Right);
    ASSERT_TRUE(pageShows("document.querySelector('section.local')"));
    EXPECT_EQ(run("return " + focused + ".dataset.section"), "local");
    press(XK_End);
    ASSERT_TRUE(pageShows("document.querySelector('section.chat')"));
}

// axe-core in the real web view: no critical or serious finding in any section of the page, with
// the player bar, in the light and the dark theme, and in both with the desktop's high contrast.
// A finding fails the test with its rule, its impact and where it is.
TEST_F(ClientPageTest, AxeFindsNothingSeriousInAnySectionInEitherTheme) {
    std::ifstream file(std::string(MIRN_SOURCE_DIR) + "/client/node_modules/axe-core/axe.min.js");
    std::string axe((std::istreambuf_iterator<char>(file)), {});
    ASSERT_FALSE(axe.empty()) << "axe-core is installed with the page's tools";
    SettingsPortal portal({{"color-scheme", 2}});
    openClientPage();
    ASSERT_TRUE(pageShows(signInFormShown));
    run(axe + "\n;window.axeLoaded = typeof axe === 'object';");
    ASSERT_TRUE(pageShows("window.axeLoaded"));
    auto findings = [&](const std::string& where) {
        auto found = run(R"(
            const result = await axe.run(document, {resultTypes: ['violations']});
            return result.violations
              .filter((finding) => finding.impact === 'critical' || finding.impact === 'serious')
              .map((finding) => `${finding.impact} ${finding.id}: ${finding.help} at ` +
                finding.nodes.slice(0, 3).map((node) => node.target.join(' ')).join(', '));)");
        EXPECT_EQ(found, Json::array()) << where;
    };
    auto show = [&](const char* section, const std::string& shown) {
        run(std::string("document.querySelector('.sections [data-section=") + section +
            "]').click()");
        ASSERT_TRUE(pageShows(shown)) << section;
    };
    for (int dark = 0; dark < 2; ++dark) {
        portal.change("color-scheme", dark ? 1 : 2);
        std::string matches = dark ? "" : "!";
        ASSERT_TRUE(pageShows(matches + "matchMedia('(prefers-color-scheme: dark)').matches"));
        std::string theme = dark ? "dark" : "light";
        if (!dark) {
            findings("signed out, " + theme);
            signIn("demo");
            ASSERT_TRUE(pageShows("document.querySelectorAll('.songs li').length === 40"));
            run("document.querySelector('.songs li[data-id=\"1001\"] .song').click()");
            run("window.MirnRadioDownloads.receive([{id: 'a', kind: 'song', title: '晴天', state: "
                "'downloading', filename: '', error: '', received: 1048576, total: 2097152, "
                "path: ''}]);");
        }
        show("library", "document.querySelector('section.library')");
        findings("library, " + theme);
        show("local", "document.querySelector('section.local')");
        findings("local music, " + theme);
        show("downloads", "document.querySelector('.jobs li')");
        findings("downloads, " + theme);
        show("chat", "document.querySelector('.chat-form')");
        findings("chat, " + theme);
        shell->showAbout();
        ASSERT_TRUE(pageShows("document.querySelector('dialog.about').open"));
        findings("about, " + theme);
        run("document.querySelector('dialog.about').close()");
        run("document.querySelector('.open-settings').click()");
        ASSERT_TRUE(pageShows("document.querySelector('dialog.settings').open"));
        findings("settings, " + theme);
        run("document.querySelector('dialog.settings').close()");
    }

    // High contrast, asked for by the desktop, in both schemes.
    portal.change("contrast", 1);
    ASSERT_TRUE(pageShows("document.documentElement.dataset.contrast === 'more'"));
    for (int dark = 0; dark < 2; ++dark) {
        portal.change("color-scheme", dark ? 1 : 2);
        std::string matches = dark ? "" : "!";
        ASSERT_TRUE(pageShows(matches + "matchMedia('(prefers-color-scheme: dark)').matches"));
        std::string ink = dark ? "#ffffff" : "#000000";
        EXPECT_TRUE(pageShows("getComputedStyle(document.body).getPropertyValue('--muted')"
                              ".trim() === '" +
                              ink + "'"))
            << "muted text as strong as the rest";
        show("library", "document.querySelector('section.library')");
        findings(std::string("library, high contrast, ") + (dark ? "dark" : "light"));
    }
    portal.change("contrast", 0);
    ASSERT_TRUE(pageShows("document.documentElement.dataset.contrast === 'normal'"));
}

// The desktop's text scaling (GTK's font resolution) enlarges the page's text as it changes.
TEST_F(ClientPageTest, ThePageFollowsTheDesktopsTextScaling) {
    auto* settings = gtk_settings_get_default();
    gint original = -1;
    g_object_get(settings, "gtk-xft-dpi", &original, nullptr);
    openClientPage();
    const std::string size = "getComputedStyle(document.body).fontSize";
    g_object_set(settings, "gtk-xft-dpi", 96 * 1024, nullptr);
    ASSERT_TRUE(pageShows(size + " === '15px'")) << run("return " + size);
    g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);
    EXPECT_TRUE(pageShows(size + " === '22.5px'")) << run("return " + size);
    g_object_set(settings, "gtk-xft-dpi", original, nullptr);
}

} // namespace
} // namespace mirn::testing
