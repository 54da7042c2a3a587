/*
 * Runs the curl-backed HTTP session against a site-double process: each test builds sessions on
 * one GLib main queue, scripts the double's answers, drives the loop until completions arrive,
 * then checks both the result and the requests the double recorded. The tests cover JSON round
 * trips on the IPv4 and IPv6 built-in sites, redirect decisions, cancellation, both kinds of
 * timeout, downloads and file tasks with progress and decisions, transport error codes, session
 * lifetime during and after transfers, proxy choice, and the certificate places OpenSSL reads.
 * Completions are expected on the main queue and exactly once.
 */
#include "BuildSettings.h"
#include "platform/Url.h"
#include "platform/curl/HttpSessionCurl.h"
#include "platform/glib/MainQueueGLib.h"
#include "platform/glib/SystemProxy.h"
#include "support/RunLoop.h"
#include "support/SiteDoubleProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace std::chrono_literals;
using mirn::HttpRequest;
using mirn::HttpResult;
using mirn::Json;
using mirn::testing::runLoopUntil;
namespace httperror = mirn::httperror;

namespace {

const std::string standardSite = mirn::build::standardSiteOrigin;
const std::string ipv6Site = mirn::build::ipv6SiteOrigin;

// Follows a redirect only over HTTPS to the host and port of `origin`.
mirn::RedirectDecision sameOriginOnly(const std::string& origin) {
    // `origin` must parse, since it is dereferenced; it is parsed once and captured by value. A
    // target that fails to parse or differs in scheme, host or port yields nullopt, and the
    // redirect tests show that the task then completes with the redirect response itself.
    return [origin = *mirn::Url::parse(origin)](const mirn::HttpResponse&,
                                                HttpRequest next) -> std::optional<HttpRequest> {
        auto target = mirn::Url::parse(next.url);
        if (target && mirn::isSameSecureOrigin(*target, origin))
            return next;
        return std::nullopt;
    };
}

// Each test gets one main queue and one site double; sessions are built on that queue, so their
// completions run on the loop that `runLoopUntil` drives.
class HttpSessionIntegration : public ::testing::Test {
protected:
    std::unique_ptr<mirn::HttpSessionCurl>
    makeSession(mirn::HttpSessionConfiguration configuration) {
        return std::make_unique<mirn::HttpSessionCurl>(m_queue, std::move(configuration));
    }

    // Runs the request to completion on the main loop; the completion must come exactly once.
    HttpResult fetch(mirn::HttpSession& session, HttpRequest request) {
        // `completions` counts deliveries, so a second call made while the loop runs is caught by
        // the count check below.
        int completions = 0;
        HttpResult result;
        session.dataTask(std::move(request), [&](HttpResult r) {
            // The completion must run on the main queue's thread, not on the transfer worker.
            EXPECT_TRUE(m_queue.isCurrent());
            ++completions;
            result = std::move(r);
        });
        EXPECT_TRUE(runLoopUntil([&] { return completions > 0; }, 15s));
        EXPECT_EQ(completions, 1);
        return result;
    }

    mirn::MainQueueGLib m_queue;
    mirn::testing::SiteDoubleProcess m_site;
};

} // namespace

TEST_F(HttpSessionIntegration, JsonBodyAndHeadersArriveOnBothBuiltInSites) {
    auto session = makeSession({.requestTimeout = 30s, .resourceTimeout = 40s});
    // The script has no origin, only a method and a path, so this one answer serves both sites in
    // the loop.
    m_site.script({{"method", "POST"},
                   {"path", "/api/test/echo"},
                   {"json", {{"ok", true}, {"字", "歌词"}}},
                   {"headers", {{"X-Site-Answer", "yes"}}}});
    for (const auto& origin : {standardSite, ipv6Site}) {
        SCOPED_TRACE(origin);
        HttpRequest request{.url = origin + "/api/test/echo", .method = "POST"};
        request.setHeader("X-Mirn-Helper", "1");
        request.setHeader("Content-Type", "application/json");
        request.body = R"({"capabilities":["menu-lyrics-v1"]})";
        auto result = fetch(*session, request);
        // The message is streamed only when the assertion fails, which is when `error` is set.
        ASSERT_FALSE(result.error) << result.error->message;
        EXPECT_EQ(result.status(), 200);
        EXPECT_EQ(result.response->mimeType(), "application/json");
        // Header lookup ignores case: the double sent X-Site-Answer.
        EXPECT_EQ(result.response->header("x-site-answer"), "yes");
        // Non-ASCII keys and values survive the UTF-8 JSON round trip unchanged.
        EXPECT_EQ(mirn::json::objectFrom(result.body), (Json{{"ok", true}, {"字", "歌词"}}));
    }
    auto seen = m_site.requestsTo("/api/test/echo");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["origin"], "127.0.0.1:443");
    EXPECT_EQ(seen[1]["origin"], "[::1]:1984");
    for (const auto& request : seen) {
        EXPECT_EQ(request["method"], "POST");
        EXPECT_EQ(request["body"], R"({"capabilities":["menu-lyrics-v1"]})");
        EXPECT_EQ(request["headers"]["X-Mirn-Helper"], "1");
        EXPECT_EQ(request["headers"]["Content-Type"], "application/json");
        // The session adds no Cookie header of its own.
        EXPECT_FALSE(request["headers"].contains("Cookie"));
    }
}

TEST_F(HttpSessionIntegration, RedirectLeavingTheSiteIsRefusedAndCompletesWithTheRedirect) {
    auto session = makeSession({.redirectDecision = sameOriginOnly(standardSite)});
    // Each target differs from the allowed origin in exactly one way: port, host or scheme.
    const std::vector<std::string> elsewhere = {
        standardSite + ":1984/api/test/landing",         // same host, another port
        ipv6Site + "/api/test/landing",                  // another host
        "http://radio.brackel.example/api/test/landing", // plain HTTP
    };
    for (const auto& target : elsewhere) {
        SCOPED_TRACE(target);
        // Each target starts from a reset double with a fresh script, so the landing check sees
        // only this round's requests.
        m_site.reset();
        m_site.script({{"path", "/api/test/away"},
                       {"status", 302},
                       {"headers", {{"Location", target}}},
                       {"body", "moved"}});
        // A refused redirect is not an error: the 302 response, its Location and its body come
        // back as the result.
        auto result = fetch(*session, {.url = standardSite + "/api/test/away"});
        ASSERT_FALSE(result.error) << result.error->message;
        EXPECT_EQ(result.status(), 302);
        EXPECT_EQ(result.response->header("Location"), target);
        EXPECT_EQ(result.body, "moved");
        EXPECT_TRUE(m_site.requestsTo("/api/test/landing").empty());
    }
}

TEST_F(HttpSessionIntegration, RedirectTheDecisionAllowsIsFollowed) {
    auto session = makeSession({.redirectDecision = sameOriginOnly(ipv6Site)});
    // The relative Location resolves against the IPv6 origin, so `sameOriginOnly(ipv6Site)` lets
    // it through.
    m_site.script({{"method", "POST"},
                   {"path", "/api/test/moved"},
                   {"status", 303},
                   {"headers", {{"Location", "/api/test/landing?from=moved"}}}});
    m_site.script({{"method", "GET"}, {"path", "/api/test/landing"}, {"json", {{"landed", true}}}});
    HttpRequest request{.url = ipv6Site + "/api/test/moved", .method = "POST", .body = "{}"};
    request.setHeader("Content-Type", "application/json");
    auto result = fetch(*session, request);
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.status(), 200);
    // `response->url` is the URL after the redirect, including its query.
    EXPECT_EQ(result.response->url, ipv6Site + "/api/test/landing?from=moved");
    EXPECT_EQ(mirn::json::objectFrom(result.body), (Json{{"landed", true}}));
    auto landing = m_site.requestsTo("/api/test/landing");
    ASSERT_EQ(landing.size(), 1u);
    EXPECT_EQ(landing[0]["method"], "GET"); // 303 turns a POST into a GET
    EXPECT_EQ(landing[0]["origin"], "[::1]:1984");
}

TEST_F(HttpSessionIntegration, CancelledRequestCompletesOnceWithCancellationAndNeverLater) {
    auto session = makeSession({});
    // The answer is held back 1.5 s, so a cancel at 300 ms lands while the request is in flight.
    m_site.script({{"path", "/api/test/slow"}, {"delayMs", 1500}, {"json", {{"late", true}}}});
    std::vector<HttpResult> completions;
    auto task = session->dataTask({.url = standardSite + "/api/test/slow"},
                                  [&](HttpResult r) { completions.push_back(std::move(r)); });
    bool cancelledWhileRunning = false;
    // The second `cancel()` must cause no second completion, and `completions` must still be empty
    // right after the calls.
    m_queue.postAfter(300ms, [&] {
        task->cancel();
        task->cancel();
        // Completions are delivered on the main queue, never from inside cancel().
        cancelledWhileRunning = completions.empty();
    });
    // Two seconds is enough, because a cancelled task completes soon after 300 ms, well before the
    // 1.5 s answer.
    ASSERT_TRUE(runLoopUntil([&] { return !completions.empty(); }, 2s));
    EXPECT_TRUE(cancelledWhileRunning);
    EXPECT_EQ(m_site.requestsTo("/api/test/slow").size(), 1u) << "the request was in flight";
    // Let the double's late answer come and go.
    bool waited = false;
    // Waiting 2.5 s more passes the double's 1.5 s answer, so any late second completion would
    // show in the count.
    m_queue.postAfter(2500ms, [&] { waited = true; });
    runLoopUntil([&] { return waited; }, 5s);
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_TRUE(completions[0].error);
    EXPECT_EQ(completions[0].error->code, httperror::cancelled);
    // A cancelled task carries an error and no response.
    EXPECT_FALSE(completions[0].response);
}

TEST_F(HttpSessionIntegration, TimeoutsEndStalledAndOverlongTransfers) {
    // Nothing at all for longer than the request timeout.
    m_site.script({{"path", "/api/test/stalled"}, {"delayMs", 4000}, {"body", "late"}});
    // The 500 ms idle timeout is far shorter than the 4 s stall; the resource timeout is set out
    // of the way.
    auto idle = makeSession({.requestTimeout = 500ms, .resourceTimeout = 40s});
    auto started = std::chrono::steady_clock::now();
    auto stalled = fetch(*idle, {.url = standardSite + "/api/test/stalled"});
    ASSERT_TRUE(stalled.error);
    EXPECT_EQ(stalled.error->code, httperror::timedOut);
    // Ending well before 4 s shows that the timeout ended the request, not the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    // Data keeps coming, but the whole transfer takes longer than the resource timeout.
    m_site.script({{"path", "/api/test/trickle"},
                   {"bodyBytes", 40},
                   {"chunkBytes", 2},
                   {"chunkDelayMs", 150}});
    // The trickle sends 40 bytes in 2-byte chunks 150 ms apart, 20 chunks over about 19 × 150 ms ≈
    // 2.85 s. No gap reaches the 2 s idle limit, but the whole transfer passes the 1 s resource
    // limit.
    auto total = makeSession({.requestTimeout = 2s, .resourceTimeout = 1s});
    auto trickle = fetch(*total, {.url = standardSite + "/api/test/trickle"});
    ASSERT_TRUE(trickle.error);
    EXPECT_EQ(trickle.error->code, httperror::timedOut);

    // The shorter per-request timeout wins over the session's.
    auto perRequest =
        fetch(*makeSession({.requestTimeout = 30s}),
              {.url = standardSite + "/api/test/stalled", .timeout = mirn::Seconds(0.5)});
    // The request's 0.5 s timeout beats the session's 30 s against the same 4 s stall.
    ASSERT_TRUE(perRequest.error);
    EXPECT_EQ(perRequest.error->code, httperror::timedOut);
}

TEST_F(HttpSessionIntegration, DownloadTaskWritesAFileAndReportsProgress) {
    constexpr std::int64_t size = 4 * 1024 * 1024;
    m_site.script({{"path", "/downloads/big.bin"},
                   {"bodyBytes", size},
                   {"headers", {{"Content-Type", "application/octet-stream"}}}});
    auto session = makeSession({.requestTimeout = 30s, .resourceTimeout = 600s});
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::optional<HttpResult> done;
    // The size is measured inside the completion, because the file no longer exists once the
    // completion returns.
    std::uintmax_t sizeDuringCompletion = 0;
    session->downloadTask(
        {.url = standardSite + "/downloads/big.bin"},
        [&](std::int64_t written, std::int64_t expected) {
            progress.push_back({written, expected});
        },
        [&](HttpResult result) {
            std::error_code error;
            // The error_code overload does not throw on a missing file; the value it returns then
            // would not equal `size`.
            sizeDuringCompletion = std::filesystem::file_size(result.file, error);
            done = std::move(result);
        });
    ASSERT_TRUE(runLoopUntil([&] { return done.has_value(); }, 30s));
    ASSERT_FALSE(done->error) << done->error->message;
    EXPECT_EQ(done->status(), 200);
    EXPECT_EQ(done->response->expectedContentLength, size);
    EXPECT_EQ(sizeDuringCompletion, static_cast<std::uintmax_t>(size));
    EXPECT_FALSE(std::filesystem::exists(done->file))
        << "the file is gone once the completion returns";
    ASSERT_FALSE(progress.empty());
    // The last progress report has both written and expected equal to the full 4 MiB.
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
    // Each report must have written strictly more bytes than the one before it.
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i].first, progress[i - 1].first);
}

TEST_F(HttpSessionIntegration, TransportFailuresCarryTheirCodes) {
    auto session = makeSession({.requestTimeout = 5s});
    struct Case {
        std::string url;
        int code;
    };
    // Cases: a name that does not resolve, a port nobody listens on at the site, an unreachable
    // loopback port, and a scheme the session does not handle.
    const std::vector<Case> cases = {
        {"https://unknown-host.brackel.example/", httperror::cannotFindHost},
        {standardSite + ":4443/", httperror::cannotConnectToHost},
        {"https://127.0.0.2:1/", httperror::cannotConnectToHost},
        {"ftp://radio.brackel.example/", httperror::unsupportedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = fetch(*session, {.url = c.url});
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code, c.code) << result.error->message;
        // A transport failure has no response, so `status()` is 0.
        EXPECT_EQ(result.status(), 0);
    }
}

TEST_F(HttpSessionIntegration, InvalidateAndCancelEndsEveryRunningTask) {
    auto session = makeSession({});
    m_site.script({{"path", "/api/test/slow"}, {"delayMs", 3000}});
    // `cancelled()` adds 0 or 1 per completion, so 3 means all three completions were
    // cancellations.
    int cancelled = 0;
    for (int i = 0; i < 3; ++i)
        session->dataTask({.url = standardSite + "/api/test/slow"},
                          [&](HttpResult r) { cancelled += r.cancelled(); });
    // This is called right after starting, so all three tasks are still waiting on the 3 s answer.
    session->invalidateAndCancel();
    // The 2 s limit is under the 3 s delay, so only cancellation can finish the tasks in time.
    ASSERT_TRUE(runLoopUntil([&] { return cancelled == 3; }, 2s));
}

// A one-off session kept alive only by its request's completion ends on the main thread once
// the completion has run, redirect refused or not.
TEST_F(HttpSessionIntegration, ACompletionMayHoldTheLastReferenceToItsSession) {
    // The second path redirects off the site, so one round completes after a plain answer and one
    // after a redirect.
    m_site.script({{"path", "/api/test/away"},
                   {"status", 302},
                   {"headers", {{"Location", "https://example.org/"}}}});
    for (const auto* path : {"/api/test/plain", "/api/test/away"}) {
        SCOPED_TRACE(path);
        // The completion captures a copy of `session`, so after `reset()` below that copy is the
        // session's only owner.
        std::shared_ptr<mirn::HttpSession> session = makeSession({});
        int status = -1;
        session->dataTask({.url = standardSite + path}, [&, session](HttpResult r) {
            status = r.status();
            // Posting defers the invalidation until the completion has returned; the posted lambda
            // then holds the last reference and drops it on the main thread.
            m_queue.post([session] { session->invalidateAndCancel(); });
        });
        session.reset();
        ASSERT_TRUE(runLoopUntil([&] { return status != -1; }, 15s));
        // The predicate never holds, so this spins the loop 200 ms, letting the posted
        // invalidation and the session's end happen inside the round.
        runLoopUntil([] { return false; }, 200ms);
    }
}

// A session that goes while its requests are still running ends them without a trace: its
// worker must not touch a request after letting go of it (the sanitizer build reports a request
// freed twice otherwise).
TEST_F(HttpSessionIntegration, ASessionEndedMidTransferReleasesItsRequests) {
    // A 2 s delay keeps every request running when its session ends.
    m_site.script({{"path", "/api/test/slow"}, {"delayMs", 2000}});
    for (int round = 0; round < 3; ++round) {
        // The session goes out of scope at the end of each round while its three requests are
        // still running.
        auto session = makeSession({});
        for (int i = 0; i < 3; ++i)
            session->dataTask({.url = standardSite + "/api/test/slow"}, [](HttpResult) {});
        // 100 ms lets the transfers start before the session is destroyed.
        runLoopUntil([] { return false; }, 100ms);
    }
}

// A file task writes nothing until its decision, however long the decision takes (the idle
// time-out is paused), then writes the whole body to the file it named; an empty body still
// makes its file (or empties the one there); a refusal cancels the task and makes none.
TEST_F(HttpSessionIntegration, FileTasksWaitForTheirDecisionBeforeWritingAnything) {
    // The 1 s idle timeout is shorter than the 1.5 s wait for a decision below, so an idle timer
    // running during that wait would end the task.
    auto session = makeSession({.requestTimeout = 1s, .resourceTimeout = 40s});
    m_site.script({{"path", "/api/test/file"}, {"bodyBytes", 300000}, {"stream", true}});
    m_site.script({{"path", "/api/test/empty"}, {"body", ""}});
    auto folder = std::filesystem::temp_directory_path() / "mirn-file-task";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    struct Outcome {
        std::optional<HttpResult> result;
        mirn::HttpFileDecision decide;
        std::optional<mirn::HttpResponse> response;
    };
    // Starts a file task and waits until its response callback has handed over the decide
    // function; the response seen then is kept for checks.
    auto start = [&](const std::string& path, Outcome& outcome) {
        session->fileTask(
            HttpRequest{.url = standardSite + path},
            [&outcome](const mirn::HttpResponse& response, mirn::HttpFileDecision decide) {
                outcome.response = response;
                outcome.decide = std::move(decide);
            },
            {}, [&outcome](HttpResult result) { outcome.result = std::move(result); });
        EXPECT_TRUE(runLoopUntil([&] { return outcome.decide != nullptr; }, 15s));
    };

    Outcome whole;
    start("/api/test/file", whole);
    EXPECT_EQ(whole.response->expectedContentLength, 300000);
    // The predicate never holds, so this waits 1.5 s, past the 1 s idle timeout; no result means
    // the timer was paused while the decision was pending.
    runLoopUntil([] { return false; }, 1500ms);
    EXPECT_FALSE(whole.result) << "waiting for the decision is not idleness";
    // A file that is there already is written from its start, with nothing of its own left.
    std::ofstream(folder / "whole") << std::string(400000, 'o');
    // The 400000-byte file already there is longer than the 300000-byte body, so the size check
    // below shows that the file was truncated and written from its start.
    whole.decide(folder / "whole");
    ASSERT_TRUE(runLoopUntil([&] { return whole.result.has_value(); }, 15s));
    ASSERT_FALSE(whole.result->error) << whole.result->error->message;
    EXPECT_EQ(whole.result->file, folder / "whole");
    EXPECT_EQ(std::filesystem::file_size(folder / "whole"), 300000u);

    Outcome empty;
    start("/api/test/empty", empty);
    // "old" is written before the decision, so a size of 0 afterwards shows that the empty body
    // emptied the file.
    std::ofstream(folder / "empty") << "old";
    empty.decide(folder / "empty");
    ASSERT_TRUE(runLoopUntil([&] { return empty.result.has_value(); }, 15s));
    EXPECT_FALSE(empty.result->error);
    EXPECT_EQ(std::filesystem::file_size(folder / "empty"), 0u);

    Outcome refused;
    start("/api/test/file", refused);
    // Deciding nullopt refuses the body.
    refused.decide(std::nullopt);
    ASSERT_TRUE(runLoopUntil([&] { return refused.result.has_value(); }, 15s));
    EXPECT_TRUE(refused.result->cancelled());
    EXPECT_TRUE(refused.result->file.empty());
    // Only "whole" and "empty" are in the folder, so the refused task made no file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
    std::filesystem::remove_all(folder);
}

// A request's own proxy wins over the environment's; "" connects directly. The desktop's proxy
// lookup follows the proxy variables here (no desktop settings in the hermetic environment).
TEST_F(HttpSessionIntegration, RequestsUseTheProxyTheSystemNames) {
    auto session = makeSession({.requestTimeout = 10s, .resourceTimeout = 10s});
    m_site.script({{"path", "/api/test/proxied"}, {"body", "ok"}});
    // The dead proxy is a loopback address that the test expects to refuse connections, failing
    // with `cannotConnectToHost`.
    const std::string deadProxy = "http://127.0.0.1:9";
    HttpRequest viaProxy{.url = standardSite + "/api/test/proxied"};
    viaProxy.proxy = deadProxy;
    auto failed = fetch(*session, viaProxy);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, httperror::cannotConnectToHost);

    // With `https_proxy` pointing at the dead proxy, this request can succeed only because its own
    // empty proxy means a direct connection.
    setenv("https_proxy", deadProxy.c_str(), 1);
    HttpRequest direct{.url = standardSite + "/api/test/proxied"};
    direct.proxy = "";
    EXPECT_EQ(fetch(*session, direct).body, "ok");

    // The outer optional records that the callback ran; the inner one holds the proxy it reported.
    std::optional<std::optional<std::string>> looked;
    mirn::lookupSystemProxy(standardSite + "/x",
                            [&](std::optional<std::string> proxy) { looked = std::move(proxy); });
    ASSERT_TRUE(runLoopUntil([&] { return looked.has_value(); }, 10s));
    // The lookup follows `https_proxy` here.
    EXPECT_EQ(*looked, deadProxy);
    // With the site's host in `no_proxy`, the lookup answers "", which means connect directly.
    setenv("no_proxy", "radio.brackel.example", 1);
    looked.reset();
    mirn::lookupSystemProxy(standardSite + "/x",
                            [&](std::optional<std::string> proxy) { looked = std::move(proxy); });
    ASSERT_TRUE(runLoopUntil([&] { return looked.has_value(); }, 10s));
    EXPECT_EQ(*looked, "");
    // The proxy variables are cleared so later tests in the process connect normally.
    unsetenv("https_proxy");
    unsetenv("no_proxy");
}

namespace {

// The subject hash OpenSSL names a certificate's file by in a hashed directory.
std::string hashedName(const std::filesystem::path& certificate) {
    // The `unique_ptr` closes the file on every return path and never calls `fclose` when `fopen`
    // failed.
    std::unique_ptr<FILE, decltype(&std::fclose)> input(std::fopen(certificate.c_str(), "r"),
                                                        std::fclose);
    X509* read = input ? PEM_read_X509(input.get(), nullptr, nullptr, nullptr) : nullptr;
    // 16 bytes hold eight hex digits, ".0" and the terminator; `name` stays empty if the
    // certificate cannot be read.
    char name[16] = "";
    if (read)
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(read));
    // `X509_free` is also reached when reading failed and `read` is null.
    X509_free(read);
    return name;
}

} // namespace

// The test's authority is trusted wherever OpenSSL programs find one: the system store's bundle
// (here without the hashed directory's copy), or the file and the directory SSL_CERT_FILE and
// SSL_CERT_DIR name in its place; named places without it leave the site untrusted.
TEST_F(HttpSessionIntegration, AnAuthorityIsTrustedWhereverOpenSslProgramsFindIt) {
    namespace fs = std::filesystem;
    // The authority comes from the test environment's MIRN_TEST_CA.
    fs::path authority = std::getenv("MIRN_TEST_CA");
    // Layout: bundle.pem holds the authority, empty.pem is an empty file, hashed/ links the
    // authority under its hash name, and empty/ is an empty directory.
    fs::path places = fs::temp_directory_path() / "mirn-trust-places";
    fs::remove_all(places);
    fs::create_directories(places / "hashed");
    fs::create_directories(places / "empty");
    fs::copy_file(authority, places / "bundle.pem");
    std::ofstream(places / "empty.pem").close();
    fs::create_symlink(authority, places / "hashed" / hashedName(authority));
    // A request to the standard site succeeds only if its certificate chains to a trusted
    // authority; any error counts as untrusted.
    auto trusted = [&] {
        auto session = makeSession({.requestTimeout = 10s, .resourceTimeout = 10s});
        auto result =
            fetch(*session, HttpRequest{.url = standardSite + "/api/drive/netease/session"});
        return !result.error;
    };
    struct Case {
        const char* name;
        fs::path file, directory;
        bool trusted;
    };
    for (const auto& each : std::vector<Case>{
             {"SSL_CERT_FILE", places / "bundle.pem", places / "empty", true},
             {"SSL_CERT_DIR", places / "empty.pem", places / "hashed", true},
             {"neither holds it", places / "empty.pem", places / "empty", false},
         }) {
        ::setenv("SSL_CERT_FILE", each.file.c_str(), 1);
        ::setenv("SSL_CERT_DIR", each.directory.c_str(), 1);
        // Each case sets both variables, so the place that holds the authority decides the
        // outcome: a file, a directory, or neither.
        EXPECT_EQ(trusted(), each.trusted) << each.name;
    }
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");

    // The run's own copy of the system store: its hashed directory loses the authority for a while.
    fs::path systemLink = fs::path("/etc/ssl/certs") / hashedName(authority);
    // The run's system store must have the authority's hashed link; it is renamed away only for
    // the one request below.
    ASSERT_TRUE(fs::exists(systemLink));
    auto hidden = systemLink.string() + ".hidden";
    // The link is renamed back right after the check, and EXPECT does not stop the test, so the
    // store is restored whichever way the check ends.
    fs::rename(systemLink, hidden);
    EXPECT_TRUE(trusted()) << "found in the system bundle alone";
    fs::rename(hidden, systemLink);
    fs::remove_all(places);
}
