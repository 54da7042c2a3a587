#include "edition/DesktopModuleLoader.h"

#include "fakes/FakeMainQueue.h"
#include "fakes/MemoryDefaults.h"

#include <fstream>
#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

namespace fs = std::filesystem;

class NoClient final : public DesktopShellClient {
public:
    std::string origin() override { return ""; }
    Credentials credentials() override { return {"", false}; }
    void repair() override {}
    void selectSite(const std::string&) override {}
    Json readSettings() override { return Json::object(); }
    void settingsAction(const std::string&) override {}
    Json audioRequest(const std::string&, const Json&) override { return Json::object(); }
    void audioDisconnected() override {}
    void authorizationReady() override {}
};

TEST(DesktopModuleLoader, RefusesWhatIsNotThisBuildsModuleAndSaysWhy) {
    fs::path notALibrary = fs::temp_directory_path() / "mirn-not-a-module.so";
    std::ofstream(notALibrary) << "plain text";
    struct Case {
        fs::path file;
        std::string problemStart;
    };
    const Case cases[] = {
        {"/nonexistent/libMirnDesktop.so", "找不到桌面版模块 /nonexistent/libMirnDesktop.so"},
        {notALibrary, "桌面版模块无法载入："},
        {MIRN_PARTIAL_MPV_PATH,
         "桌面版模块 " + std::string(MIRN_PARTIAL_MPV_PATH) + " 缺少入口 mirn_desktop_module"},
        {MIRN_FOREIGN_MODULE_PATH, "桌面版模块 " + std::string(MIRN_FOREIGN_MODULE_PATH) +
                                       " 来自另一个构建（0.0.1 other-compiler default）"},
    };
    for (const auto& [file, problemStart] : cases) {
        auto module = DesktopModule::load(file);
        EXPECT_EQ(module.entry, nullptr) << file;
        EXPECT_EQ(module.problem.rfind(problemStart, 0), 0u) << module.problem;
    }
    fs::remove(notALibrary);
}

TEST(DesktopModuleLoader, TheBuiltModuleMakesAShellForItsClient) {
    auto module = DesktopModule::load(MIRN_DESKTOP_MODULE_PATH);
    ASSERT_NE(module.entry, nullptr) << module.problem;
    EXPECT_TRUE(module.problem.empty());
    FakeMainQueue queue;
    MemoryDefaults defaults;
    auto makeShell = module.factory({queue, queue, defaults});
    auto client = std::make_shared<NoClient>();
    auto shell = makeShell(client);
    ASSERT_TRUE(shell);
    int continued = 0;
    shell->savePlaybackBeforeExit([&] { ++continued; });
    EXPECT_EQ(continued, 1);
    shell.reset();
    EXPECT_EQ(client.use_count(), 1) << "the shell lets go of its client";
}

} // namespace
} // namespace mirn::testing
