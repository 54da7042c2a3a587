/*
 * Table test of RunMode::from, which reads the whole argument vector and skips the first element,
 * so a lone "--self-test" still gives the application. --radio-apply-update takes exactly one
 * following path and --self-test-updates exactly two; any other count falls back to the
 * application. A later self-test option replaces an earlier mode, and when several self-test
 * options appear the last one becomes the option.
 */
#include "app/RunMode.h"

#include <gtest/gtest.h>

namespace mirn {
namespace {

// One row: the arguments, and the kind, option and files that RunMode::from must give for them;
// the option stays empty for application and applyUpdate.
struct RunModeCase {
    std::vector<std::string> arguments;
    RunMode::Kind kind;
    std::string option;
    std::vector<std::string> files;
};

TEST(RunModeTest, PicksTheModeFromTheArguments) {
    using Kind = RunMode::Kind;
    // When the only argument after --radio-apply-update is a self-test option, it is taken as the
    // plan's path. With one more argument, the self-test option wins instead.
    const std::vector<RunModeCase> cases{
        {{"helper"}, Kind::application, "", {}},
        {{"helper", "--radio-apply-update", "/p/plan.json"},
         Kind::applyUpdate,
         "",
         {"/p/plan.json"}},
        {{"helper", "--radio-apply-update"}, Kind::application, "", {}},
        {{"helper", "--radio-apply-update", "a", "b"}, Kind::application, "", {}},
        {{"helper", "--self-test-updates", "m.json", "p.zip"},
         Kind::updateSelfTest,
         "--self-test-updates",
         {"m.json", "p.zip"}},
        {{"helper", "--self-test-updates", "m.json"}, Kind::application, "", {}},
        {{"helper", "--self-test"}, Kind::selfTest, "--self-test", {}},
        {{"helper", "--self-test", "--self-test-menu-lyrics"},
         Kind::selfTest,
         "--self-test-menu-lyrics",
         {}},
        {{"helper", "--self-test-cache-options", "--self-test-local-audio"},
         Kind::selfTest,
         "--self-test-local-audio",
         {}},
        {{"helper", "--radio-apply-update", "--self-test-launch-links"},
         Kind::applyUpdate,
         "",
         {"--self-test-launch-links"}},
        {{"helper", "--radio-apply-update", "p", "--self-test-launch-links"},
         Kind::selfTest,
         "--self-test-launch-links",
         {}},
        {{"helper", "--self-test-updates", "a", "b", "--self-test"},
         Kind::selfTest,
         "--self-test",
         {}},
        {{"--self-test"}, Kind::application, "", {}},
    };
    for (const auto& c : cases) {
        auto mode = RunMode::from(c.arguments);
        // Joins the arguments so that a failing row shows which vector it came from.
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += argument + " ";
        EXPECT_EQ(mode.kind, c.kind) << shown;
        EXPECT_EQ(mode.option, c.option) << shown;
        EXPECT_EQ(mode.files, c.files) << shown;
    }
}

} // namespace
} // namespace mirn
