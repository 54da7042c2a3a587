// The real helper edition against a site that lies: deep JSON, huge bodies, absurd tokens and a
// storm of refusals. The helper stays up, keeps its memory and recovers once the site is sane.
#include "support/HelperProcess.h"
#include "support/SiteDoubleProcess.h"

#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

const std::string helperBundle = "Brackel音频 Helper.app";
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif
const char* const pollPath = "/api/drive/native/poll";
const char* const registerPath = "/api/drive/native/register";

class HostileSiteTest : public ::testing::Test {
protected:
    void SetUp() override { site.control("POST", "native/settings", R"({"pollHoldMs": 300})"); }

    std::string liveCode(std::chrono::milliseconds limit = 10s) {
        std::string code;
        eventually(
            [&] {
                for (const auto& registration : site.control("GET", "native/registrations"))
                    if (!registration["revoked"].get<bool>())
                        code = registration["code"].get<std::string>();
                return !code.empty();
            },
            limit);
        return code;
    }

    // Claims a live code and queues a command; answers once the helper reported taking it. A
    // registration can be given up while this runs (its token was refused just before); then the
    // next one is tried, until `limit`.
    bool takesCommand(std::int64_t sequence, std::chrono::milliseconds limit = 15s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto code = liveCode(limit);
            if (code.empty())
                return false;
            site.control("POST", "native/claim", Json{{"code", code}}.dump());
            site.control(
                "POST", "native/commands",
                Json{{"code", code}, {"commands", {{{"sequence", sequence}, {"action", "pause"}}}}}
                    .dump());
            if (eventually([&] { return acknowledged(code, sequence); }, 5s))
                return true;
        }
        return false;
    }

    bool acknowledged(const std::string& code, std::int64_t sequence) {
        for (const auto& registration : site.control("GET", "native/registrations"))
            if (registration["code"] == code && registration["lastState"].is_object() &&
                registration["lastState"].value("ack", -1) == sequence)
                return true;
        return false;
    }

    std::size_t requestsTo(const char* path) { return site.requestsTo(path).size(); }

    // Waits until `count` more polls than `before` went out, so scripted answers were taken.
    bool pollsPass(std::size_t before, std::size_t count,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return eventually([&] { return requestsTo(pollPath) >= before + count; }, limit);
    }

    SiteDoubleProcess site;
};

TEST_F(HostileSiteTest, DeeplyNestedCommandIsAMalformedReply) {
    HelperProcess helper(helperBundle);
    ASSERT_TRUE(takesCommand(1));
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string body = R"({"paired":true,"commands":[{"sequence":2,"action":"lyrics","track":"t",)"
                       R"("lines":)" +
                       deep + "}]}";
    auto before = requestsTo(pollPath);
    site.script({{"path", pollPath}, {"body", body}, {"times", 2}});
    ASSERT_TRUE(pollsPass(before, 3));
    EXPECT_TRUE(helper.running());
    EXPECT_TRUE(takesCommand(3)) << "it goes on taking commands";
}

TEST_F(HostileSiteTest, HugeBodiesAreCutOffAndTheirMemoryReturns) {
    HelperProcess helper(helperBundle);
    ASSERT_TRUE(takesCommand(1));
    long idle = helper.privateMemoryKb();
    auto before = requestsTo(pollPath);
    site.script({{"path", pollPath}, {"bodyBytes", 50'000'000}, {"times", 4}});
    // The double takes seconds to make and send each huge answer: with the retry delay, five
    // seconds a poll or more on a busy machine.
    ASSERT_TRUE(pollsPass(before, 5, std::chrono::seconds(60)));
    EXPECT_TRUE(helper.running());
    ASSERT_TRUE(takesCommand(2)) << "it recovers as soon as the site is sane";
    long after = helper.privateMemoryKb();
    // AddressSanitizer keeps freed memory in quarantine, so memory is judged in the plain build.
    if (!sanitizedBuild) {
        EXPECT_LT(after - idle, 5 * 1024) << "idle " << idle << " KiB, after " << after << " KiB";
    }
}

TEST_F(HostileSiteTest, AHugeTokenIsAFailedRegistrationRetriedLater) {
    site.script({{"path", registerPath},
                 {"json", {{"token", std::string(1'000'000, 'a')}, {"code", "12345678"}}},
                 {"times", 1}});
    HelperProcess helper(helperBundle);
    ASSERT_TRUE(eventually([&] { return requestsTo(registerPath) >= 2; }, 40s));
    auto registers = site.requestsTo(registerPath);
    EXPECT_GE(registers[1]["time"].get<double>() - registers[0]["time"].get<double>(), 29.0)
        << "the 30-second retry of a failed registration";
    for (const auto& poll : site.requestsTo(pollPath))
        EXPECT_GT(poll["time"].get<double>(), registers[1]["time"].get<double>())
            << "nothing was sent with the absurd token";
    EXPECT_TRUE(takesCommand(1));
}

TEST_F(HostileSiteTest, RefusedTokensBackOffAndTheHelperRecovers) {
    const Json refused = {{"status", 401}, {"json", {{"error", "配对已失效"}}}, {"times", 1000}};
    Json poll = refused, report = refused;
    poll["path"] = pollPath;
    report["path"] = "/api/drive/native/state";
    site.script(poll);
    site.script(report);
    HelperProcess helper(helperBundle);
    ASSERT_TRUE(eventually([&] { return requestsTo(registerPath) >= 5; }, 30s));
    auto registers = site.requestsTo(registerPath);
    const double backoff[] = {2, 4, 8};
    for (std::size_t i = 2; i < 5; ++i)
        EXPECT_GE(registers[i]["time"].get<double>() - registers[i - 1]["time"].get<double>(),
                  backoff[i - 2] - 0.3)
            << "registration " << i;
    site.control("DELETE", "script");
    EXPECT_TRUE(takesCommand(1, 40s)) << "a sane site pairs again";
    EXPECT_TRUE(helper.running());
}

} // namespace
} // namespace mirn::testing
