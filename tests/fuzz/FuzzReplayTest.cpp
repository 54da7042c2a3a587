// Every corpus file of every fuzz target, and every crash a fuzzing run kept, replayed as an
// ordinary test.
#include "fuzz/FuzzTargets.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace mirn::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpus, EveryTargetTakesItsWholeCorpus) {
    for (const auto& [name, run] : targets) {
        fs::path folder = fs::path(MIRN_FUZZ_CORPUS_DIR) / name;
        ASSERT_TRUE(fs::is_directory(folder)) << "every target has a seed corpus: " << folder;
        std::size_t replayed = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(run(bytes.data(), bytes.size()), 0);
            ++replayed;
        }
        EXPECT_GT(replayed, 0u) << name;
    }
}

} // namespace
} // namespace mirn::fuzz
