/*
 * Tests DefaultsFile, a key-value store kept as a JSON file. Every value kind survives a reload,
 * typed reads refuse other kinds, removal reaches the disk, an unreadable file is moved aside to
 * ".corrupt", and a writer killed mid-write still leaves a whole file. The standard and private
 * suite locations come from XDG_CONFIG_HOME and TMPDIR. Each test gets a fresh mkdtemp directory,
 * deleted in TearDown.
 */
#include "platform/posix/DefaultsFile.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using mirn::DefaultsFile;
using mirn::DefaultsValue;

namespace {
class DefaultsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mirn-defaults-test.XXXXXX";
        m_dir = ::mkdtemp(pattern);
        // This is the name the standard store would use, so the test of the config-home location
        // can compare against m_file.
        m_file = m_dir / "brackel.MirnAudioHelper.json";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Reads the whole file byte for byte; a missing file gives an empty string.
    std::string readFile() const {
        std::ifstream in(m_file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
    fs::path m_file;
};

struct KindCase {
    const char* key;
    DefaultsValue value;
};
} // namespace

// The integer 3 and the reals 30.0 and 25.5 have to keep their kinds. The data value holds bytes 0
// and 255, which are not text. The block ends the first store before a second one reads the file
// again.
TEST_F(DefaultsFileTest, EveryKindSurvivesAReloadAsItself) {
    const std::vector<KindCase> cases = {
        {"menuLyricsEnabled", false},
        {"floatingLyricsLines", std::int64_t{3}},
        {"floatingLyricsFontSize", 30.0},
        {"radioGlassTransparency", 25.5},
        {"siteOrigin", std::string("https://radio.brackel.example")},
        {"empty", std::string()},
        {"tavrinLocalMusicFolders", mirn::Data{'[', ']', 0, 255}},
    };
    {
        auto store = DefaultsFile::atPath(m_file);
        for (const auto& c : cases)
            store->set(c.key, c.value);
    }
    auto reloaded = DefaultsFile::atPath(m_file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(reloaded->object(c.key).has_value());
        EXPECT_EQ(*reloaded->object(c.key), c.value);
    }
}

// A string "true" is not a boolean, and 2.0 stored as a real is not an integer. The integer 2 can
// be read as the number 2.0 but not as data, and a missing key gives nothing.
TEST_F(DefaultsFileTest, TypedReadsNeverConvertBetweenKinds) {
    auto store = DefaultsFile::atPath(m_file);
    store->set("flag", std::string("true"));
    store->set("count", 2.0);
    store->set("whole", std::int64_t{2});
    EXPECT_FALSE(store->boolean("flag"));
    EXPECT_EQ(store->string("flag"), "true");
    EXPECT_FALSE(store->integer("count"));
    EXPECT_EQ(store->number("count"), 2.0);
    EXPECT_EQ(store->integer("whole"), 2);
    EXPECT_EQ(store->number("whole"), 2.0);
    EXPECT_FALSE(store->data("whole"));
    EXPECT_FALSE(store->boolean("absent"));
}

TEST_F(DefaultsFileTest, RemoveForgetsTheKeyOnDisk) {
    auto store = DefaultsFile::atPath(m_file);
    store->set("deviceUID", std::string("alsa_output.usb"));
    store->remove("deviceUID");
    EXPECT_FALSE(DefaultsFile::atPath(m_file)->object("deviceUID"));
}

// Two unreadable files are tried: broken JSON, and an object nested 100000 arrays deep. Each one
// reads as empty. The first set then moves the old text, unchanged, to ".corrupt" rather than
// overwriting it.
TEST_F(DefaultsFileTest, UnreadableFileIsKeptAsideNotOverwritten) {
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string& text : {std::string("{ not json"), deep}) {
        // Removes the previous round's copy, so the check below sees only this round's.
        fs::remove(m_file.string() + ".corrupt");
        { std::ofstream(m_file) << text; }
        auto store = DefaultsFile::atPath(m_file);
        EXPECT_FALSE(store->object("anything"));
        store->set("siteOrigin", std::string("x"));
        std::ifstream kept(m_file.string() + ".corrupt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
    }
}

// The parent waits up to 500 × 10 ms = 5 s for the file to appear. It then sleeps 5, 20, 35, 50,
// 65 and then 80 ms in the six rounds before SIGKILL. Reopening must find the whole filler and no
// ".corrupt" file.
TEST_F(DefaultsFileTest, KilledWriterLeavesAWholeFile) {
    // A writer that rewrites a large store in a loop is killed at several moments; every time
    // the file on disk must be one complete generation.
    const std::string filler(200000, 'a');
    for (int round = 0; round < 6; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop; it only ends when the parent kills it, so it never
        // reaches the test's remaining code.
        if (child == 0) {
            auto store = DefaultsFile::atPath(m_file);
            for (std::int64_t generation = 0;; ++generation) {
                store->set("filler", filler);
                store->set("generation", generation);
            }
        }
        // Killed only once a first generation is on disk (the writer may start late on a busy
        // machine), then at a different moment of its loop each round.
        for (int wait = 0; wait < 500 && !fs::exists(m_file); ++wait)
            ::usleep(10000);
        ::usleep(5000 + round * 15000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto store = DefaultsFile::atPath(m_file);
        SCOPED_TRACE(round);
        EXPECT_FALSE(fs::exists(m_file.string() + ".corrupt"));
        EXPECT_EQ(store->string("filler"), filler);
    }
}

// The standard store is <XDG_CONFIG_HOME>/<name>.json, which here is m_file itself.
TEST_F(DefaultsFileTest, StandardStoreLivesUnderTheConfigHome) {
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    auto store = DefaultsFile::standard("brackel.MirnAudioHelper");
    EXPECT_EQ(store->file(), m_file);
    ::unsetenv("XDG_CONFIG_HOME");
}

// A private suite lives under TMPDIR, in a file apart from the user's store. removeSuite deletes
// that file. The user's file must be byte-for-byte unchanged and still hold the integer 1.
TEST_F(DefaultsFileTest, PrivateSuiteNeverTouchesTheUsersStore) {
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    ::setenv("TMPDIR", m_dir.c_str(), 1);
    auto user = DefaultsFile::standard("brackel.MirnAudioHelper");
    user->set("floatingLyricsLines", std::int64_t{1});
    auto before = readFile();

    auto suite = DefaultsFile::privateSuite("brackel.MirnAudioHelper.preview.1234");
    suite->set("floatingLyricsLines", std::int64_t{3});
    EXPECT_EQ(suite->file().parent_path(), m_dir);
    EXPECT_NE(suite->file(), user->file());
    suite->removeSuite();

    EXPECT_FALSE(fs::exists(suite->file()));
    EXPECT_EQ(readFile(), before);
    EXPECT_EQ(DefaultsFile::standard("brackel.MirnAudioHelper")->integer("floatingLyricsLines"), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("TMPDIR");
}
