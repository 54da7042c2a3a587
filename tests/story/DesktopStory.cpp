// The desktop edition's story, scripted from start to end: the helper core with its tray item,
// floating lyrics and media controls, and the desktop shell with its WebKitGTK window and the
// client page, all put together from the application's own parts against the site double, in
// the hermetic environment. Every step is printed as it happens and checked; the window is
// photographed section by section in the light and the dark theme.
//
// Usage: desktop-story DESKTOP_BUNDLE [PICTURES_DIR]   (inside hermetic-run)
// Exits 0 when every step held, 1 otherwise.
#include "BuildSettings.h"
#include "app/Helper.h"
#include "audio/AudioDevice.h"
#include "desktop/DesktopAssembly.h"
#include "edition/StandardServices.h"
#include "fakes/FakeApplication.h"
#include "platform/glib/GlibPtr.h"
#include "platform/glib/MainQueueGLib.h"
#include "platform/gtk/ApplicationGtk.h"
#include "platform/posix/DefaultsFile.h"
#include "platform/pulse/AudioSystemPulse.h"
#include "support/ClientPage.h"
#include "support/EncodedSilence.h"
#include "support/FileChooser.h"
#include "support/RunLoop.h"
#include "support/SiteDoubleProcess.h"
#include "support/Tone.h"

#include <attachedpictureframe.h>
#include <cstdio>
#include <cstdlib>
#include <flacfile.h>
#include <fstream>
#include <gtk/gtk.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <sstream>
#include <unsynchronizedlyricsframe.h>
#include <wavfile.h>
#include <xiphcomment.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Names the defaults file and the Pulse audio system, and the web data and cache folders under the
// fresh home; settings() reopens the defaults file by this same name to read what the helper
// stored.
constexpr const char* identifier = "brackel.MirnRecords";

// Flushes at once, so each step's line is printed before the run loop blocks or a child process
// writes, and the FAIL lines from check() come out in order around it.
void say(const std::string& text) {
    std::printf("\033[1m== %s\033[0m\n", text.c_str());
    std::fflush(stdout);
}

// A fresh home for the story: settings, web data, downloads and music of its own.
fs::path freshHome() {
    // mkdtemp replaces the trailing six X's in place, so the pattern must be a writable string,
    // which is why it is passed as pattern.data() rather than a literal.
    std::string pattern = (fs::temp_directory_path() / "mirn-desktop-story-XXXXXX").string();
    fs::path home = ::mkdtemp(pattern.data());
    // Setting HOME and the XDG directories here keeps the story's settings, web data and caches
    // apart from the real user's; everything made after this call sees the new home.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    fs::create_directories(home / ".config");
    return home;
}

// The first visible toplevel window with that title.
GtkWindow* windowTitled(const std::string& title) {
    // Stops at the first match, and hidden windows with the same title are passed over; it answers
    // null when nothing fits.
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        const char* name = gtk_window_get_title(window);
        if (name && title == name && gtk_widget_get_visible(GTK_WIDGET(window)))
            found = window;
    }
    // Frees only the list; the windows in it are not released.
    g_list_free(windows);
    return found;
}

// The item with that label in `menu` or its submenus.
GtkMenuItem* itemOfMenu(GtkMenuShell* menu, const std::string& label) {
    // Depth-first: an item whose own label matches wins before its submenu is searched, and the
    // loop ends as soon as a submenu search finds one.
    GtkMenuItem* found = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* entry = items; entry && !found; entry = entry->next) {
        // Skips children that are not menu items, since only menu items have a label and a submenu
        // to ask for.
        if (!GTK_IS_MENU_ITEM(entry->data))
            continue;
        auto* item = GTK_MENU_ITEM(entry->data);
        const char* text = gtk_menu_item_get_label(item);
        if (text && label == text)
            found = item;
        else if (GtkWidget* submenu = gtk_menu_item_get_submenu(item))
            found = itemOfMenu(GTK_MENU_SHELL(submenu), label);
    }
    g_list_free(items);
    return found;
}

// The window menu's item with that label, anywhere below `widget`.
GtkMenuItem* menuItemLabelled(GtkWidget* widget, const std::string& label) {
    // A menu button's menu is not among its container children, so it is reached through the
    // button's popup; a button without a GtkMenu popup answers null.
    if (GTK_IS_MENU_BUTTON(widget)) {
        GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(widget));
        return menu ? itemOfMenu(GTK_MENU_SHELL(menu), label) : nullptr;
    }
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkMenuItem* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next)
        found = menuItemLabelled(GTK_WIDGET(child->data), label);
    g_list_free(children);
    // The window's custom title bar is not returned by gtk_container_get_children, so it is
    // searched on its own after the window's children come up empty.
    if (!found && GTK_IS_WINDOW(widget)) {
        if (GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(widget)))
            found = menuItemLabelled(bar, label);
    }
    return found;
}

// Holds every part of the run for the story's whole life; the steps share the page, the helper and
// the window through these members and must run in the order run() gives.
class Story {
public:
    // Members are built in declaration order, so freshHome() runs before the bundle, the defaults
    // file and the audio system are made, and all of them are created with the story's home
    // already in place.
    Story(fs::path bundle, fs::path pictures)
        : m_home(freshHome()), m_bundle(Bundle::at(std::move(bundle))),
          m_pictures(std::move(pictures)), m_defaults(DefaultsFile::standard(identifier)),
          m_audio(m_queue, identifier) {}

    int run();

private:
    void start();
    void signIn();
    void pair();
    void playFromTheSite();
    void download();
    void playLocalMusic();
    void chat();
    void settings();
    void about();
    void photographSections(const std::string& theme);
    void finish();

    // Answers the outcome so a step can return early when later checks depend on this one, as
    // signIn and about do.
    bool check(bool held, const std::string& what) {
        if (!held) {
            std::printf("FAIL %s\n", what.c_str());
            ++m_failures;
        }
        return held;
    }
    // Spins the GLib run loop until `done` holds or the limit passes. Because the loop keeps
    // running, the window, the page and the helper go on working while a step waits.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        return runLoopUntil(done, limit);
    }
    // The predicate never holds, so this spins the run loop for the whole time, letting redraws
    // and page work finish.
    void pause(std::chrono::milliseconds time) {
        runLoopUntil([] { return false; }, time);
    }
    // Runs `body` in the page as an async function and answers its value.
    Json page(const std::string& body);
    // Polls by sending one script to the page per try; a failed or timed-out script answers null,
    // which is not true, so it counts as "not yet".
    bool pageShows(const std::string& condition, std::chrono::milliseconds limit = 15s) {
        return wait([&] { return page("return Boolean(" + condition + ")") == true; }, limit);
    }
    // Optional chaining makes a missing element answer '', and any non-string result also becomes
    // "".
    std::string text(const std::string& selector) {
        auto value = page("return document.querySelector('" + selector + "')?.textContent ?? ''");
        return value.is_string() ? value.get<std::string>() : "";
    }
    // A selector that matches nothing is ignored without an error; the checks that follow are what
    // catch it.
    void click(const std::string& selector) {
        page("document.querySelector('" + selector + "')?.click()");
    }
    // The 400 ms pause gives the section time to render before a picture is taken or the next
    // element is clicked.
    void showSection(const std::string& section) {
        click(".sections [data-section=" + section + "]");
        pause(400ms);
    }
    void photograph(const std::string& name, bool wholeDisplay = false);
    void playLocalFile(const std::string& file, const std::string& from, const std::string& line);
    void readAccessibilityTree();
    // Valid only after start() has seen the window made; run() skips every step that calls this
    // when m_window stayed null.
    GtkWindow* window() const { return GTK_WINDOW(m_window->gtkWindow()); }
    // The file chooser once it is on screen; nothing, and the step failed, when it does not come.
    GtkFileChooser* chooserOnScreen(const std::string& what) {
        GtkFileChooser* chooser = nullptr;
        // The assignment inside the predicate keeps the chooser found by the last poll, so it is
        // null when the wait runs out.
        check(wait([&] { return (chooser = openFileChooser()) != nullptr; }), what);
        return chooser;
    }

    // Removed with everything in it by finish().
    fs::path m_home;
    Bundle m_bundle;
    fs::path m_pictures;
    SiteDoubleProcess m_site;
    MainQueueGLib m_queue;
    // Read by Pulse audio and by the audio device; start() writes the site origin into it before
    // the helper is made.
    std::unique_ptr<DefaultsFile> m_defaults;
    AudioSystemPulse m_audio;
    FakeApplication m_application;
    std::shared_ptr<Helper> m_helper;
    // Not owned: it is set by the callback that assembleDesktopShell calls once the window exists.
    WebWindowGtk* m_window = nullptr;
    // Counted by check(); run() turns any count above zero into exit code 1.
    int m_failures = 0;
};

// Blocks by spinning the run loop for up to 10 seconds. A timeout and a failed script both answer
// null Json, and callers read that as false or empty.
Json Story::page(const std::string& body) {
    std::optional<ScriptOutcome> outcome;
    m_window->callAsync(body, Json::object(), [&](ScriptOutcome result) { outcome = result; });
    wait([&] { return outcome.has_value(); }, 10s);
    return outcome && !outcome->failed ? outcome->value : Json();
}

void Story::photograph(const std::string& name, bool wholeDisplay) {
    // With no pictures folder given, photographing is skipped and no check is counted.
    if (m_pictures.empty())
        return;
    // The pause and the display sync let the last drawing reach the screen before the grab.
    pause(500ms);
    gdk_display_sync(gdk_display_get_default());
    GdkWindow* root = gdk_get_default_root_window();
    GdkRectangle area{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
    // The frame extents include the window decorations. Otherwise the whole root window is kept,
    // which also captures separate windows such as the floating lyrics.
    if (!wholeDisplay)
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window())), &area);
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
    auto file = m_pictures / (name + ".png");
    // A failed grab and a failed save both count as one failed check named after the file.
    bool saved = picture && gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr);
    if (picture)
        g_object_unref(picture);
    if (check(saved, "picture " + file.string()))
        say("picture: " + file.string());
}

// The order matters. The site origin and the audio device are in place before the helper's
// services are built, and the shell factory is handed over before Helper::create, which is what
// later makes the window.
void Story::start() {
    say("site double on " + std::string(build::standardSiteOrigin) + "; home " + m_home.string());
    m_defaults->set("siteOrigin", std::string(build::standardSiteOrigin));
    // The audio device stays installed until finish() removes it, before m_audio is destroyed.
    AudioDevice::install(&m_audio, m_defaults.get());
    EditionPlatform platform{m_queue, *m_defaults, m_application, m_bundle};
    auto services = standardHelperServices(platform);
    WebWindowEnvironment where{m_queue, m_home / ".local/share" / identifier,
                               m_home / ".cache" / identifier,
                               m_bundle.privateFrameworksDirectory() / "WebExtensions"};
    // platform and where are copied into the factory, so it never refers to start's locals after
    // start has returned. Its last argument records the made window in m_window.
    services.makeDesktopShell = [this, platform, where](std::shared_ptr<DesktopShellClient> link) {
        return assembleDesktopShell(standardShellServices(platform), std::move(link), m_bundle,
                                    where, [this](WebWindowGtk& made) { m_window = &made; });
    };
    say("starting the desktop edition");
    m_helper = Helper::create(std::move(services));
    // The delegate is set before applicationDidFinishLaunching is called on the helper directly,
    // so the fake application forwards its later events to the same helper.
    m_application.delegate = m_helper.get();
    m_helper->applicationDidFinishLaunching();
    // If the window never appears, run() skips straight to finish() and this check is the only
    // failure.
    check(wait([&] { return m_window != nullptr; }), "the window is made");
}

void Story::signIn() {
    // The first load gets 30 seconds. On failure the step ends without signing in or
    // photographing.
    if (!check(pageShows(signInFormShown, 30s), "the sign-in form shows"))
        return;
    photograph("signin-light");
    say("signing in as the demo listener");
    page(signInScript("demo", "demo"));
    // The library counts as shown once at least one song row is listed.
    check(pageShows("document.querySelectorAll('.songs li').length > 0"), "the library shows");
    say("library: " + text(".playlist-title") + ", signed in as " + text(".account"));
}

void Story::pair() {
    // The same status text is expected in two places: the page's #line element and a label in the
    // window menu.
    const std::string ready = "本地音频已连接 · 音源授权已就绪";
    check(pageShows("document.getElementById('line').textContent === '" + ready + "'", 30s),
          "the helper pairs through the page");
    // The menu is searched again on every poll, since the status item's label changes as pairing
    // goes on.
    check(wait([&] { return menuItemLabelled(GTK_WIDGET(window()), ready) != nullptr; }),
          "the window menu's status line says so");
    say("pairing code " + m_helper->code() + " claimed by the page: " + text("#line"));
}

void Story::playFromTheSite() {
    say("playing 晴天 through the helper's exclusive output");
    click(".songs li[data-id=\"1001\"] .song");
    // Either playing or an error ends the wait, because exclusive output may not be available
    // here. Both outcomes are valid, as long as the error reaches the page.
    check(wait([&] {
              // A missing status becomes "", which neither ends the wait nor matches a branch
              // below.
              auto status = json::string(m_helper->state(), "status").value_or("");
              return m_helper->engine().track() == "1001" &&
                     (status == "playing" || status == "error");
          }),
          "the load reaches the engine");
    auto status = json::string(m_helper->state(), "status").value_or("");
    if (status == "playing") {
        say("the helper plays it on " + json::string(m_helper->state(), "device").value_or(""));
        return;
    }
    auto reason = json::string(m_helper->state(), "error").value_or("");
    // Json(reason).dump() turns the reason into a quoted and escaped JavaScript string literal, so
    // the page's message must equal it character for character. An empty reason fails without
    // asking the page.
    check(!reason.empty() &&
              pageShows("document.querySelector('.player-message').textContent === " +
                        Json(reason).dump()),
          "the page shows the engine's reason exactly");
    say("the helper cannot play here; the page says: " + text(".player-message"));
}

void Story::download() {
    say("downloading " + text(".songs li[data-id=\"1002\"] .song-title"));
    page("document.querySelector('.songs li[data-id=\"1002\"] .download-song').click()");
    // Switching to the downloads section happens after the click but before the chooser is looked
    // for, so the job list is on screen while the save goes on.
    showSection("downloads");
    GtkFileChooser* chooser = chooserOnScreen("the save chooser opens");
    if (!chooser)
        return;
    // GUnique frees the suggested name, and a chooser with no name prints "?".
    GUnique<char> name(gtk_file_chooser_get_current_name(chooser));
    say(std::string("saving as ") + (name ? name.get() : "?") + " in ~/Downloads");
    // The folder must exist before the chooser is answered with it.
    fs::create_directories(m_home / "Downloads");
    answerFileChooser(chooser, m_home / "Downloads");
    // Completion is read from the job rows: any row whose text contains the completed label
    // counts.
    check(pageShows("[...document.querySelectorAll('.jobs li')].some((row) => "
                    "row.textContent.includes('已完成'))",
                    30s),
          "the download completes");
    // The error_code overload makes a missing folder count zero files instead of throwing, so only
    // the check below fails.
    std::size_t files = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(m_home / "Downloads", error))
        files += entry.is_regular_file();
    check(files > 0, "the downloaded file is in ~/Downloads");
    say("downloads: " + text(".jobs li"));
}

// A 96-pixel square cover in two greens, as PNG.
std::string coverPicture() {
    // The colours are packed as 0xRRGGBBAA. The subpixbuf shares its parent's pixels, so filling
    // it paints the 48-pixel centre of the 96-pixel square and leaves a 24-pixel border in the
    // outer green.
    GRef<GdkPixbuf> picture =
        GRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 96, 96));
    gdk_pixbuf_fill(picture.get(), 0x2e7d32ff);
    GRef<GdkPixbuf> inner =
        GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_subpixbuf(picture.get(), 24, 24, 48, 48));
    gdk_pixbuf_fill(inner.get(), 0xa5d6a7ff);
    gchar* bytes = nullptr;
    gsize length = 0;
    bool saved = gdk_pixbuf_save_to_buffer(picture.get(), &bytes, &length, "png", nullptr, nullptr);
    // Takes ownership of the encoded buffer so it is freed after being copied; a failed save
    // answers an empty string.
    GUnique<gchar> owned(bytes);
    return saved ? std::string(bytes, length) : std::string();
}

// A folder as listeners keep one: lyrics beside a file (GBK, bilingual), in an MP3's USLT frame
// and a FLAC's LYRICS comment, and a file with none, whose name is one of the site's songs.
void writeLocalMusic(const fs::path& music) {
    using namespace TagLib;
    fs::create_directories(music);
    // This file gets no tags and no lyrics, so its lyric can only come from the site's catalogue,
    // as playLocalMusic expects.
    writeTone(music / "晴天.wav", 12);
    writeTone(music / "七里香.wav", 12);
    {
        // Each TagLib file lives in its own block, so it is saved and closed before the next file
        // is written.
        RIFF::WAV::File wave((music / "七里香.wav").c_str());
        wave.tag()->setTitle(String("七里香", String::UTF8));
        wave.tag()->setArtist(String("周杰伦", String::UTF8));
        wave.tag()->setAlbum(String("七里香", String::UTF8));
        auto* cover = new ID3v2::AttachedPictureFrame;
        auto png = coverPicture();
        cover->setPicture(ByteVector(png.data(), png.size()));
        cover->setType(ID3v2::AttachedPictureFrame::FrontCover);
        // The tag takes ownership of the added frame, which is why it is made with new and never
        // deleted here.
        wave.ID3v2Tag()->addFrame(cover);
        wave.save();
    }
    GError* error = nullptr;
    gsize length = 0;
    // GB18030 covers GBK. Both lines carry the same timestamp, one the original and one its
    // English translation. The converted length is used because the output is raw bytes written in
    // binary.
    GUnique<char> gbk(g_convert("[ti:七里香]\n[00:00.50]窗外的麻雀\n[00:00.50]Sparrows outside the "
                                "window\n[00:06.00]在电线杆上多嘴\n",
                                -1, "GB18030", "UTF-8", nullptr, &length, &error));
    // If the conversion fails, no .lrc is written and only the error is cleared; that song's lyric
    // check then fails.
    if (gbk)
        std::ofstream(music / "七里香.lrc", std::ios::binary) << std::string(gbk.get(), length);
    g_clear_error(&error);
    writeSilentMp3(music / "稻香.mp3", 12);
    {
        MPEG::File mp3((music / "稻香.mp3").c_str());
        // Passing true creates the ID3v2 tag when the silent MP3 has none.
        auto* tag = mp3.ID3v2Tag(true);
        tag->setTitle(String("稻香", String::UTF8));
        tag->setArtist(String("周杰伦", String::UTF8));
        auto* lyrics = new ID3v2::UnsynchronizedLyricsFrame(String::UTF8);
        lyrics->setText(String("[00:00.50]还记得你说家是唯一的城堡", String::UTF8));
        tag->addFrame(lyrics);
        mp3.save();
    }
    writeSilentFlac(music / "夜曲.flac", 11);
    {
        FLAC::File flac((music / "夜曲.flac").c_str());
        flac.xiphComment(true)->setTitle(String("夜曲", String::UTF8));
        flac.xiphComment(true)->setArtist(String("周杰伦", String::UTF8));
        // The LYRICS field is added next to the title and artist in the same Xiph comment, which
        // is created if missing.
        flac.xiphComment(true)->addField("LYRICS",
                                         String("[00:00.50]一群嗜血的蚂蚁", String::UTF8));
        flac.save();
    }
}

void Story::playLocalMusic() {
    // The path has non-ASCII folder names, which the chooser, the page and the helper must all
    // carry through.
    fs::path music = m_home / "音乐" / "周末";
    writeLocalMusic(music);
    say("adding the folder " + music.string());
    showSection("local");
    click(".local-add");
    GtkFileChooser* chooser = chooserOnScreen("the folder chooser opens");
    if (!chooser)
        return;
    answerFileChooser(chooser, music);
    // All four files must be listed and marked tagged, including the one without tags.
    check(pageShows("document.querySelectorAll('.local-tracks li[data-tagged]').length === 4"),
          "the folder's four tracks are listed with their tags");
    say("local music: " + text(".local-status"));
    // Each row's non-empty cells are joined with " · ". A failed script answers null Json, which
    // yields no rows.
    for (const auto& row : page("return [...document.querySelectorAll('.local-tracks li')].map("
                                "(row) => [...row.children].map((cell) => cell.textContent)"
                                ".filter(Boolean).join(' · '))"))
        say("  " + row.get<std::string>());
    struct Song {
        const char* file;
        const char* from;
        const char* line;
    };
    // They are played in this order. The first song's empty line accepts any lyric, because the
    // catalogue's text is not fixed here.
    for (const auto& [file, from, line] :
         {Song{"晴天.wav", "the site's catalogue (the file has none)", ""},
          Song{"稻香.mp3", "its USLT tag", "还记得你说家是唯一的城堡"},
          Song{"夜曲.flac", "its LYRICS comment", "一群嗜血的蚂蚁"},
          Song{"七里香.wav", "the .lrc beside it (GBK, with its English translation)",
               "窗外的麻雀"}})
        playLocalFile(file, from, line);
    // The window is photographed first, then the whole display, so the floating lyrics panel, a
    // separate window, is in the second picture.
    photograph("local-music-playing");
    photograph("display-with-floating-lyrics", true);
}

// Plays the library's `file` in the page and waits for its first lyric (`line`, or any line when
// empty) on the menu-bar line.
void Story::playLocalFile(const std::string& file, const std::string& from,
                          const std::string& line) {
    say("playing " + file + " in the page; its lyrics come from " + from);
    // The row is found by its play button's title. If no row matches, find() yields undefined, the
    // script throws, and the wait below simply times out.
    page("[...document.querySelectorAll('.local-tracks li')].find((row) => "
         "row.querySelector('.local-play').title === " +
         Json(file).dump() + ").querySelector('.local-play').click()");
    bool shown = wait(
        [&] {
            auto now = m_helper->currentLyric();
            // With an empty `line`, any non-empty lyric holds; otherwise the menu-bar lyric must
            // contain the line. For example, "还记得你说家是唯一的城堡" must appear for 稻香.mp3.
            return line.empty() ? !now.empty() : now.find(line) != std::string::npos;
        },
        30s);
    // On failure it prints the page's player message and the audio element's time, paused flag,
    // ready state, error and source, to tell a silent player from a lyric that never arrived.
    if (!check(shown, "the lyric of " + file + " reaches the menu-bar line"))
        say("the page's player: " +
            page("const audio = document.querySelector('audio.local-audio');"
                 "return [document.querySelector('.player-message').textContent, "
                 "audio.currentTime, audio.paused, audio.readyState, audio.error && "
                 "[audio.error.code, audio.error.message], audio.src]")
                .dump());
    say("  menu-bar line: " + m_helper->currentLyric());
    say("  floating lyrics: " + m_helper->lyricFrame().current + " / " +
        m_helper->lyricFrame().next);
    say("  player bar: " + text(".player-title") + " · " + text(".player-artist"));
    auto media = m_helper->mediaState();
    say("  media controls: " + media.title + " · " + media.artist + " · " + media.album +
        (media.artUrl.empty() ? "" : " · " + media.artUrl));
    // Checked by visible window title through windowTitled, after every song.
    check(windowTitled("Brackel悬浮歌词") != nullptr, "the floating lyrics show");
}

// What a screen reader finds over the accessibility bus (AT-SPI), read by another process: the
// application by its name, the window with its menu button and menus, the page inside the web
// view (its section tabs and the player bar), and the floating lyrics panel.
void Story::readAccessibilityTree() {
    say("reading the application's accessibility tree over AT-SPI");
    GError* error = nullptr;
    // The reader runs as its own process with the same application name that main gives GTK, since
    // that name is how it finds this application on the bus.
    auto reader = GRef<GSubprocess>::adopt(g_subprocess_new(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, MIRN_ACCESSIBILITY_TREE, "Brackel电台", nullptr));
    if (!check(reader.get() != nullptr, "the tree reader starts")) {
        g_clear_error(&error);
        return;
    }
    struct Outcome {
        bool done = false;
        std::string lines;
    } outcome;
    // The output is collected asynchronously so that wait() can keep this process's run loop
    // turning, and the application goes on answering the reader's accessibility queries while it
    // walks the tree.
    g_subprocess_communicate_utf8_async(
        reader.get(), nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto& outcome = *static_cast<Outcome*>(data);
            char* lines = nullptr;
            g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &lines, nullptr,
                                                 nullptr);
            GUnique<char> owned(lines);
            outcome.lines = lines ? lines : "";
            outcome.done = true;
        },
        &outcome);
    check(wait([&] { return outcome.done; }, 90s), "the tree is read");
    if (!m_pictures.empty())
        std::ofstream(m_pictures / "accessibility-tree.jsonl") << outcome.lines;
    std::vector<std::pair<std::string, std::string>> nodes;
    std::istringstream lines(outcome.lines);
    // Parsing with exceptions off yields a discarded value for a bad line, which is not an object
    // and is skipped.
    for (std::string line; std::getline(lines, line);)
        if (auto node = Json::parse(line, nullptr, false); node.is_object())
            nodes.emplace_back(node.value("role", ""), node.value("name", ""));
    auto has = [&](const std::string& role, const std::string& name) {
        // A node must match both role and name exactly.
        return std::find(nodes.begin(), nodes.end(), std::pair(role, name)) != nodes.end();
    };
    say("  " + std::to_string(nodes.size()) + " accessible objects");
    check(has("application", "Brackel电台"), "the application carries the product's name");
    check(has("frame", "Tavrin"), "the window carries its title");
    // The menu button is accepted as either a toggle or a push button.
    check(has("toggle button", "菜单") || has("push button", "菜单"),
          "the window's menu button is named");
    check(has("page tab list", "栏目") && has("page tab", "曲库") && has("page tab", "本地") &&
              has("page tab", "下载") && has("page tab", "聊天"),
          "the page's section tabs reach the bus from the web process, named");
    check(has("push button", "上一首") && has("push button", "下一首") &&
              (has("push button", "播放") || has("push button", "暂停")) &&
              has("slider", "播放进度"),
          "the player bar's buttons and progress slider are named");
    // The panel is matched by name alone, whatever role it reports.
    check(std::any_of(nodes.begin(), nodes.end(),
                      [](const auto& node) { return node.second == "Brackel悬浮歌词"; }),
          "the floating lyrics panel");
}

void Story::chat() {
    say("saying hello in the chat room");
    showSection("chat");
    // The outcome of this wait is not checked; a missing form shows up as a failed message check
    // below.
    pageShows("document.querySelector('.chat-form')");
    // requestSubmit() runs the form's submit handlers, which a plain submit() would skip.
    page("const form = document.querySelector('.chat-form');"
         "form.querySelector('input').value = '今晚的电台真好听';"
         "form.requestSubmit();");
    check(pageShows("document.querySelector('.messages').textContent.includes('今晚的电台真好听')"),
          "the chat shows the message");
}

void Story::settings() {
    say("settings: three lines of floating lyrics");
    click(".open-settings");
    check(pageShows("document.querySelector('dialog.settings').open"), "the settings panel opens");
    // Setting the value from script fires no event, so the change event is dispatched by hand for
    // the page to act on it.
    page("const lines = document.querySelector('dialog.settings [name=lines]');"
         "lines.value = 'triple'; lines.dispatchEvent(new Event('change'));");
    check(wait([&] {
              // The defaults file is reopened on every poll, so what counts is what the helper
              // wrote to disk; "triple" must come back stored as 3.
              auto stored = DefaultsFile::standard(identifier);
              return stored->integer("floatingLyricsLines") == 3;
          }),
          "the helper stores the preference");
    say("stored: floatingLyricsLines = 3");
    page("document.querySelector('dialog.settings').close()");
}

void Story::about() {
    say("about, from the window menu");
    GtkMenuItem* item = menuItemLabelled(GTK_WIDGET(window()), "关于Tavrin");
    if (!check(item != nullptr, "the window menu has 关于Tavrin"))
        return;
    // Activating the item emits its activate signal as if it were chosen from the open menu.
    gtk_menu_item_activate(item);
    check(pageShows("document.querySelector('dialog.about').open"), "the about panel opens");
    say(text(".about-site"));
    page("document.querySelector('dialog.about').close()");
}

void Story::photographSections(const std::string& theme) {
    // Each section is shown, then photographed under the theme name, followed by the settings and
    // about panels. Nothing is checked here; the waits only give the panels time to open.
    for (const char* section : {"library", "local", "downloads", "chat"}) {
        showSection(section);
        photograph(std::string(section) + "-" + theme);
    }
    click(".open-settings");
    pageShows("document.querySelector('dialog.settings').open");
    photograph("settings-" + theme);
    page("document.querySelector('dialog.settings').close()");
    gtk_menu_item_activate(menuItemLabelled(GTK_WIDGET(window()), "关于Tavrin"));
    pageShows("document.querySelector('dialog.about').open");
    photograph("about-" + theme);
    page("document.querySelector('dialog.about').close()");
}

void Story::finish() {
    say("quitting");
    // The helper is told it is terminating and released before the audio device is uninstalled and
    // the home folder is removed.
    m_helper->applicationWillTerminate();
    m_helper.reset();
    AudioDevice::install(nullptr, nullptr);
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing at the end of the run.
    fs::remove_all(m_home, error);
}

int Story::run() {
    if (!m_pictures.empty())
        fs::create_directories(m_pictures);
    start();
    // Every step needs the window and the page, so none of them runs when start() failed to make
    // it.
    if (m_window) {
        signIn();
        pair();
        playFromTheSite();
        download();
        playLocalMusic();
        readAccessibilityTree();
        chat();
        settings();
        about();
        photographSections("light");
        say("the desktop turns dark");
        // Switching the GTK theme is the only change made; the page must follow it by itself, and
        // that is read through the value of its --paper CSS variable.
        g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita-dark", nullptr);
        check(pageShows("getComputedStyle(document.body).getPropertyValue('--paper').trim() === "
                        "'#1f1c19'"),
              "the page follows the dark theme");
        photographSections("dark");
    }
    finish();
    say(m_failures == 0 ? "the story held" : std::to_string(m_failures) + " steps failed");
    // Exit 1 for failed steps, kept apart from the 2 that main answers for bad usage or no
    // display.
    return m_failures == 0 ? 0 : 1;
}

} // namespace
} // namespace mirn::testing

int main(int argc, char** argv) {
    // The story runs only inside the hermetic environment, which it recognises by
    // MIRN_HERMETIC_RUN being set.
    if (argc < 2 || !std::getenv("MIRN_HERMETIC_RUN")) {
        std::fprintf(stderr, "usage: desktop-story DESKTOP_BUNDLE [PICTURES_DIR] "
                             "(inside hermetic-run)\n");
        return 2;
    }
    // The story is read over the accessibility bus too, which the hermetic environment leaves
    // off for everything else.
    g_unsetenv("NO_AT_BRIDGE");
    // Both variables are cleared before gtk_init_check, so GTK starts with accessibility turned
    // on.
    g_unsetenv("GTK_A11Y");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "desktop-story: cannot open a display\n");
        return 2;
    }
    // The display name is set before the story is made, so the name on the accessibility bus
    // matches the one readAccessibilityTree asks for.
    mirn::ApplicationGtk::setDisplayName("Brackel电台");
    mirn::testing::Story story(argv[1], argc > 2 ? argv[2] : "");
    return story.run();
}
