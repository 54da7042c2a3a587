/*
 * Drives the helper edition's exchanges with the site through the fixture's recorded HTTP traffic
 * and manual queue clock. Registration yields a token and a pairing code. Polls carry ?after= the
 * last applied sequence and return commands. State reports go out at a pace set by the edition and
 * playback, and refusals or failures lead to revocation, re-registration or timed retries. Tests
 * answer an exchange, run the queue so its callback lands, then check what was sent next.
 * Parameterized suites cover command ordering, rejected registration replies and report pacing.
 * The last tests cover site selection, redirects, the desktop edition's confirmation gate and the
 * order of steps on exit.
 */
#include "unit/HelperTestFixture.h"

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

// Registration is a POST with no Authorization header and a body listing the four capabilities.
// Before the reply, the menu shows a connecting code line.
TEST_F(HelperTest, RegistersWithCapabilitiesAndShowsThePairingCode) {
    launch();
    auto registration = expectOpen(registerPath);
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->request.url, std::string(build::ipv6SiteOrigin) + registerPath);
    EXPECT_EQ(registration->request.method, "POST");
    EXPECT_EQ(registration->header("X-Mirn-Helper"), "1");
    EXPECT_EQ(registration->header("Content-Type"), "application/json");
    EXPECT_EQ(registration->header("Authorization"), "");
    EXPECT_EQ(registration->body(),
              Json::parse(R"({"capabilities": ["menu-lyrics-v1", "browser-lyrics-v1",
                              "event-clock-v2", "lyric-controls-v1"]})"));
    EXPECT_NE(menuTitles().find("配对码：正在连接…"), std::string::npos);
    EXPECT_EQ(item->iconName, "hifispeaker");
    EXPECT_EQ(item->description, "Brackel音频 Helper");

    // Once registered, the code line is enabled and copies the code.
    registerAs("token-1", "12345678");
    const auto* line = findMenuItem(item->menu, "配对码：");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->title, "配对码：12345678");
    ASSERT_TRUE(line->enabled && line->action);
    line->action(*line);
    EXPECT_EQ(copied, "12345678");

    // The first poll asks for commands after 0 and carries the new token as a Bearer header.
    auto poll = expectOpen(pollPath);
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->request.url, std::string(build::ipv6SiteOrigin) + pollPath + "?after=0");
    EXPECT_EQ(poll->request.method, "GET");
    EXPECT_EQ(poll->header("Authorization"), "Bearer token-1");
    EXPECT_EQ(poll->header("X-Mirn-Helper"), "1");
}

// With no loadable libmpv, the menu says the playback kernel is missing within 250 ms.
TEST_F(HelperTest, MenuSaysWhenThePlaybackKernelIsMissing) {
    libmpvLocations = {"/nonexistent/libmpv.so.2"};
    launch();
    queue.advance(250ms);
    EXPECT_NE(menuTitles().find("尚未安装播放内核"), std::string::npos);
}

// Two polls were sent with no clock advance, so a 200 answer starts the next poll at once. A
// missing paired key counts as false.
TEST_F(HelperTest, PollAnswersStartTheNextPollAtOnceAndSetPaired) {
    launch();
    registerAs("token-1", "12345678");
    answer(pollPath, 200, {{"paired", true}, {"commands", Json::array()}});
    EXPECT_TRUE(helper->paired());
    EXPECT_EQ(http->sent(pollPath).size(), 2u);
    EXPECT_NE(menuTitles().find("已连接 · 本地输出 / 歌词"), std::string::npos);
    answer(pollPath, 200, {{"commands", Json::array()}});
    EXPECT_FALSE(helper->paired()) << "a missing \"paired\" counts as false";
}

struct CommandCase {
    const char* name;
    Json commands;
    std::int64_t sequenceAfter;
    std::string trackAfter;
};

class HelperCommandOrderTest : public HelperTest,
                               public ::testing::WithParamInterface<CommandCase> {};

// pairUpTo(4) leaves the last sequence at 4. Each command is compared with the running highest,
// not the value at poll start: in skipsOlderInBetween, 5 applies, 3 is below 5 and skipped, 6
// applies.
TEST_P(HelperCommandOrderTest, RoutesOnlyCommandsNewerThanTheLastSequence) {
    launch();
    pairUpTo(4);
    ASSERT_EQ(helper->sequence(), 4);
    answer(pollPath, 200, {{"paired", true}, {"commands", GetParam().commands}});
    EXPECT_EQ(helper->sequence(), GetParam().sequenceAfter);
    EXPECT_EQ(helper->engine().track(), GetParam().trackAfter);
    auto next = expectOpen(pollPath);
    ASSERT_TRUE(next);
    // The next poll asks for commands after the highest sequence applied.
    EXPECT_TRUE(next->request.url.ends_with("?after=" + std::to_string(GetParam().sequenceAfter)));
}

// Takes sequence as Json so cases can pass strings and booleans. Only integers are accepted, so
// those cases leave the sequence at 4.
Json load(Json sequence, const std::string& track) {
    return {{"sequence", std::move(sequence)}, {"action", "load"}, {"track", track}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HelperCommandOrderTest,
    ::testing::Values(
        CommandCase{"skipsOlderInBetween", {load(5, "t5"), load(3, "t3"), load(6, "t6")}, 6, "t6"},
        CommandCase{"skipsOlderAtTheEnd", {load(5, "t5"), load(3, "t3")}, 5, "t5"},
        CommandCase{"skipsTheSameSequence", {load(4, "t4")}, 4, ""},
        CommandCase{"skipsMissingSequence", {{{"action", "load"}, {"track", "t"}}}, 4, ""},
        CommandCase{"skipsTextSequence", {load("7", "t7")}, 4, ""},
        CommandCase{"skipsBooleanSequence", {load(true, "tb")}, 4, ""},
        CommandCase{"notAnArrayOfObjects", Json::array({1, 2}), 4, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A 401 revokes with the old token and an empty body, clears token and sequence, and registers
// again. The new token's first poll asks after 0.
TEST_F(HelperTest, Poll401RevokesWithTheOldTokenAndRegistersAgain) {
    launch();
    pairUpTo(2);
    answer(pollPath, 401, {{"error", "配对已失效"}});
    auto revokes = http->sent(revokePath);
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes[0]->header("Authorization"), "Bearer token-1");
    EXPECT_EQ(revokes[0]->body(), Json::object());
    EXPECT_EQ(helper->token(), "");
    EXPECT_EQ(helper->sequence(), 0);
    EXPECT_TRUE(http->open(registerPath));
    registerAs("token-2", "87654321");
    EXPECT_TRUE(expectOpen(pollPath)->request.url.ends_with("?after=0"));
}

TEST_F(HelperTest, TokensRefusedRightAfterRegistrationBackOffUntilTheSiteAcceptsOne) {
    launch();
    // Registration works, every authenticated request is refused: each registration after the
    // first refusal waits 2, 4, 8, 16, then 30 s.
    std::vector<double> waits;
    // The first entry is launch's own registration, and the second is the immediate one after the
    // first 401. From then each wait doubles from 2 s and stops at 30 s, so round 6 waits 30 s
    // instead of 32.
    Uptime last = queue.uptime();
    for (int round = 0; round < 7; ++round) {
        Exchange registration;
        // Steps of 250 ms, up to 100 s, until a registration is open. The measured waits are
        // accurate to one step, hence the 0.26 s tolerance.
        for (int step = 0; step < 400 && !(registration = http->open(registerPath)); ++step)
            queue.advance(250ms);
        ASSERT_TRUE(registration) << "round " << round;
        waits.push_back(Seconds(queue.uptime() - last).count());
        last = queue.uptime();
        http->complete(registration, 200,
                       {{"token", "t" + std::to_string(round)}, {"code", "12345678"}});
        queue.runUntilIdle();
        answer(pollPath, 401, {{"error", "配对已失效"}});
    }
    const double expected[] = {0, 0, 2, 4, 8, 16, 30};
    for (std::size_t i = 0; i < waits.size(); ++i)
        EXPECT_NEAR(waits[i], expected[i], 0.26) << "registration " << i;

    // Once a poll succeeds, the next refusal registers at once again.
    queue.advance(30s);
    registerAs("t-good", "12345678");
    answer(pollPath, 200, {{"paired", false}});
    answer(pollPath, 401, {{"error", "配对已失效"}});
    EXPECT_TRUE(http->open(registerPath));
}

// A poll answered 500 shows its error and retries 2 s later: not by 1.75 s, but by 2.25 s. A
// successful poll clears the error.
TEST_F(HelperTest, PollFailureRetriesAfterTwoSeconds) {
    launch();
    registerAs("token-1", "12345678");
    answer(pollPath, 500, {{"error", "站点维护中"}});
    EXPECT_NE(menuTitles().find("站点维护中"), std::string::npos);
    queue.advance(1750ms);
    EXPECT_FALSE(http->open(pollPath));
    queue.advance(500ms);
    EXPECT_TRUE(http->open(pollPath));
    answer(pollPath, 200, {{"paired", false}});
    EXPECT_EQ(helper->networkError(), "");
}

TEST_F(HelperTest, TransportFailureShowsTheRetryMessage) {
    launch();
    http->fail(expectOpen(registerPath), httperror::cannotConnectToHost);
    queue.runUntilIdle();
    EXPECT_EQ(helper->networkError(), "连接未完成，正在重试。");
}

// An unpaired code is replaced at 240 s. At 239 s there is one registration, and by 240.5 s a
// second, with the old token revoked once.
TEST_F(HelperTest, UnclaimedCodeIsReplacedAfter240Seconds) {
    launch();
    registerAs("token-1", "12345678");
    auto registrations = [&] { return http->sent(registerPath).size(); };
    runReporting(239s);
    EXPECT_EQ(registrations(), 1u);
    runReporting(1500ms);
    EXPECT_EQ(registrations(), 2u);
    auto revokes = http->sent(revokePath);
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes[0]->header("Authorization"), "Bearer token-1");
}

// pairUpTo(0) claims the code, so 300 s pass without a new registration.
TEST_F(HelperTest, ClaimedCodeIsNotRenewed) {
    launch();
    pairUpTo(0);
    runReporting(300s);
    EXPECT_EQ(http->sent(registerPath).size(), 1u);
}

struct FailedRegistration {
    const char* name;
    int status;
    Json body;
};

class HelperRegistrationFailureTest : public HelperTest,
                                      public ::testing::WithParamInterface<FailedRegistration> {};

TEST_P(HelperRegistrationFailureTest, IsRetriedAfter30Seconds) {
    launch();
    answer(registerPath, GetParam().status, GetParam().body);
    EXPECT_EQ(helper->token(), "");
    queue.advance(29500ms);
    EXPECT_EQ(http->sent(registerPath).size(), 1u);
    queue.advance(750ms);
    EXPECT_EQ(http->sent(registerPath).size(), 2u);
}

// Only status 200 counts, 201 included among the refusals. The token must be a non-empty string
// without spaces or line breaks, and 4097 characters is refused. The code must be a string, and
// 4097 digits is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelperRegistrationFailureTest,
    ::testing::Values(
        FailedRegistration{"serverError", 500, Json::object()},
        FailedRegistration{"created", 201, {{"token", "t"}, {"code", "1"}}},
        FailedRegistration{"missingCode", 200, {{"token", "t"}}},
        FailedRegistration{"numericCode", 200, {{"token", "t"}, {"code", 1}}},
        FailedRegistration{"notJson", 200, nullptr},
        FailedRegistration{"hugeToken", 200, {{"token", std::string(4097, 'a')}, {"code", "1"}}},
        FailedRegistration{"tokenWithSpace", 200, {{"token", "a b"}, {"code", "1"}}},
        FailedRegistration{"tokenWithNewline", 200, {{"token", "a\r\nX-Evil: 1"}, {"code", "1"}}},
        FailedRegistration{"emptyToken", 200, {{"token", ""}, {"code", "1"}}},
        FailedRegistration{"hugeCode", 200, {{"token", "t"}, {"code", std::string(4097, '1')}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Clearing the registration bumps the epoch to 1. The answer to the request opened under epoch 0
// is then dropped, and only the registration made after the clear sets a token.
TEST_F(HelperTest, AnswersFromBeforeAClearedRegistrationAreDropped) {
    launch();
    auto firstRegistration = expectOpen(registerPath);
    helper->clearRegistration(false);
    EXPECT_EQ(helper->epoch(), 1);
    helper->registerWithSite();
    http->complete(firstRegistration, 200, {{"token", "stale"}, {"code", "00000000"}});
    queue.runUntilIdle();
    EXPECT_EQ(helper->token(), "");
    registerAs("token-2", "22222222");
    EXPECT_EQ(helper->token(), "token-2");
}

struct PacingCase {
    const char* name;
    bool desktop;
    bool playing;
    std::chrono::milliseconds interval;
};

class HelperPacingTest : public HelperTest, public ::testing::WithParamInterface<PacingCase> {};

// The desktop case first confirms the site, since that edition sends nothing before. The playing
// case loads a track so its reports follow the playing pace.
TEST_P(HelperPacingTest, StateReportsFollowTheInterval) {
    launch(GetParam().desktop);
    if (GetParam().desktop)
        helper->selectDesktopSite(build::ipv6SiteOrigin);
    queue.runUntilIdle();
    registerAs("token-1", "12345678");
    if (GetParam().playing)
        answer(pollPath, 200, {{"paired", true}, {"commands", {load(1, "track-1")}}});
    // One second runs first so the pacing starts settled. Four intervals then give at least three
    // reports, each gap exactly the interval.
    runReporting(1s);
    auto sentAt = runReporting(GetParam().interval * 4);
    ASSERT_GE(sentAt.size(), 3u);
    for (std::size_t i = 1; i < sentAt.size(); ++i)
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(sentAt[i] - sentAt[i - 1]),
                  GetParam().interval);
    auto last = http->sent(statePath).back();
    // The desktop heartbeat is a four-key body and never polls. Helper reports carry the 14
    // snapshot keys plus transportMs, with ack 1 only after the load.
    if (GetParam().desktop) {
        EXPECT_EQ(last->body(),
                  Json::parse(R"({"ack":0,"track":"","status":"idle","paused":true})"));
        EXPECT_TRUE(http->sent(pollPath).empty()) << "the desktop edition never polls";
    } else {
        EXPECT_EQ(last->body().size(), 15u) << "the snapshot's 14 keys and transportMs";
        EXPECT_EQ(last->body()["ack"], GetParam().playing ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperPacingTest,
                         ::testing::Values(PacingCase{"helperIdle", false, false, 10s},
                                           PacingCase{"helperPlaying", false, true, 500ms},
                                           PacingCase{"desktopHeartbeat", true, false, 20s}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new command is reported within one 250 ms tick rather than at the idle 10 s pace, with ack 7.
TEST_F(HelperTest, ANewCommandIsReportedOnTheNextTick) {
    launch();
    registerAs("token-1", "12345678");
    runReporting(2s);
    auto reportsBefore = http->sent(statePath).size();
    answer(pollPath, 200,
           {{"paired", true}, {"commands", {{{"sequence", 7}, {"action", "pause"}}}}});
    queue.advance(250ms);
    auto reports = http->sent(statePath);
    ASSERT_EQ(reports.size(), reportsBefore + 1);
    EXPECT_EQ(reports.back()->body()["ack"], 7);
}

// The report opened at 250 ms and answered 1 s later gives half the round trip, 500 ms. That value
// rides on the next report.
TEST_F(HelperTest, TransportLatencyIsHalfTheRoundTripCapped) {
    launch();
    registerAs("token-1", "12345678");
    queue.advance(250ms);
    auto report = expectOpen(statePath);
    queue.advance(1s);
    http->complete(report, 200, {{"paired", false}});
    queue.runUntilIdle();
    EXPECT_DOUBLE_EQ(helper->stateTransportMs(), 500);

    queue.advance(10s);
    report = expectOpen(statePath);
    EXPECT_DOUBLE_EQ(report->body()["transportMs"].get<double>(), 500);
    // A 10 s round trip would give 5000 ms, but the value stops at 2500.
    queue.advance(10s);
    http->complete(report, 200, {{"paired", false}});
    queue.runUntilIdle();
    EXPECT_DOUBLE_EQ(helper->stateTransportMs(), 2500);
}

// With every state report answered 503, the track survives 39 s and is gone by 41 s.
TEST_F(HelperTest, PlaybackStopsAfterFortySecondsWithoutAnAnswer) {
    launch();
    pairUpTo(0);
    answer(pollPath, 200, {{"paired", true}, {"commands", {load(1, "track-1")}}});
    runReporting(39s, 503);
    EXPECT_EQ(helper->engine().track(), "track-1");
    runReporting(2s, 503);
    EXPECT_EQ(helper->engine().track(), "");
}

// Nothing is sent unpaired or without a track. Once both hold, a press while one is in flight is
// dropped, and after it completes the next one goes.
TEST_F(HelperTest, TransportPressesGoOutOneAtATimeOnlyWhilePairedWithATrack) {
    launch();
    registerAs("token-1", "12345678");
    helper->transport("next");
    EXPECT_TRUE(http->sent("/api/drive/native/transport").empty()) << "not paired, no track";
    answer(pollPath, 200, {{"paired", true}, {"commands", {load(1, "track-1")}}});
    helper->transport("next");
    helper->transport("previous");
    auto presses = http->sent("/api/drive/native/transport");
    ASSERT_EQ(presses.size(), 1u) << "a press while one is in flight is dropped";
    EXPECT_EQ(presses[0]->body(), Json::parse(R"({"track": "track-1", "action": "next"})"));
    EXPECT_EQ(presses[0]->header("Authorization"), "Bearer token-1");
    http->complete(presses[0], 200, Json::object());
    queue.runUntilIdle();
    helper->transport("toggle");
    EXPECT_EQ(http->sent("/api/drive/native/transport").size(), 2u);
}

// Only a redirect to the same scheme, host and port is followed. A different path there is
// allowed, while another port, no port, another scheme or the other site are refused.
TEST_F(HelperTest, RedirectsAreFollowedOnlyWithinTheSelectedOrigin) {
    launch();
    http->complete(expectOpen(registerPath), 500, {});
    queue.runUntilIdle();
    std::string origin = build::ipv6SiteOrigin;
    auto host = Url::parse(origin)->host;
    struct Case {
        std::string url;
        bool followed;
    };
    for (const auto& [url, followed] : std::vector<Case>{
             {origin + "/api/drive/native/register2", true},
             {"https://" + host + ":1985/api/drive/native/register", false},
             {"https://" + host + "/api/drive/native/register", false},
             {"http://" + host + ":1984/api/drive/native/register", false},
             {std::string(build::standardSiteOrigin) + "/x", false},
         }) {
        HttpRequest next;
        next.url = url;
        EXPECT_EQ(http->configuration().redirectDecision({}, next).has_value(), followed) << url;
    }
}

// An unknown stored origin falls back to the IPv6 site. selectSite then switches and registers
// with the standard site.
TEST_F(HelperTest, UnknownStoredSiteFallsBackToTheIPv6Site) {
    defaults.set("siteOrigin", "https://evil.example");
    launch();
    EXPECT_EQ(expectOpen(registerPath)->request.url,
              std::string(build::ipv6SiteOrigin) + registerPath);
    helper->selectSite(build::standardSiteOrigin);
    EXPECT_EQ(expectOpen(registerPath)->request.url,
              std::string(build::standardSiteOrigin) + registerPath);
}

// Before a known site is confirmed, no HTTP client exists and the tick takes no snapshot. An
// unknown origin is ignored; a known one registers and is stored.
TEST_F(HelperTest, DesktopEditionSendsNothingBeforeASiteIsConfirmed) {
    launch(true);
    queue.advance(60s);
    EXPECT_EQ(http, nullptr) << "no request was ever made";
    EXPECT_TRUE(helper->state().empty()) << "the tick took no snapshot";
    helper->selectDesktopSite("https://elsewhere.example");
    queue.advance(1s);
    EXPECT_EQ(http, nullptr);
    helper->selectDesktopSite(build::standardSiteOrigin);
    queue.runUntilIdle();
    EXPECT_TRUE(expectOpen(registerPath));
    EXPECT_EQ(defaults.string("siteOrigin"), build::standardSiteOrigin);
}

// A desktop problem makes the helper run as the helper edition and poll the site. The problem is
// shown once, with a note appended, and quitting then replies now.
TEST_F(HelperTest, DesktopBundleWithoutItsModuleRunsAsTheHelperEditionAndSaysWhyOnce) {
    std::vector<Alert> shown;
    launchWith([&](HelperServices& services) {
        services.desktopProblem =
            "找不到桌面版模块 /opt/x.app/Contents/Frameworks/libMirnDesktop.so。";
        services.runAlert = [&](const Alert& alert) {
            shown.push_back(alert);
            return 0;
        };
    });
    EXPECT_EQ(helper->desktop(), nullptr);
    registerAs("token-1", "12345678");
    queue.advance(1s);
    EXPECT_TRUE(expectOpen(pollPath)) << "the helper edition polls the site";
    queue.advance(60s);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "应用内界面资源缺失，请重新安装完整应用。");
    EXPECT_EQ(shown[0].informative, "找不到桌面版模块 /opt/x.app/Contents/Frameworks/"
                                    "libMirnDesktop.so。现以 Helper 方式运行。");
    EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"好"});
    application.terminate();
    EXPECT_EQ(application.replies, std::vector<TerminateReply>{TerminateReply::now});
}

TEST_F(HelperTest, HelperEditionTerminatesAtOnce) {
    launch();
    application.terminate();
    EXPECT_EQ(application.replies, std::vector<TerminateReply>{TerminateReply::now});
    EXPECT_TRUE(application.terminated);
}

// Each quit replies later, but only one exit sequence runs: one revoke, and the shell is shut
// down. Termination waits for the revoke answer, and the deferred reply is sent once even after 5
// s more.
TEST_F(HelperTest, DesktopExitRevokesOnceAndRepliesOnce) {
    launch(true);
    helper->selectDesktopSite(build::ipv6SiteOrigin);
    registerAs("token-1", "12345678");
    application.terminate();
    application.terminate();
    EXPECT_EQ(application.replies,
              (std::vector<TerminateReply>{TerminateReply::later, TerminateReply::later}));
    queue.runUntilIdle();
    queue.runUntilIdle();
    auto revokes = http->sent(revokePath);
    ASSERT_EQ(revokes.size(), 1u) << "a second quit starts no second exit sequence";
    EXPECT_EQ(revokes[0]->header("Authorization"), "Bearer token-1");
    EXPECT_TRUE(shell->shutDown);
    EXPECT_FALSE(application.terminated);
    http->complete(revokes[0], 200, Json::object());
    queue.runUntilIdle();
    EXPECT_TRUE(application.terminated);
    queue.advance(5s);
    EXPECT_EQ(application.deferredReplies, 1);
}

// Without a revoke answer, exit goes on at 3 s: not at 2.9 s, but by 3.1 s, with one deferred
// reply.
TEST_F(HelperTest, DesktopExitGoesOnAfterThreeSecondsWithoutARevokeAnswer) {
    launch(true);
    helper->selectDesktopSite(build::ipv6SiteOrigin);
    registerAs("token-1", "12345678");
    application.terminate();
    queue.runUntilIdle();
    queue.advance(2900ms);
    EXPECT_FALSE(application.terminated);
    queue.advance(200ms);
    EXPECT_TRUE(application.terminated);
    EXPECT_EQ(application.deferredReplies, 1);
}

} // namespace
} // namespace mirn::testing
