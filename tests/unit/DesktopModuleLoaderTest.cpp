/*
 * Checks that DesktopModule::load refuses any file that is not this build's desktop module,
 * leaving entry null and setting a problem message that says why. It also checks that the module
 * built with the tests loads with a non-null create entry. Each refusal case pairs a path with the
 * expected start of the problem text, so detail after that start is not compared.
 */
#include "edition/DesktopModuleLoader.h"

#include "fakes/FakeMainQueue.h"
#include "fakes/MemoryDefaults.h"

#include <fstream>
#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

namespace fs = std::filesystem;

TEST(DesktopModuleLoader, RefusesWhatIsNotThisBuildsModuleAndSaysWhy) {
    // The file exists but is plain text, so its expected problem is the load failure rather than
    // the not-found message of the first case.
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
        // rfind with start position 0 can only match at the very beginning, so a result of 0 means
        // the problem begins with the expected text.
        EXPECT_EQ(module.problem.rfind(problemStart, 0), 0u) << module.problem;
    }
    // EXPECT rather than ASSERT keeps the loop going to the end, so the temporary file is removed
    // even when a case fails.
    fs::remove(notALibrary);
}

// Making a shell needs a display; the web shell's integration tests load the module for that.
TEST(DesktopModuleLoader, TheBuiltModuleLoadsWithItsEntry) {
    auto module = DesktopModule::load(MIRN_DESKTOP_MODULE_PATH);
    // ASSERT ends the test here on failure, before entry is dereferenced below, and prints the
    // loader's problem text.
    ASSERT_NE(module.entry, nullptr) << module.problem;
    EXPECT_TRUE(module.problem.empty());
    EXPECT_NE(module.entry->create, nullptr);
}

} // namespace
} // namespace mirn::testing
