/*
 * Tests how Helper handles opened URLs. launchOrigin accepts only a launch link naming one of the
 * two built-in site origins. applicationOpenUrls keeps a link that arrives before launch, switches
 * site directly when nothing is paired, and asks through an alert before leaving a pairing. It
 * also holds at most 100 audio files for the desktop window. The HelperTest fixture supplies the
 * queue, defaults, menu item and HTTP recorder that the assertions read.
 */
#include "unit/HelperTestFixture.h"

namespace mirn::testing {
namespace {

const std::string standard = build::standardSiteOrigin;
const std::string ipv6 = build::ipv6SiteOrigin;

TEST(LaunchOriginTest, AcceptsOnlyTheExactLaunchForm) {
    struct Case {
        std::string url;
        std::optional<std::string> origin;
    };
    std::string encoded = "brackel-audio://launch?site=https%3A%2F%2F" + standard.substr(8);
    // Scheme and host match without regard to case, and a bare / path is allowed. Refused are
    // extra, repeated, miscased or empty parameters, another origin, host, path, scheme, user,
    // port or fragment, and a trailing slash on the site value.
    for (const auto& c : std::vector<Case>{
             {"brackel-audio://launch?site=" + standard, standard},
             {"brackel-audio://launch?site=" + ipv6, ipv6},
             {"BRACKEL-AUDIO://Launch?site=" + ipv6, ipv6},
             {"brackel-audio://launch/?site=" + ipv6, ipv6},
             {encoded, standard},
             {"brackel-audio://launch", std::nullopt},
             {"brackel-audio://launch?site=https://evil.example", std::nullopt},
             {"brackel-audio://launch?site=" + ipv6 + "&command=play", std::nullopt},
             {"brackel-audio://launch?site=" + ipv6 + "&site=" + ipv6, std::nullopt},
             {"brackel-audio://play?site=" + ipv6, std::nullopt},
             {"brackel-audio://launch/run?site=" + ipv6, std::nullopt},
             {"brackel-audio://launch?site=" + ipv6 + "#x", std::nullopt},
             {"https://launch?site=" + ipv6, std::nullopt},
             {"brackel-audio://user@launch?site=" + ipv6, std::nullopt},
             {"brackel-audio://launch:80?site=" + ipv6, std::nullopt},
             {"brackel-audio://launch?Site=" + ipv6, std::nullopt},
             {"brackel-audio://launch?site", std::nullopt},
             {"brackel-audio://launch?site=" + ipv6 + "/", std::nullopt},
         })
        EXPECT_EQ(Helper::launchOrigin(c.url), c.origin) << c.url;
}

// A link before applicationDidFinishLaunching is only held as pendingLaunchOrigin; launching
// stores it as siteOrigin, opens the menu once and registers against that site.
TEST_F(HelperTest, ALinkBeforeStartUpIsKeptAndOpensTheMenu) {
    helper = Helper::create(fakeServices());
    helper->applicationOpenUrls({"brackel-audio://launch?site=" + standard});
    EXPECT_EQ(helper->pendingLaunchOrigin(), standard);
    helper->applicationDidFinishLaunching();
    queue.runUntilIdle();
    EXPECT_EQ(defaults.string("siteOrigin"), standard);
    EXPECT_EQ(item->openCount, 1);
    EXPECT_TRUE(expectOpen(registerPath)->request.url.starts_with(standard));
}

TEST_F(HelperTest, ALinkSwitchesSitesWithoutAskingWhenNothingIsPaired) {
    launch();
    registerAs("token-1", "12345678");
    // ipv6 is the current site here, so the link only opens the menu and revokes nothing.
    helper->applicationOpenUrls({"brackel-audio://launch?site=" + ipv6});
    queue.runUntilIdle();
    EXPECT_EQ(item->openCount, 1) << "the same site only opens the menu";
    EXPECT_TRUE(http->sent(revokePath).empty());

    // Non-launch URLs are skipped and only the first launch link applies: switching revokes the
    // old registration once and registers on the new site.
    helper->applicationOpenUrls({"https://example.com", "brackel-audio://launch?site=" + standard,
                                 "brackel-audio://launch?site=" + ipv6});
    queue.runUntilIdle();
    EXPECT_EQ(defaults.string("siteOrigin"), standard) << "the first valid link wins";
    EXPECT_EQ(http->sent(revokePath).size(), 1u);
    EXPECT_TRUE(expectOpen(registerPath)->request.url.starts_with(standard));
    EXPECT_EQ(item->openCount, 2);
}

TEST_F(HelperTest, ALinkAsksBeforeLeavingAPairingAndCancellingChangesNothing) {
    std::vector<Alert> asked;
    int answer = 1;
    // runAlert returns the index of the chosen button: 1 is cancel and 0 is switch.
    launchWith([&](HelperServices& services) {
        services.runAlert = [&](const Alert& alert) {
            asked.push_back(alert);
            return answer;
        };
    });
    pairUpTo(1);
    helper->applicationOpenUrls({"brackel-audio://launch?site=" + standard});
    queue.runUntilIdle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "切换 Helper 连接站点？");
    EXPECT_EQ(asked[0].informative, "网页请求连接到 " + standard +
                                        "。切换会停止当前播放并解除原配对；取消则保持当前连接。");
    EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"切换站点", "取消"}));
    EXPECT_TRUE(helper->paired());
    // Cancelling keeps the pairing, stores no site and opens no menu.
    EXPECT_FALSE(defaults.string("siteOrigin"));
    EXPECT_EQ(item->openCount, 0);

    answer = 0;
    helper->applicationOpenUrls({"brackel-audio://launch?site=" + standard});
    queue.runUntilIdle();
    EXPECT_EQ(defaults.string("siteOrigin"), standard);
    EXPECT_FALSE(helper->paired());
}

TEST_F(HelperTest, FilesWaitForTheDesktopWindowUpToAHundred) {
    auto services = fakeServices();
    useDesktopShell(services);
    helper = Helper::create(std::move(services));
    std::vector<std::string> files;
    // 150 file URLs arrive before the desktop window exists, and only 100 are held.
    for (int i = 0; i < 150; ++i)
        files.push_back("file:///music/song%20" + std::to_string(i) + ".flac");
    helper->applicationOpenUrls(files);
    EXPECT_EQ(helper->pendingAudioFiles(), 100u);
}

} // namespace
} // namespace mirn::testing
