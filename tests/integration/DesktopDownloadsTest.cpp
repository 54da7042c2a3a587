// Downloads end to end: the page's own messages through the real bridge, the transfer on the real
// HTTP session against the site double, the save chooser on screen, the file on disk, and the
// job list as the page receives it.
#include "desktop/downloads/DesktopDownloads.h"

#include "platform/curl/HttpSessionCurl.h"
#include "platform/glib/GlibPtr.h"
#include "support/DesktopWebFixture.h"
#include "support/SessionBus.h"

#include <fstream>

namespace mirn::testing {
namespace {

// The length of the tone the double serves for songs and records.
constexpr std::uintmax_t toneBytes = 44 + 4000 * 4;

// A file manager on the session bus that records the files it was asked to show.
class FakeFileManager {
public:
    // The fake file manager uses its own bus connection. It registers its object first and then
    // claims the well-known name; `owned` turns true only once the bus grants the name, and tests
    // wait for that before calling it.
    FakeFileManager() : m_bus(newSessionBusConnection()) {
        static const char* xml = "<node><interface name='org.freedesktop.FileManager1'>"
                                 "<method name='ShowItems'><arg type='as' direction='in'/>"
                                 "<arg type='s' direction='in'/></method></interface></node>";
        // Only method calls are handled; the property getter and setter slots stay null.
        static const GDBusInterfaceVTable vtable{methodCalled, nullptr, nullptr, {}};
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        m_registration =
            g_dbus_connection_register_object(m_bus.get(), "/org/freedesktop/FileManager1",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        m_owner = g_bus_own_name_on_connection(
            m_bus.get(), "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<FakeFileManager*>(self)->owned = true;
            },
            nullptr, this, nullptr);
    }
    // The name is released before the object goes, so no call can reach an unregistered path.
    ~FakeFileManager() {
        g_bus_unown_name(m_owner);
        g_dbus_connection_unregister_object(m_bus.get(), m_registration);
    }

    bool owned = false;
    std::vector<std::string> shown;

private:
    // The parameters are parsed as (as s): the URIs to show, then a startup id that is ignored.
    // "&s" borrows strings from the variant, so each URI is copied into `shown` as it is read.
    static void methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self) {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);)
            static_cast<FakeFileManager*>(self)->shown.emplace_back(uri);
        g_variant_iter_free(uris);
        // A null value sends an empty reply, so the caller's call completes.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GRef<GDBusConnection> m_bus;
    guint m_registration = 0;
    guint m_owner = 0;
};

// The fixture wires a real DesktopDownloads to the window, the test queue and a real curl session.
// It installs a page-side receiver that records every job list, so each test can read what the
// page saw.
class DesktopDownloadsTest : public DesktopWebTest {
protected:
    void SetUp() override {
        DesktopWebTest::SetUp();
        // A fixed temporary folder is wiped first so files from an earlier run cannot show up in
        // filesIn.
        folder = fs::temp_directory_path() / "mirn-downloads-test";
        fs::remove_all(folder);
        // Only "chosen" is made here; the Downloads folder comes from the environment's lambda and
        // is left for the downloads side or the test to create.
        fs::create_directories(folder / "chosen");
        double_->reset();
        // The environment supplies the queue, the clock, the site, a factory for HTTP sessions and
        // the Downloads folder; each session is a real HttpSessionCurl on the test queue.
        downloadManager = std::make_shared<DesktopDownloads>(
            *window, DownloadsEnvironment{queue, systemClock(), [] { return site; },
                                          [this](HttpSessionConfiguration configuration) {
                                              return std::make_unique<HttpSessionCurl>(
                                                  queue, std::move(configuration));
                                          },
                                          [this] { return folder / "Downloads"; }});
        // The page must be open before the receiver can be installed; every list the manager
        // delivers is pushed onto window.__lists in arrival order.
        openClientPage();
        run("window.__lists = [];"
            "window.MirnRadioDownloads = {receive(jobs) { window.__lists.push(jobs); }};");
    }

    void TearDown() override {
        // The base teardown runs first; the folder is removed only after that.
        DesktopWebTest::TearDown();
        fs::remove_all(folder);
    }

    // Posts a "download" command as the page does; `fields` is the rest of the object literal.
    void download(const std::string& fields) {
        // `fields` is spliced into a JavaScript object literal as is, so it must already be valid
        // property syntax.
        post("mirnDesktop", "JSON.stringify({action: 'download', " + fields + "})");
    }
    void control(const std::string& id, const std::string& command) {
        // The id and the command go between single quotes with no escaping, so neither may contain
        // a quote.
        post("mirnDesktop", "JSON.stringify({action: 'download-control', id: '" + id +
                                "', control: '" + command + "'})");
    }

    // The newest list the page received.
    Json lastList() { return run("return window.__lists.at(-1) ?? []"); }

    // Waits until the page's list shows the job `index` (0: oldest) in `state`; its payload.
    Json waitForState(std::size_t index, const std::string& state,
                      std::chrono::milliseconds limit = 20s) {
        // Lists hold the newest job first, so job `index` counted from the oldest sits at
        // size-1-index; with three jobs, index 0 is list[2].
        Json job;
        // `job` keeps the last value seen, so when the wait times out the EXPECT below prints the
        // state the job was stuck in.
        eventually(
            [&] {
                auto list = lastList();
                if (list.size() <= index)
                    return false;
                job = list[list.size() - 1 - index];
                return job["state"] == state;
            },
            limit);
        EXPECT_EQ(job["state"], state) << job;
        return job;
    }

    // The states job `index` went through as the page saw them, repeats folded.
    std::vector<std::string> statesSeen(std::size_t index) {
        // Lists where the job is not yet present are skipped. Equal neighbours are folded, so
        // lists showing queued, queued, preparing give {queued, preparing}.
        std::vector<std::string> states;
        for (const auto& list : run("return window.__lists")) {
            if (list.size() <= index)
                continue;
            auto state = list[list.size() - 1 - index]["state"].get<std::string>();
            if (states.empty() || states.back() != state)
                states.push_back(state);
        }
        return states;
    }

    // Picks `name` in `where` in the shown save chooser and presses its button.
    void saveAs(const fs::path& where, const std::string& name, std::string* preset = nullptr) {
        // It waits for the chooser to appear, then checks that it is a save dialog placed over the
        // app window. The suggested name is read before anything is changed.
        GtkFileChooser* chooser = nullptr;
        ASSERT_TRUE(eventually([&] { return (chooser = openFileChooser()) != nullptr; }));
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)),
                  GTK_WINDOW(window->gtkWindow()));
        if (preset)
            *preset = GUnique<char>(gtk_file_chooser_get_current_name(chooser)).get();
        // The folder change may take effect only later, so the loop waits until the chooser
        // reports `where`; only then are the name set and the dialog accepted.
        gtk_file_chooser_set_current_folder(chooser, where.c_str());
        ASSERT_TRUE(eventually([&] {
            GUnique<char> current(gtk_file_chooser_get_current_folder(chooser));
            return current && where == current.get();
        }));
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        // Answering ACCEPT stands for pressing the save button.
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    }

    // The files in `where`, partial ones included.
    std::vector<std::string> filesIn(const fs::path& where) {
        std::vector<std::string> names;
        // The error_code overload makes a missing folder return an empty list instead of throwing.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(where, ignored))
            names.push_back(entry.path().filename().string());
        // Names are sorted by byte, so expected vectors are given in UTF-8 byte order, e.g.
        // "唱片.flac" before "歌单 5.zip" before "附件.bin".
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder;
};

TEST_F(DesktopDownloadsTest, ASongGoesThroughTheSaveChooserToTheChosenFile) {
    // Without `batch` the song goes through the save chooser.
    download("kind: 'song', id: '42', level: 'exhigh', title: '一首歌'");
    std::string preset;
    saveAs(folder / "chosen", "我的歌.wav", &preset);
    // The suggestion comes from the response's filename, before the user's choice replaces it.
    EXPECT_EQ(preset, "歌曲 42.wav") << "the name from the extended Content-Disposition form";
    auto job = waitForState(0, "completed");
    EXPECT_EQ(statesSeen(0), (std::vector<std::string>{"queued", "preparing", "choosing",
                                                       "downloading", "completed"}));
    EXPECT_EQ(job["filename"], "我的歌.wav");
    EXPECT_EQ(job["path"], (folder / "chosen" / "我的歌.wav").string());
    // 44 + 4000 * 4 = 16044 bytes, both received and announced.
    EXPECT_EQ(job["received"], toneBytes);
    EXPECT_EQ(job["total"], toneBytes);
    EXPECT_EQ(job["songId"], "42");
    EXPECT_EQ(job["title"], "一首歌");
    EXPECT_EQ(filesIn(folder / "chosen"), std::vector<std::string>{"我的歌.wav"});
    EXPECT_EQ(fs::file_size(folder / "chosen" / "我的歌.wav"), toneBytes);

    // The recorded path includes the query, so the level reaches the site as a query parameter.
    auto sent = double_->requestsTo("/api/drive/netease/song/42/download");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], "/api/drive/netease/song/42/download?level=exhigh");
    EXPECT_EQ(sent[0]["headers"]["Referer"], site + "/netease.html");
    EXPECT_EQ(sent[0]["headers"]["X-Mirn-Netease"], "1");

    // The fake file manager appears only after the download; the test waits until it owns its name
    // so the reveal call finds it.
    FakeFileManager files;
    ASSERT_TRUE(eventually([&] { return files.owned; }));
    control(job["id"].get<std::string>(), "reveal");
    ASSERT_TRUE(eventually([&] { return !files.shown.empty(); }));
    // The reveal must carry the file as a URI, with the non-ASCII name escaped the way
    // g_filename_to_uri escapes it.
    GUnique<char> uri(
        g_filename_to_uri((folder / "chosen" / "我的歌.wav").c_str(), nullptr, nullptr));
    EXPECT_EQ(files.shown, std::vector<std::string>{uri.get()});
}

// Batch songs go to "Tavrin" in the Downloads folder without asking, strictly one after the
// other, and a name already there is never overwritten.
TEST_F(DesktopDownloadsTest, BatchSongsGoToTheTavrinFolderOneAtATime) {
    fs::create_directories(folder / "Downloads" / "Tavrin");
    // A file with the first song's name already exists with known content, so the new download
    // must take a numbered name instead.
    std::ofstream(folder / "Downloads" / "Tavrin" / "歌曲 1.wav") << "kept";
    download("kind: 'song', id: '1', level: 'standard', batch: true");
    download("kind: 'song', id: '2', level: 'standard', batch: true");
    // Index 1 is the second job; the first is then checked too, so both must finish.
    waitForState(1, "completed");
    waitForState(0, "completed");
    EXPECT_EQ(filesIn(folder / "Downloads" / "Tavrin"),
              (std::vector<std::string>{"歌曲 1 (1).wav", "歌曲 1.wav", "歌曲 2.wav"}));
    std::ifstream kept(folder / "Downloads" / "Tavrin" / "歌曲 1.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    // The second job was still queued whenever the first was under way.
    for (const auto& list : run("return window.__lists")) {
        if (list.size() < 2)
            continue;
        auto first = list[1]["state"].get<std::string>();
        auto second = list[0]["state"].get<std::string>();
        if (first != "completed") {
            EXPECT_EQ(second, "queued") << list;
        }
    }
    // Batch jobs never open the save chooser.
    EXPECT_TRUE(openFileChooser() == nullptr);
}

// A record of a share and a file-drive attachment: the attachment carries the site's file-drive
// cookie (only the ones whose path covers it) and its account.
TEST_F(DesktopDownloadsTest, ARecordAndAnAttachmentWithTheSitesCookie) {
    // Only the cookie with path=/ covers /ws/oskel/files; the one limited to /api must not be
    // sent.
    run("document.cookie = 'oskel_session=s1; path=/';"
        "document.cookie = 'other=elsewhere; path=/api';");
    download("kind: 'playlist', id: '5', level: 'lossless'");
    std::string preset;
    saveAs(folder / "chosen", "歌单 5.zip", &preset);
    EXPECT_EQ(preset, "歌单 5.zip");
    waitForState(0, "completed");
    const std::string token = "AbCdEfGhIjKlMnOpQrStUv";
    download("kind: 'record', id: '0123456789abcdef01234567', token: '" + token +
             "', single: false");
    saveAs(folder / "chosen", "唱片.flac");
    waitForState(1, "completed");
    // The file id and the account are 32-character strings of one letter each.
    const std::string file(32, 'a');
    const std::string account(32, 'b');
    download("kind: 'oskel', id: '" + file + "', account: '" + account + "'");
    saveAs(folder / "chosen", "附件.bin");
    // Index 2 is the third and newest job, the attachment.
    waitForState(2, "completed");
    EXPECT_EQ(filesIn(folder / "chosen"),
              (std::vector<std::string>{"唱片.flac", "歌单 5.zip", "附件.bin"}));

    auto record = double_->requestsTo("/api/drive/share/" + token);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0]["path"],
              "/api/drive/share/" + token + "/file/0123456789abcdef01234567?download=1");
    auto attachment = double_->requestsTo("/ws/oskel/files/");
    ASSERT_EQ(attachment.size(), 1u);
    EXPECT_EQ(attachment[0]["headers"]["Cookie"], "oskel_session=s1");
    EXPECT_EQ(attachment[0]["headers"]["X-Oskel-Account"], account);
}

// The names the site gives, as they land in the folder: only the extended form is read, only
// its last component is kept, and nothing unusable is written.
TEST_F(DesktopDownloadsTest, NamesFromTheSiteStayInsideTheFolder) {
    // 300 copies of a percent-encoded three-byte character give about 900 bytes of name, so the
    // result must be cut to at most 240 bytes while keeping ".mp3".
    std::string longName;
    for (int i = 0; i < 300; ++i)
        longName += "%E9%95%BF";
    // Each pair maps a Content-Disposition value (empty means the header is left out) to the
    // expected file name; an empty expectation marks the long-name case, which is checked by its
    // bounds.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"attachment; filename*=UTF-8''%E6%AD%8C.mp3; size=1", "歌.mp3"},
        {"attachment; filename=\"plain.mp3\"", "plain.mp3"},
        {"attachment; filename*=UTF-8''..%2F..%2Fescape.mp3", "escape.mp3"},
        {"attachment; filename*=UTF-8''..", "103.audio"},
        {"attachment; filename*=UTF-8''%22quoted%22.mp3", "\"quoted\".mp3"},
        {"attachment; filename=\"\u00ff\u00fe.mp3\"", "105.audio"},
        {"", "download"},
        {"attachment; filename*=UTF-8''" + longName + ".mp3", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Ids run from 100, so the fallback in case 3 is "103.audio" and in case 5 "105.audio".
        auto id = std::to_string(100 + i);
        Json headers = Json::object();
        if (!cases[i].first.empty())
            headers["Content-Disposition"] = cases[i].first;
        // The header goes through headersLatin1 so its bytes reach the client as they stand in the
        // string.
        double_->script({{"path", "/api/drive/netease/song/" + id + "/download"},
                         {"headers", {{"Content-Type", "audio/mpeg"}}},
                         {"headersLatin1", headers},
                         {"body", "ID3"}});
        download("kind: 'song', id: '" + id + "', level: 'standard', batch: true");
        // Each case adds one job, so case i is the job at index i from the oldest.
        auto job = waitForState(i, "completed");
        auto name = job["filename"].get<std::string>();
        if (cases[i].second.empty()) {
            EXPECT_LE(name.size(), 240u);
            EXPECT_TRUE(name.starts_with("长长") && name.ends_with(".mp3")) << name;
        } else {
            EXPECT_EQ(name, cases[i].second) << cases[i].first;
        }
        // Whatever the header said, every file lands directly in Tavrin.
        EXPECT_EQ(fs::path(job["path"].get<std::string>()).parent_path(),
                  folder / "Downloads" / "Tavrin");
    }
    // One file per case means no name collided or went missing, and Downloads holds nothing but
    // Tavrin.
    EXPECT_EQ(filesIn(folder / "Downloads" / "Tavrin").size(), cases.size());
    EXPECT_EQ(filesIn(folder / "Downloads"), std::vector<std::string>{"Tavrin"});
}

// One refused answer: a label for the trace, the download command, the double's scripted reply and
// the error text the job must end with.
struct Refusal {
    const char* name;
    std::string command;
    Json script;
    std::string error;
};

// Every refused answer ends its job with the kind's text (or the interruption) and leaves no
// file; nothing, cookies included, goes to another host.
TEST_F(DesktopDownloadsTest, RefusedAnswersEndTheJobWithTheirTextAndWriteNothing) {
    const std::string songPath = "/api/drive/netease/song/7/download";
    const std::string song = "kind: 'song', id: '7', level: 'standard', batch: true";
    // The preparing-failure text is shared by the cases that refuse a song's answer.
    const std::string prepare = "文件准备失败，请检查网络或歌曲权限后重试。";
    const std::vector<Refusal> cases = {
        {"JSON with 200", song, {{"path", songPath}, {"json", {{"error", "no"}}}}, prepare},
        {"HTML with 200",
         song,
         {{"path", songPath},
          {"headers", {{"Content-Type", "text/html; charset=utf-8"}}},
          {"body", "<p>login</p>"}},
         prepare},
        {"401",
         song,
         {{"path", songPath}, {"status", 401}, {"headers", {{"Content-Type", "audio/wav"}}}},
         "网易云登录已过期，请重新登录后重试。"},
        {"record as zip",
         "kind: 'record', id: '0123456789abcdef01234567', token: 'AbCdEfGhIjKlMnOpQrStUv', "
         "single: true",
         {{"path", "/api/drive/share/AbCdEfGhIjKlMnOpQrStUv"},
          {"headers", {{"Content-Type", "application/zip"}}},
          {"body", "PK"}},
         "唱片下载失败，请检查分享是否有效。"},
        {"attachment without Content-Disposition",
         "kind: 'oskel', id: '" + std::string(32, 'c') + "', account: '" + std::string(32, 'd') +
             "'",
         {{"path", "/ws/oskel/files/" + std::string(32, 'c')},
          {"headers", {{"Content-Type", "audio/mpeg"}}},
          {"body", "ID3"}},
         "附件暂不可下载：文件盘离线、附件已清理或登录权限已失效。文字聊天仍可使用。"},
        {"redirect to another host",
         song,
         {{"path", songPath},
          {"status", 302},
          {"headers", {{"Location", std::string(build::ipv6SiteOrigin) + songPath}}}},
         prepare},
        {"redirect to http",
         song,
         {{"path", songPath},
          {"status", 302},
          {"headers", {{"Location", "http://radio.brackel.example" + songPath}}}},
         prepare},
    };
    // The session cookie is set so that the origin check at the end also covers it not travelling
    // to another host.
    run("document.cookie = 'oskel_session=s1; path=/';");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        double_->script(cases[i].script);
        download(cases[i].command);
        // Each case adds one job, so case i is index i, and it must end failed with no path.
        auto job = waitForState(i, "failed");
        EXPECT_EQ(job["error"], cases[i].error);
        EXPECT_EQ(job["path"], "");
        // The script is removed before the next case so it cannot answer that case's request.
        double_->control("DELETE", "script");
    }
    EXPECT_TRUE(filesIn(folder / "Downloads" / "Tavrin").empty());
    EXPECT_TRUE(filesIn(folder / "chosen").empty());
    // Every recorded request came to the site itself, so neither redirect was followed to another
    // origin.
    for (const auto& request : double_->requests())
        EXPECT_EQ(request["origin"], "127.0.0.1:443") << request;
}

TEST_F(DesktopDownloadsTest, ARedirectOnTheSiteIsFollowedAndABodyCutShortFails) {
    // A redirect within the site is followed, and the name comes from the final answer, song 9.
    double_->script({{"path", "/api/drive/netease/song/8/download"},
                     {"status", 302},
                     {"headers", {{"Location", site + "/api/drive/netease/song/9/download"}}}});
    download("kind: 'song', id: '8', level: 'standard', batch: true");
    auto job = waitForState(0, "completed");
    EXPECT_EQ(job["filename"], "歌曲 9.wav");

    // The body announces 400000 bytes but the connection closes after 100000; the job must fail as
    // interrupted and leave only the earlier file.
    double_->script({{"path", "/api/drive/netease/song/10/download"},
                     {"headers", {{"Content-Type", "audio/wav"}}},
                     {"bodyBytes", 400000},
                     {"closeAfterBytes", 100000}});
    download("kind: 'song', id: '10', level: 'standard', batch: true");
    job = waitForState(1, "failed");
    EXPECT_TRUE(job["error"].get<std::string>().starts_with("下载中断：")) << job;
    EXPECT_EQ(filesIn(folder / "Downloads" / "Tavrin"), std::vector<std::string>{"歌曲 9.wav"});
}

// Cancel while queued, while choosing and while downloading; a retry starts again from the
// beginning; no partial file stays behind.
TEST_F(DesktopDownloadsTest, CancelAtEveryStageAndRetryFromTheBeginning) {
    // 2,000,000 bytes in 20,000-byte chunks 50 ms apart makes 100 chunks, about 5 s, enough time
    // to cancel mid-transfer. `times` 1 means a retry gets the plain tone.
    double_->script({{"path", "/api/drive/netease/song/20/download"},
                     {"headers", {{"Content-Type", "audio/wav"}}},
                     {"bodyBytes", 2000000},
                     {"chunkBytes", 20000},
                     {"chunkDelayMs", 50},
                     {"times", 1}});
    download("kind: 'song', id: '20', level: 'standard', batch: true");
    // These two have no `batch`, so they wait in the queue behind song 20 and then need the
    // chooser.
    download("kind: 'song', id: '21', level: 'standard'");
    download("kind: 'song', id: '22', level: 'standard'");
    auto slow = waitForState(0, "downloading");
    // The newest job, song 22, is still queued here.
    auto queued = lastList()[0];
    control(queued["id"].get<std::string>(), "cancel");
    waitForState(2, "cancelled");
    // With three jobs, list[2] is song 20; bytes must have arrived before it is cancelled, so the
    // cancel happens mid-download.
    ASSERT_TRUE(eventually([&] { return lastList()[2]["received"].get<int>() > 0; }));
    control(slow["id"].get<std::string>(), "cancel");
    waitForState(0, "cancelled");
    EXPECT_TRUE(filesIn(folder / "Downloads" / "Tavrin").empty()) << "no partial file";

    // Once song 20 is cancelled, song 21 at index 1 moves on to the chooser.
    waitForState(1, "choosing");
    ASSERT_TRUE(eventually([&] { return openFileChooser() != nullptr; }));
    control(lastList()[1]["id"].get<std::string>(), "cancel");
    waitForState(1, "cancelled");
    EXPECT_TRUE(eventually([&] { return openFileChooser() == nullptr; }));
    EXPECT_FALSE(window->hasSheet());

    // The retry must fetch again from the start: a second request and the full tone size.
    control(slow["id"].get<std::string>(), "retry");
    auto retried = waitForState(0, "completed");
    EXPECT_EQ(retried["received"], toneBytes) << "the whole file, from the beginning";
    EXPECT_EQ(double_->requestsTo("/api/drive/netease/song/20/download").size(), 2u);
    EXPECT_EQ(filesIn(folder / "Downloads" / "Tavrin"), std::vector<std::string>{"歌曲 20.wav"});
}

// A site change while the save chooser is up closes it; the old list ends there, nothing is
// written, and later commands find the old manager closed.
TEST_F(DesktopDownloadsTest, ASiteChangeEndsTheChooserAndTheList) {
    download("kind: 'song', id: '30', level: 'standard'");
    ASSERT_TRUE(eventually([&] { return openFileChooser() != nullptr; }));
    // The site change happens while the chooser is still open.
    shell->siteChanged();
    EXPECT_TRUE(eventually([&] { return openFileChooser() == nullptr; }));
    EXPECT_FALSE(window->hasSheet());
    // A fresh page gets a new receiver; the download sent from it goes to the closed manager.
    openClientPage();
    run("window.__lists = [];"
        "window.MirnRadioDownloads = {receive(jobs) { window.__lists.push(jobs); }};");
    download("kind: 'song', id: '31', level: 'standard', batch: true");
    settle();
    // The new page receives no list, and the manager still holds only the job for song 30.
    EXPECT_EQ(run("return window.__lists.length"), 0);
    EXPECT_EQ(downloadManager->jobs().size(), 1u);
    EXPECT_TRUE(filesIn(folder / "chosen").empty());
    EXPECT_TRUE(filesIn(folder / "Downloads").empty());
}

} // namespace
} // namespace mirn::testing
