// The download queue and its rules with an in-memory window, session and clock: commands,
// limits, the order of jobs, cancellation, retry, and the judgement of responses and names.
#include "desktop/downloads/DesktopDownloads.h"

#include "BuildSettings.h"
#include "fakes/FakeHttpSession.h"
#include "fakes/FakeMainQueue.h"
#include "fakes/FakeWebWindow.h"

#include <fstream>
#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The standard origin from the build settings. Every job made here carries it, and the expected
// URLs are built from it.
const std::string site = build::standardSiteOrigin;

// Builds DesktopDownloads on a fake window. One FakeMainQueue serves as both queues, and the
// origin comes from a lambda reading the mutable origin member, so a test can switch sites midway.
// The session factory keeps the redirect rule and hands out a SharedSession over the one
// FakeHttpSession.
class DesktopDownloadsQueue : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / "mirn-downloads-unit";
        fs::remove_all(folder);
        fs::create_directories(folder);
        downloads = std::make_shared<DesktopDownloads>(
            window, DownloadsEnvironment{queue, queue, [this] { return origin; },
                                         [this](HttpSessionConfiguration configuration) {
                                             // Keeps the redirect rule the downloads gave their
                                             // session, so a test can call it directly.
                                             redirects = configuration.redirectDecision;
                                             return std::make_unique<SharedSession>(session);
                                         },
                                         [this] { return folder; }});
    }
    void TearDown() override { fs::remove_all(folder); }

    void send(Json message) {
        // The queue is run until idle, so the job starts, the requests go out and the page updates
        // happen before the test asserts anything.
        downloads->receive(message);
        queue.runUntilIdle();
    }
    void song(const std::string& id, Json extra = Json::object()) {
        Json message = {{"action", "download"}, {"kind", "song"}, {"id", id}, {"level", "higher"}};
        // update merges the extra fields in, so they can add to or override the defaults above.
        message.update(extra);
        send(message);
    }
    void control(const std::shared_ptr<DownloadJob>& job, const std::string& command) {
        send({{"action", "download-control"}, {"id", job->id}, {"control", command}});
    }
    // The list the page received last.
    Json published() const {
        // Picks the scripts the window ran for MirnRadioDownloads; before any was published this
        // gives a null Json.
        auto scripts = window.scriptsWith("MirnRadioDownloads");
        return scripts.empty() ? Json() : scripts.back()->arguments["jobs"];
    }
    std::shared_ptr<DownloadJob> job(std::size_t index) const {
        // jobs() is in arrival order, oldest first, unlike the page's list. at() throws on a bad
        // index.
        return downloads->jobs().at(index);
    }
    std::vector<std::string> states() const {
        std::vector<std::string> seen;
        for (const auto& each : downloads->jobs())
            seen.push_back(each->state);
        return seen;
    }
    // The open transfer of the current job, answered with an accepted audio response.
    std::shared_ptr<FakeHttpSession::Exchange> accept(const std::string& name = "a.mp3") {
        // Takes the /download exchange the current job opened and answers it with a 200 audio
        // response named through filename*, with a declared length of 1000. When no exchange is
        // open it records a failure and returns the empty pointer.
        auto exchange = session->open("/download");
        EXPECT_TRUE(exchange);
        if (!exchange)
            return exchange;
        session->respond(exchange, HttpResponse{200,
                                                exchange->request.url,
                                                {{"Content-Type", "audio/mpeg"},
                                                 {"Content-Disposition",
                                                  "attachment; filename*=UTF-8''" + name}},
                                                1000});
        return exchange;
    }

    FakeMainQueue queue;
    IdleWindowDelegate delegate;
    FakeWebWindow window{delegate, {}};
    std::shared_ptr<FakeHttpSession> session =
        std::make_shared<FakeHttpSession>(queue, HttpSessionConfiguration{});
    RedirectDecision redirects;
    std::string origin = site;
    fs::path folder;
    std::shared_ptr<DesktopDownloads> downloads;
};

// Songs need a decimal string id of at most 20 digits and one of the levels shown. Records need a
// 24-character hex id, a token like the one shown and a boolean single. Oskel jobs need a
// 32-character hex id and a lowercase 32-character hex account. Any other kind is refused.
TEST_F(DesktopDownloadsQueue, OnlyWellFormedCommandsBecomeJobs) {
    const std::string hex24(24, 'a'), hex32(32, 'b'), token = "abcdefghij_KLMNOPQRS-";
    const std::vector<std::pair<Json, bool>> cases = {
        {{{"kind", "song"}, {"id", "123"}, {"level", "jymaster"}}, true},
        {{{"kind", "playlist"}, {"id", "1"}, {"level", "standard"}}, true},
        {{{"kind", "song"}, {"id", "123"}, {"level", "best"}}, false},
        {{{"kind", "song"}, {"id", "12a"}, {"level", "higher"}}, false},
        {{{"kind", "song"}, {"id", std::string(21, '1')}, {"level", "higher"}}, false},
        {{{"kind", "song"}, {"id", 123}, {"level", "higher"}}, false},
        {{{"kind", "record"}, {"id", hex24}, {"token", token}, {"single", true}}, true},
        {{{"kind", "record"}, {"id", hex24}, {"token", token}}, false},
        {{{"kind", "record"}, {"id", hex24}, {"token", "short"}, {"single", false}}, false},
        {{{"kind", "record"}, {"id", hex32}, {"token", token}, {"single", false}}, false},
        {{{"kind", "oskel"}, {"id", hex32}, {"account", hex32}}, true},
        {{{"kind", "oskel"}, {"id", hex32}}, false},
        {{{"kind", "oskel"}, {"id", hex32}, {"account", "B" + hex32.substr(1)}}, false},
        {{{"kind", "video"}, {"id", "1"}, {"level", "higher"}}, false},
    };
    for (const auto& [fields, accepted] : cases) {
        auto before = downloads->jobs().size();
        Json message = fields;
        message["action"] = "download";
        send(message);
        EXPECT_EQ(downloads->jobs().size(), before + (accepted ? 1 : 0)) << fields;
    }
}

// The page sees newest first, so the record is at index 0. Records get the default title and have
// batch false and empty songId and account. The song's title is cut from 300 to 200 characters,
// each job id is 36 characters, and each entry has 14 fields.
TEST_F(DesktopDownloadsQueue, ThePageSeesNewestFirstWithItsFields) {
    song("1", {{"title", std::string(300, 'x')}, {"batch", true}, {"account", "acc"}});
    send({{"action", "download"},
          {"kind", "record"},
          {"id", std::string(24, 'c')},
          {"token", "abcdefghij_KLMNOPQRS-"},
          {"single", false},
          {"batch", true},
          {"account", "acc"}});
    auto list = published();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["kind"], "record");
    EXPECT_EQ(list[0]["title"], "下载");
    EXPECT_EQ(list[0]["batch"], false) << "batch is for songs only";
    EXPECT_EQ(list[0]["songId"], "");
    EXPECT_EQ(list[0]["account"], "");
    EXPECT_EQ(list[0]["state"], "queued");
    EXPECT_EQ(list[1]["title"], std::string(200, 'x'));
    EXPECT_EQ(list[1]["songId"], "1");
    EXPECT_EQ(list[1]["account"], "acc");
    EXPECT_EQ(list[1]["batch"], true);
    EXPECT_EQ(list[1]["origin"], site);
    EXPECT_EQ(list[1]["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(list[1].size(), 14u);
}

// The 21st song is refused, because at most 20 jobs may be active. A duplicate of an active song
// is refused, but once job 5 is cancelled the same id is accepted, giving 21. On a fresh instance
// holding 200 ended jobs, a new one pushes out the oldest and the total stays at 200.
TEST_F(DesktopDownloadsQueue, TheListKeepsItsLimits) {
    for (int i = 0; i < 21; ++i)
        song(std::to_string(i));
    EXPECT_EQ(downloads->jobs().size(), 20u) << "at most 20 active jobs";
    song("5");
    EXPECT_EQ(downloads->jobs().size(), 20u) << "an active duplicate";
    control(job(5), "cancel");
    song("5");
    EXPECT_EQ(downloads->jobs().size(), 21u) << "an ended duplicate is no obstacle";

    downloads = std::make_shared<DesktopDownloads>(
        window, DownloadsEnvironment{queue, queue, [this] { return origin; },
                                     [this](HttpSessionConfiguration) {
                                         return std::make_unique<SharedSession>(session);
                                     },
                                     [this] { return folder; }});
    for (int i = 0; i < 200; ++i) {
        song(std::to_string(1000 + i));
        control(job(i), "cancel");
    }
    auto oldest = job(0);
    song("1");
    EXPECT_EQ(downloads->jobs().size(), 200u);
    EXPECT_NE(job(0), oldest);
}

// Only the first job prepares, with one request. After the origin changes, a network failure fails
// that job with the connection text and cancels the queued jobs without an error text. Retry is
// refused while the origin differs; once it is restored, the job prepares again and resends,
// making two requests.
TEST_F(DesktopDownloadsQueue, JobsRunOneAtATimeAndNeverOnAnotherSite) {
    song("1", {{"batch", true}});
    song("2", {{"batch", true}});
    song("3", {{"batch", true}});
    EXPECT_EQ(states(), (std::vector<std::string>{"preparing", "queued", "queued"}));
    ASSERT_EQ(session->sent("/download").size(), 1u);
    EXPECT_EQ(session->sent("/download")[0]->request.url,
              site + "/api/drive/netease/song/1/download?level=higher");

    origin = "https://other.example";
    // The open exchange's URL contains /song/1/, so this fails the first job's transfer.
    session->fail(session->open("/song/1/"), httperror::networkConnectionLost);
    queue.runUntilIdle();
    EXPECT_EQ(states(), (std::vector<std::string>{"failed", "cancelled", "cancelled"}));
    EXPECT_EQ(job(0)->error, "下载中断：网络连接已中断。");
    EXPECT_TRUE(job(1)->error.empty());
    control(job(0), "retry");
    EXPECT_EQ(job(0)->state, "failed") << "a job of another site cannot be retried";

    origin = site;
    control(job(0), "retry");
    EXPECT_EQ(states(), (std::vector<std::string>{"preparing", "cancelled", "cancelled"}));
    EXPECT_EQ(session->sent("/song/1/").size(), 2u);
}

// A running job is published every half second, so two publishes in 1 s; once nothing runs, 2 s
// add none.
TEST_F(DesktopDownloadsQueue, ProgressIsPublishedTwiceASecondOnlyWhileAJobRuns) {
    song("1", {{"batch", true}});
    auto before = window.scriptsWith("MirnRadioDownloads").size();
    queue.advance(1s);
    EXPECT_EQ(window.scriptsWith("MirnRadioDownloads").size(), before + 2);
    control(job(0), "cancel");
    queue.runUntilIdle();
    before = window.scriptsWith("MirnRadioDownloads").size();
    queue.advance(2s);
    EXPECT_EQ(window.scriptsWith("MirnRadioDownloads").size(), before);
}

// After accept, the job waits in "choosing": the save chooser opens with the name from the
// disposition, and the window is presented once. Cancelling closes the chooser. In the second job
// the partial file sits in the chosen folder, and the page gets the chosen path. Cancelling then
// goes through "cancelling", and only after the queue runs is the partial removed, leaving the
// folder empty.
TEST_F(DesktopDownloadsQueue,
       CancelWhileChoosingClosesTheChooserAndWhileDownloadingRemovesThePart) {
    song("1");
    accept();
    EXPECT_EQ(job(0)->state, "choosing");
    ASSERT_EQ(window.saveNames, std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(window.presents, 1) << "a hidden window comes forward for the chooser";
    control(job(0), "cancel");
    queue.runUntilIdle();
    EXPECT_EQ(job(0)->state, "cancelled");
    EXPECT_FALSE(window.saveDone) << "the chooser was closed";

    song("2");
    auto exchange = accept("b.mp3");
    window.answerSave((folder / "b.mp3").string());
    ASSERT_TRUE(exchange->file && *exchange->file);
    auto partial = **exchange->file;
    EXPECT_EQ(partial.parent_path(), folder);
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_EQ(job(1)->state, "downloading");
    EXPECT_EQ(published()[0]["path"], (folder / "b.mp3").string());
    // Called without running the queue, so the in-between "cancelling" state can be seen.
    downloads->receive({{"action", "download-control"}, {"id", job(1)->id}, {"control", "cancel"}});
    EXPECT_EQ(job(1)->state, "cancelling");
    queue.runUntilIdle();
    EXPECT_EQ(job(1)->state, "cancelled");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::is_empty(folder));
}

// The completed body moves to its chosen name, or beside it when a file took that name
// meanwhile; nothing is ever replaced.
TEST_F(DesktopDownloadsQueue, ACompletedFileNeverReplacesAnother) {
    // The test writes the body into the partial file itself, then lets another file take a.mp3
    // before completion. received and total then come from the 4 bytes on disk, not from the
    // declared 1000.
    song("1");
    auto exchange = accept();
    window.answerSave((folder / "a.mp3").string());
    auto partial = **exchange->file;
    std::ofstream(partial) << "body";
    std::ofstream(folder / "a.mp3") << "theirs";
    session->complete(exchange, 200, nullptr);
    queue.runUntilIdle();
    EXPECT_EQ(job(0)->state, "completed");
    EXPECT_EQ(job(0)->filename, "a (1).mp3");
    EXPECT_EQ(job(0)->received, 4);
    EXPECT_EQ(job(0)->total, 4);
    std::ifstream theirs(folder / "a.mp3");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}), "theirs");
    EXPECT_FALSE(fs::exists(partial));

    // Retry leaves a completed job as it was, and reveal points at the name actually used.
    control(job(0), "retry");
    EXPECT_EQ(job(0)->state, "completed") << "a completed job is not retried";
    control(job(0), "reveal");
    EXPECT_EQ(window.revealed, std::vector<fs::path>{folder / "a (1).mp3"});
}

// The sixth environment member resolves the proxy. It is asked once, with the request URL, and its
// answer becomes the request's proxy. The Cookie header joins the window's cookies for that same
// URL, in jar order.
TEST_F(DesktopDownloadsQueue, TransfersGoThroughTheSystemsProxyWithTheSitesCookies) {
    std::vector<std::string> asked;
    downloads = std::make_shared<DesktopDownloads>(
        window, DownloadsEnvironment{queue, queue, [this] { return origin; },
                                     [this](HttpSessionConfiguration) {
                                         return std::make_unique<SharedSession>(session);
                                     },
                                     [this] { return folder; },
                                     [&asked](const std::string& url, auto done) {
                                         asked.push_back(url);
                                         done("http://proxy.example:3128");
                                     }});
    window.cookieJar = {{"a", "1", "radio.brackel.example", "/", std::nullopt},
                        {"b", "2", "radio.brackel.example", "/", std::nullopt}};
    song("1");
    auto exchange = session->open("/download");
    ASSERT_TRUE(exchange);
    EXPECT_EQ(asked, std::vector<std::string>{exchange->request.url});
    EXPECT_EQ(exchange->request.proxy, "http://proxy.example:3128");
    EXPECT_EQ(exchange->header("Cookie"), "a=1; b=2");
    EXPECT_EQ(window.cookieQueries, std::vector<std::string>{exchange->request.url})
        << "the cookies the web view would send there";
}

// The redirect rule gives a request only for the same scheme, host and port. Plain http, port 444
// and another host are all refused.
TEST_F(DesktopDownloadsQueue, RedirectsStayOnTheJobsSecureOrigin) {
    song("1", {{"batch", true}});
    ASSERT_TRUE(redirects);
    auto follow = [&](const std::string& url) {
        HttpRequest next;
        next.url = url;
        return redirects(HttpResponse{302}, next).has_value();
    };
    EXPECT_TRUE(follow(site + "/elsewhere"));
    EXPECT_FALSE(follow("http://radio.brackel.example/elsewhere"));
    EXPECT_FALSE(follow("https://radio.brackel.example:444/elsewhere"));
    EXPECT_FALSE(follow("https://evil.example/elsewhere"));
}

TEST_F(DesktopDownloadsQueue, AfterStopNothingIsMadeOrPublished) {
    // After stop, the open chooser is closed. A later command makes no job, and two seconds of
    // timers run no script.
    song("1");
    accept();
    downloads->stop();
    EXPECT_FALSE(window.saveDone);
    auto scripts = window.scripts.size();
    song("2");
    queue.advance(2s);
    EXPECT_EQ(downloads->jobs().size(), 1u);
    EXPECT_EQ(window.scripts.size(), scripts);
}

// Oskel jobs get the 32-character id that the attachment URL in the response cases uses; the other
// kinds get "7".
DownloadJob jobOf(const std::string& kind) {
    DownloadJob job;
    job.kind = kind;
    job.songID = kind == "oskel" ? std::string(32, 'a') : "7";
    job.origin = site;
    return job;
}

HttpResponse responseOf(int status, std::string url, std::vector<HttpHeader> headers) {
    // A length of -1 stands for a response that gave none.
    return HttpResponse{status, std::move(url), std::move(headers), -1};
}

// Only 200 and 206 from the job's own https origin pass, and writing :443 explicitly is refused.
// Songs accept audio or no type but refuse HTML, case and parameters aside. Playlists refuse JSON.
// Records accept flac or octet-stream but not zip. The oskel attachment case passes only at its
// own file path with an attachment disposition.
TEST(DownloadRules, ResponsesAreJudgedBeforeAnythingIsSaved) {
    const std::string attachment = site + "/ws/oskel/files/" + std::string(32, 'a');
    const std::string disposition = "attachment";
    struct Case {
        std::string kind;
        HttpResponse response;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"song", responseOf(200, site + "/x", {{"Content-Type", "audio/mpeg"}}), true},
        {"song", responseOf(200, site + "/x", {}), true},
        {"song", responseOf(200, site + "/x", {{"Content-Type", "text/HTML; charset=x"}}), false},
        {"playlist", responseOf(200, site + "/x", {{"Content-Type", "application/json"}}), false},
        {"song", responseOf(206, site + "/x", {}), true},
        {"song", responseOf(302, site + "/x", {}), false},
        {"song", responseOf(200, "http://radio.brackel.example/x", {}), false},
        {"song", responseOf(200, "https://radio.brackel.example:443/x", {}), false},
        {"song", responseOf(200, "https://evil.example/x", {}), false},
        {"record", responseOf(200, site + "/x", {{"Content-Type", "audio/flac"}}), true},
        {"record", responseOf(200, site + "/x", {{"Content-Type", "application/octet-stream"}}),
         true},
        {"record", responseOf(200, site + "/x", {{"Content-Type", "application/zip"}}), false},
        {"oskel", responseOf(200, attachment, {{"Content-Disposition", disposition}}), true},
        {"oskel", responseOf(200, attachment, {{"Content-Type", "audio/mpeg"}}), false},
        {"oskel", responseOf(200, site + "/ws/oskel/files/other", {{"Content-Disposition", "a"}}),
         false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(downloads::validResponse(each.response, jobOf(each.kind)), each.valid)
            << each.kind << " " << each.response.status << " " << each.response.url;
    // For a song, 401 gives the login-expired text; the playlist case with status 200 gets the
    // generic preparation text.
    EXPECT_EQ(downloads::refusalText(jobOf("song"), 401), "网易云登录已过期，请重新登录后重试。");
    EXPECT_EQ(downloads::refusalText(jobOf("playlist"), 200),
              "文件准备失败，请检查网络或歌曲权限后重试。");
}

// filename* is percent-decoded as UTF-8, and a plain quoted filename is used when it is the form
// given. Path parts are dropped, keeping the last component. Names of only ".." or "/" become
// "<id>.audio". Invalid UTF-8 or a missing header gives "download". Control characters are removed
// and quotes kept. A 300-character name is cut to 235 characters plus its extension.
TEST(DownloadRules, FileNamesComeFromTheExtendedFormAndStayInTheirFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"attachment; filename*=UTF-8''%E6%AD%8C.mp3; size=1", "歌.mp3"},
        {"attachment; filename=\"plain.mp3\"", "plain.mp3"},
        {"attachment; filename*=UTF-8''..", "7.audio"},
        {"attachment; filename*=UTF-8''a%2Fb.flac", "b.flac"},
        {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", "passwd"},
        {"attachment; filename*=UTF-8''%2F", "7.audio"},
        {"attachment; filename*=UTF-8''%FF%FE.mp3", "download"},
        {"attachment; filename*=UTF-8''a%0Ab%09c.mp3", "abc.mp3"},
        {"attachment; filename*=UTF-8''%22q%22.mp3", "\"q\".mp3"},
        {"attachment; filename*=UTF-8''" + std::string(300, 'n') + ".flac",
         std::string(235, 'n') + ".flac"},
        {"", "download"},
    };
    for (const auto& [disposition, expected] : cases) {
        std::vector<HttpHeader> headers;
        if (!disposition.empty())
            headers.push_back({"Content-Disposition", disposition});
        auto response = responseOf(200, site + "/api/drive/netease/song/7/download", headers);
        EXPECT_EQ(downloads::fileName(response, "7"), expected) << disposition;
    }
}

TEST(DownloadRules, FreeNamesCountUpBesideTakenOnes) {
    auto folder = fs::temp_directory_path() / "mirn-free-names";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* taken : {"x.mp3", "x (1).mp3", "plain"})
        std::ofstream(folder / taken) << "";
    fs::create_symlink(folder / "missing", folder / "link.mp3");
    EXPECT_EQ(downloads::freeName(folder / "x.mp3"), folder / "x (2).mp3");
    EXPECT_EQ(downloads::freeName(folder / "plain"), folder / "plain (1)");
    EXPECT_EQ(downloads::freeName(folder / "link.mp3"), folder / "link (1).mp3")
        << "a dangling link is taken too";
    EXPECT_EQ(downloads::freeName(folder / "new.mp3"), folder / "new.mp3");
    fs::remove_all(folder);
}

// At time 1500 for /ws/oskel/files/abc: the leading-dot domain covers the subdomain, and "exact"
// matches on the /ws/ prefix and expires at 2000. "stale" expired at 1000. The other host, the
// /api path and a suffix not on a label boundary are all dropped. The header joins the kept
// cookies in order, and none gives an empty string.
TEST(DownloadRules, TheAttachmentGetsTheCookiesThatCoverIt) {
    const std::vector<WebCookie> cookies = {
        {"session", "1", ".brackel.example", "/", std::nullopt},
        {"exact", "2", "radio.brackel.example", "/ws/", 2000},
        {"stale", "3", "radio.brackel.example", "/", 1000},
        {"elsewhere", "4", "other.example", "/", std::nullopt},
        {"deeper", "5", "radio.brackel.example", "/api", std::nullopt},
        {"suffix", "6", "dio.brackel.example", "/", std::nullopt},
    };
    auto kept =
        downloads::attachmentCookies(cookies, "radio.brackel.example", "/ws/oskel/files/abc", 1500);
    EXPECT_EQ(downloads::cookieHeader(kept), "session=1; exact=2");
    EXPECT_EQ(downloads::cookieHeader({}), "");
}

// A playlist carries its level, and a record asks for a single share or one file within it. The
// attachment goes to its file path with the account, Referer and X-Mirn-Netease headers and a
// 300-second timeout.
TEST(DownloadRules, EachKindAsksForItsOwnPathWithTheSitesHeaders) {
    auto record = jobOf("record");
    record.recordToken = "tok";
    record.recordSingle = true;
    auto attachment = jobOf("oskel");
    attachment.accountID = "acc";
    auto playlist = jobOf("playlist");
    playlist.level = "sky";
    EXPECT_EQ(downloads::request(playlist).url,
              site + "/api/drive/netease/playlist/7/download?level=sky");
    EXPECT_EQ(downloads::request(record).url, site + "/api/drive/share/tok?download=1");
    record.recordSingle = false;
    EXPECT_EQ(downloads::request(record).url, site + "/api/drive/share/tok/file/7?download=1");
    auto request = downloads::request(attachment);
    EXPECT_EQ(request.url, site + "/ws/oskel/files/" + std::string(32, 'a') + "?download=1");
    EXPECT_EQ(findHeader(request.headers, "X-Oskel-Account"), "acc");
    EXPECT_EQ(findHeader(request.headers, "Referer"), site + "/netease.html");
    EXPECT_EQ(findHeader(request.headers, "X-Mirn-Netease"), "1");
    EXPECT_EQ(request.timeout, Seconds(300));
}

} // namespace
} // namespace mirn::testing
