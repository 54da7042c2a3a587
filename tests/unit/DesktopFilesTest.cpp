// Local files and the music library over real folders built here: what is accepted and listed,
// the chunks served, every refusal, and reads that never leave the folder the user chose.
#include "desktop/files/CoverArtCache.h"
#include "desktop/files/DesktopLocalFiles.h"
#include "desktop/files/DesktopMusicLibrary.h"
#include "desktop/files/LocalFileAccess.h"
#include "fakes/FakeMainQueue.h"
#include "fakes/FakeWebWindow.h"
#include "fakes/MemoryDefaults.h"
#include "lyrics/LrcLyrics.h"
#include "platform/Base64.h"
#include "support/EncodedSilence.h"

#include <atomic>
#include <attachedpictureframe.h>
#include <fcntl.h>
#include <flacfile.h>
#include <fstream>
#include <gtest/gtest.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <regex>
#include <set>
#include <synchronizedlyricsframe.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unsynchronizedlyricsframe.h>
#include <wavfile.h>
#include <xiphcomment.h>

namespace mirn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One reply as the page would see it.
struct Answer {
    // Counts every reply, success or error, so await can demand exactly one and a second answer to
    // the same request fails the test.
    int calls = 0;
    // Filled by the success callback and left empty when the reply was an error; error is filled
    // the other way round.
    std::optional<Json> value;
    std::optional<std::string> error;
};

// A folder of its own for each test, removed afterwards.
class FilesTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the string's own buffer is
    // passed; a null return means no folder was made, and the test stops there.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mirn-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Owner permissions are added back before removal so a folder left unreadable could still
        // be emptied; errors go into `ignored` so cleanup never fails a test.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    // Writes `size` copies of `fill` at root/relative, creating missing parent folders first; a
    // size of zero gives an empty file.
    fs::path file(const fs::path& relative, std::size_t size, char fill = 'a') {
        auto path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, fill);
        return path;
    }
    // Grows an empty file with resize_file instead of writing bytes, so sizes around
    // localfs::largestFile cost no written data; the tests only need the size the file reports.
    fs::path sparseFile(const fs::path& relative, std::uint64_t size) {
        auto path = file(relative, 0);
        fs::resize_file(path, size);
        return path;
    }

    // Both callbacks share one Answer through a shared_ptr, so the result stays reachable after
    // the BridgeReply is copied away or run elsewhere; each callback bumps the count and stores
    // its own payload.
    std::pair<BridgeReply, std::shared_ptr<Answer>> reply() {
        auto answer = std::make_shared<Answer>();
        BridgeReply made{[answer](const Json& value) {
                             ++answer->calls;
                             answer->value = value;
                         },
                         [answer](const std::string& error) {
                             ++answer->calls;
                             answer->error = error;
                         }};
        return {made, answer};
    }

    // Runs the main queue until the background reply arrived.
    void await(const Answer& answer) {
        // The 20 s deadline keeps a lost reply from hanging the run; the test then fails through
        // the assertion below.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (answer.calls == 0 && std::chrono::steady_clock::now() < deadline) {
            queue.runUntilIdle();
            std::this_thread::sleep_for(1ms);
        }
        // One more drain after the first reply lets a stray second reply land, so the count check
        // also catches double answers.
        queue.runUntilIdle();
        ASSERT_EQ(answer.calls, 1);
    }

    fs::path root;
    FakeMainQueue queue;
};

// ---- Local files --------------------------------------------------------------------------

class LocalFilesTest : public FilesTest {
protected:
    // Replies given at once, such as refusals, skip the wait; the rest arrive later through the
    // main queue.
    Answer read(const Json& request) {
        auto [made, answer] = reply();
        files.read(request, made);
        if (answer->calls == 0)
            await(*answer);
        return *answer;
    }

    DesktopLocalFiles files{queue};
};

TEST_F(LocalFilesTest, AcceptTakesAcceptableFilesOfTheFirstHundred) {
    // A folder and a FIFO named like audio files check that only regular files pass, whatever
    // their extension.
    fs::create_directories(root / "folder.mp3");
    mkfifo((root / "pipe.mp3").c_str(), 0600);
    struct Case {
        fs::path path;
        bool accepted;
    } cases[] = {
        {file("song.mp3", 10), true},
        {file("LOUD.FLAC", 10), true},
        {file("clip.mp4", 10), false},
        {file("empty.ogg", 0), false},
        {sparseFile("largest.wav", localfs::largestFile), true},
        {sparseFile("too-large.wav", localfs::largestFile + 1), false},
        {root / "folder.mp3", false},
        {root / "pipe.mp3", false},
        {root / "missing.mp3", false},
        {fs::path("relative.mp3"), false},
    };
    // Only song.mp3, LOUD.FLAC and largest.wav are expected, in input order: the extension ignores
    // case, mp4 is not taken, empty files and anything above localfs::largestFile are dropped, and
    // folder, FIFO, missing or relative paths are refused.
    std::vector<fs::path> paths;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        paths.push_back(c.path);
        if (c.accepted)
            expected.push_back(c.path.filename().string());
    }
    auto descriptors = files.accept(paths);
    std::vector<std::string> names;
    std::set<std::string> ids;
    for (const auto& descriptor : descriptors) {
        names.push_back(descriptor["name"]);
        ids.insert(descriptor["id"].get<std::string>());
        // Each id must be an uppercase version-4 UUID: the third group starts with 4 and the
        // fourth with 8, 9, A or B.
        EXPECT_TRUE(
            std::regex_match(descriptor["id"].get<std::string>(),
                             std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]"
                                        "{3}-[0-9A-F]{12}")));
    }
    EXPECT_EQ(names, expected);
    // The set would shrink if two descriptors shared one id.
    EXPECT_EQ(ids.size(), expected.size());
    // The first kept descriptor is song.mp3, written with 10 bytes.
    EXPECT_EQ(descriptors[0]["size"], 10);

    std::vector<fs::path> many;
    for (int i = 0; i < 150; ++i)
        many.push_back(file("many/" + std::to_string(i) + ".mp3", 1));
    // Index 20 now names a missing file: of the first 100 paths only 99 are valid and paths 100 to
    // 149 are never looked at, so 99 descriptors remain and the last is 99.mp3.
    many[20] = root / "missing.mp3";
    auto kept = files.accept(many);
    ASSERT_EQ(kept.size(), 99u) << "the first 100 are examined, a rejected one is not replaced";
    EXPECT_EQ(kept.back()["name"], "99.mp3");
}

TEST_F(LocalFilesTest, ReadsServeChunksWithinTheRecordedSize) {
    std::string content;
    // 600000 bytes cycling through a to z, so the content at any offset can be checked.
    for (int i = 0; i < 600000; ++i)
        content += static_cast<char>('a' + i % 26);
    auto path = root / "long.flac";
    std::ofstream(path, std::ios::binary) << content;
    auto id = files.accept({path})[0]["id"].get<std::string>();

    auto first = read({{"id", id}, {"offset", 0}});
    ASSERT_TRUE(first.value) << first.error.value_or("");
    // A full chunk is 262144 bytes; Base64 makes it ceil(262144 / 3) * 4 = 87382 * 4 = 349528
    // characters.
    EXPECT_EQ(first.value->get<std::string>().size(), 349528u);
    // 524288 is two full chunks in; the rest, 600000 - 524288 = 75712 bytes, is shorter than a
    // chunk and comes back whole.
    auto last = read({{"id", id}, {"offset", 524288}});
    ASSERT_TRUE(last.value);
    auto bytes = base64::decode(last.value->get<std::string>());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content.substr(524288));

    // Five bytes appended after hand-over must not lengthen the last read: it still returns 75712
    // bytes.
    std::ofstream(path, std::ios::binary | std::ios::app) << "grown";
    auto after = read({{"id", id}, {"offset", 524288}});
    EXPECT_EQ(base64::decode(after.value->get<std::string>())->size(), 75712u)
        << "the size recorded at hand-over bounds every read";
}

// A handed file's lyrics: the ".lrc" beside it, as for a library track.
TEST_F(LocalFilesTest, AHandedFileHasTheLyricsBesideIt) {
    // Only 晴天.flac has a matching .lrc, so the second handed file must answer null rather than an
    // error.
    std::ofstream(root / "晴天.flac") << "audio";
    std::ofstream(root / "雨.flac") << "audio";
    std::ofstream(root / "晴天.lrc") << "[00:01.00]故事的小黄花";
    auto handed = files.accept({root / "晴天.flac", root / "雨.flac"});
    auto lyrics = [&](int index) {
        // "lyrics": true with no offset asks for the handed file's lyrics instead of a chunk.
        auto answer = read({{"id", handed[index]["id"]}, {"lyrics", true}});
        return answer.value ? *answer.value : Json(answer.error.value_or("no answer"));
    };
    EXPECT_EQ(lyrics(0), Json::parse(R"({"lines": [{"time": 1.0, "text": "故事的小黄花"}]})"));
    EXPECT_EQ(lyrics(1), nullptr);
}

TEST_F(LocalFilesTest, RefusalsAnswerTheExactMessages) {
    auto kept = file("kept.mp3", 1000);
    auto gone = file("gone.mp3", 1000);
    auto piped = file("piped.mp3", 1000);
    // `first` is handed out alone, then a second accept hands out three files; the cases expect
    // `first` to be refused afterwards, so each accept replaces the earlier set of ids.
    auto first = files.accept({kept})[0]["id"].get<std::string>();
    auto ids = files.accept({kept, gone, piped});
    auto id = [&](int i) { return ids[i]["id"].get<std::string>(); };
    // After hand-over gone.mp3 is deleted and piped.mp3 is swapped for a FIFO; their ids stay
    // known but reading them fails.
    fs::remove(gone);
    fs::remove(piped);
    mkfifo(piped.c_str(), 0600);

    // An unknown or replaced id, and a missing, text, negative or end-of-file offset, all get the
    // file-unavailable message; valid ids whose file vanished or is no longer regular get the
    // cannot-read message instead.
    struct Case {
        Json request;
        const char* error;
    } cases[] = {
        {{{"id", "unknown"}, {"offset", 0}}, "文件不可用。"},
        {{{"id", first}, {"offset", 0}}, "文件不可用。"},
        {{{"id", id(0)}}, "文件不可用。"},
        {{{"id", id(0)}, {"offset", "0"}}, "文件不可用。"},
        {{{"id", id(0)}, {"offset", -1}}, "文件不可用。"},
        {{{"id", id(0)}, {"offset", 1000}}, "文件不可用。"},
        {{{"id", id(1)}, {"offset", 0}}, "无法读取本地文件。"},
        {{{"id", id(2)}, {"offset", 0}}, "无法读取本地文件。"},
    };
    for (const auto& c : cases) {
        auto answer = read(c.request);
        EXPECT_EQ(answer.error, c.error) << c.request.dump();
        EXPECT_FALSE(answer.value) << c.request.dump();
    }
    // Offset 999 on a 1000-byte file is the last valid one, so an offset must stay below the
    // recorded size.
    EXPECT_TRUE(read({{"id", id(0)}, {"offset", 999}}).value);
}

// ---- Music library ------------------------------------------------------------------------

class MusicLibraryTest : public FilesTest {
protected:
    // The window is marked shown because a pick is refused while it is hidden, as
    // PickWaitsForTheWindowAndItsDialogs checks.
    void SetUp() override {
        FilesTest::SetUp();
        window.shown = true;
        fs::create_directories(root / "music");
        music = root / "music";
    }

    // Sends one bridge message with the fake window, waiting only when the reply did not come
    // during receive.
    Answer send(const Json& message) {
        auto [made, answer] = reply();
        library->receive(message, window, made);
        if (answer->calls == 0)
            await(*answer);
        return *answer;
    }

    // Adds `folder` through the chooser; answers the reply.
    Answer add(const std::optional<std::string>& folder) {
        auto [made, answer] = reply();
        // A refusal answers during receive, before any chooser opens, and is returned as it is.
        library->receive({{"method", "pick"}}, window, made);
        if (answer->calls > 0)
            return *answer;
        // The fake window keeps the chooser's callback; it is moved out and explicitly cleared,
        // since a moved-from std::function is left unspecified, then called with the folder or
        // with nullopt for a cancelled chooser.
        auto choose = std::move(window.folderChoice);
        window.folderChoice = nullptr;
        choose(folder);
        return *answer;
    }

    // An empty id when the pick was refused or cancelled, so callers can assert on it.
    std::string addedId(const fs::path& folder) {
        auto answer = add(folder.string());
        return answer.value ? answer.value->value("id", "") : "";
    }

    // Scans, then gathers refs from the first page only, enough for the small folders here; an
    // empty set when the scan was refused.
    std::set<std::string> scannedRefs(const std::string& id) {
        auto count = send({{"method", "scan"}, {"root", id}});
        std::set<std::string> refs;
        if (!count.value)
            return refs;
        auto tracks = send({{"method", "page"}, {"root", id}, {"offset", 0}}).value.value();
        for (const auto& track : tracks)
            refs.insert(track["ref"].get<std::string>());
        return refs;
    }

    // Returns the decoded bytes, or the refusal text, so each check compares one string; a
    // successful reply is taken to carry valid Base64.
    std::string readText(const std::string& id, const std::string& ref, std::int64_t offset = 0) {
        auto answer = send({{"method", "read"}, {"root", id}, {"ref", ref}, {"offset", offset}});
        if (!answer.value)
            return answer.error.value_or("");
        auto bytes = base64::decode(answer.value->get<std::string>());
        return std::string(bytes->begin(), bytes->end());
    }

    // A track's own lyrics as the page gets them, or the refusal's text.
    Json lyricsOf(const std::string& id, const std::string& ref) {
        auto answer = send({{"method", "lyrics"}, {"root", id}, {"ref", ref}});
        return answer.value ? *answer.value : Json(answer.error.value_or("no answer"));
    }

    IdleWindowDelegate delegate;
    FakeWebWindow window{delegate, {}};
    // Folders persist in these in-memory defaults, so a second library built on them shows what
    // the first saved.
    MemoryDefaults defaults;
    // Held by pointer so a test can swap in a library built differently, as the cover test does.
    std::shared_ptr<DesktopMusicLibrary> library =
        std::make_shared<DesktopMusicLibrary>(defaults, queue);
    fs::path music;
};

TEST_F(MusicLibraryTest, FoldersAreAddedOnceKeptAndRemoved) {
    // A fresh library lists no folders.
    EXPECT_EQ(send({{"method", "list"}}).value, Json::array());
    auto id = addedId(music);
    ASSERT_FALSE(id.empty());
    // The chooser opened by the pick carries exactly this one label.
    EXPECT_EQ(window.chooserLabels, std::vector<std::string>{"添加文件夹"});
    fs::create_directory_symlink(music, root / "music-link");
    // Reached through a symlink, the folder is the known one: same id, and the real folder's name
    // rather than the link's.
    EXPECT_EQ(add((root / "music-link").string()).value, (Json{{"id", id}, {"name", "music"}}))
        << "the same folder through a link is the same folder";
    // A path with a ".." step resolves to the same folder too.
    EXPECT_EQ(add((root / "music" / ".." / "music").string()).value->value("id", ""), id);

    // Cancelling answers once, with a null value and no error.
    auto cancelled = add(std::nullopt);
    EXPECT_EQ(cancelled.calls, 1);
    EXPECT_EQ(cancelled.value, Json(nullptr)) << "neither a value nor an error";
    EXPECT_FALSE(cancelled.error);
    EXPECT_EQ(add((root / "missing").string()).error, "无法访问所选文件夹。");
    EXPECT_EQ(add(std::string()).error, "无法访问所选文件夹。");

    std::vector<std::string> ids;
    // Sixty-three more folders bring the total to 64; the 65th distinct folder is refused with the
    // limit message, while re-adding a known one still returns its id.
    for (int i = 1; i < 64; ++i) {
        fs::create_directories(root / ("more-" + std::to_string(i)));
        ids.push_back(addedId(root / ("more-" + std::to_string(i))));
    }
    fs::create_directories(root / "one-too-many");
    EXPECT_EQ(add((root / "one-too-many").string()).error, "已达到 64 个资料库文件夹。");
    EXPECT_EQ(add(music.string()).value->value("id", ""), id) << "a known folder still answers";

    auto listed = send({{"method", "list"}}).value.value();
    ASSERT_EQ(listed.size(), 64u);
    // Listing keeps the order of adding: the first folder comes first.
    EXPECT_EQ(listed[0], (Json{{"id", id}, {"name", "music"}}));

    // A second library over the same defaults reloads all 64 from the tavrinLocalMusicFolders key,
    // stored as data.
    DesktopMusicLibrary reopened(defaults, queue);
    ASSERT_EQ(reopened.folders().size(), 64u) << "kept in the defaults as data";
    EXPECT_EQ(reopened.folders()[0].path, music.string());
    EXPECT_TRUE(defaults.data("tavrinLocalMusicFolders"));

    // Removal answers true even for an unknown root, and a library built afterwards sees 63.
    EXPECT_EQ(send({{"method", "remove"}, {"root", ids[0]}}).value, true);
    EXPECT_EQ(send({{"method", "remove"}, {"root", "unknown"}}).value, true);
    EXPECT_EQ(send({{"method", "list"}}).value->size(), 63u);
    EXPECT_EQ(DesktopMusicLibrary(defaults, queue).folders().size(), 63u);

    // Stored data holding an entry without fields, or the key holding a string instead of data,
    // both load as no folders.
    defaults.set("tavrinLocalMusicFolders", Data{'[', '{', '}', ']'});
    EXPECT_TRUE(DesktopMusicLibrary(defaults, queue).folders().empty());
    defaults.set("tavrinLocalMusicFolders", std::string("[]"));
    EXPECT_TRUE(DesktopMusicLibrary(defaults, queue).folders().empty());
}

TEST_F(MusicLibraryTest, PickWaitsForTheWindowAndItsDialogs) {
    // With the window hidden the pick is refused before any chooser opens.
    window.shown = false;
    EXPECT_EQ(add(music.string()).error, "请等待当前操作完成。");
    window.shown = true;
    auto [made, answer] = reply();
    // This pick opens a chooser and stays pending, so the next pick is refused while it is open.
    library->receive({{"method", "pick"}}, window, made);
    EXPECT_EQ(add(music.string()).error, "请等待当前操作完成。") << "a chooser is open";
    // Answering the pending chooser completes the first reply with the folder's name.
    window.folderChoice(music.string());
    EXPECT_EQ(answer->value->value("name", ""), "music");
}

TEST_F(MusicLibraryTest, ScansListPlayableFilesAndNothingElse) {
    auto outside = root / "outside";
    file("outside/x.mp3", 5, 'x');
    file("music/a.mp3", 3);
    file("music/sub/b.FLAC", 4);
    file("music/sub/deeper/c.ogg", 5);
    file("music/album.mp3/f.m4a", 6);
    file("music/.hidden/d.mp3", 7);
    file("music/sub/.e.mp3", 8);
    file("music/empty.mp3", 0);
    file("music/notes.txt", 9);
    sparseFile("music/huge.wav", localfs::largestFile + 1);
    // A name of 240 characters plus extension is still listed, while the name made of the raw
    // bytes below is not.
    std::string longName = std::string(240, 'n') + ".opus";
    file("music/" + longName, 10);
    file("music/\xff\xfe.mp3", 11);
    // Links to a file and to a folder outside must not bring x.mp3 in, and the FIFO is skipped as
    // well.
    fs::create_symlink(outside / "x.mp3", music / "link.mp3");
    fs::create_directory_symlink(outside, music / "linked-folder");
    mkfifo((music / "pipe.mp3").c_str(), 0600);
    // UTIME_OMIT leaves the access time alone; the modification time becomes 1700000000 s and
    // 123456789 ns, reported below in milliseconds as 1700000000123 with the sub-millisecond part
    // dropped.
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    utimensat(AT_FDCWD, (music / "a.mp3").c_str(), times, 0);

    auto id = addedId(music);
    // Kept are regular audio files at any depth, extension in any case, including f.m4a inside a
    // folder named album.mp3; hidden folders and files, empty, oversized, non-audio, linked and
    // non-regular entries are left out.
    EXPECT_EQ(scannedRefs(id), (std::set<std::string>{"a.mp3", "sub/b.FLAC", "sub/deeper/c.ogg",
                                                      "album.mp3/f.m4a", longName}));
    auto tracks = send({{"method", "page"}, {"root", id}, {"offset", 0}}).value.value();
    for (const auto& track : tracks) {
        if (track["ref"] == "a.mp3") {
            // A row holds the ref relative to the folder, the last component as its name, the size
            // in bytes and the modification time in milliseconds.
            EXPECT_EQ(track, (Json{{"ref", "a.mp3"},
                                   {"name", "a.mp3"},
                                   {"size", 3},
                                   {"modified", 1700000000123}}));
        }
        if (track["ref"] == "sub/b.FLAC") {
            EXPECT_EQ(track["name"], "b.FLAC");
        }
    }
}

TEST_F(MusicLibraryTest, ResultsComeInPagesUntilReleased) {
    // 450 one-byte tracks in folders 0 to 4, a hundred each except 50 in folder 4.
    for (int i = 0; i < 450; ++i)
        file("music/" + std::to_string(i / 100) + "/" + std::to_string(i) + ".mp3", 1);
    auto id = addedId(music);
    // The scan answers with the count only; the rows are then served by page.
    EXPECT_EQ(send({{"method", "scan"}, {"root", id}}).value, 450);
    // With 200 rows a page: offset 0 gives 200, 400 gives the last 50, 450 gives an empty page at
    // the end, and 451, -1 or a string offset are refused as stale results.
    struct Case {
        Json offset;
        std::optional<std::size_t> length;
    } cases[] = {{0, 200},           {400, 50},          {450, 0}, {451, std::nullopt},
                 {-1, std::nullopt}, {"0", std::nullopt}};
    for (const auto& c : cases) {
        auto answer = send({{"method", "page"}, {"root", id}, {"offset", c.offset}});
        if (c.length)
            EXPECT_EQ(answer.value.value().size(), *c.length) << c.offset;
        else
            EXPECT_EQ(answer.error, "扫描结果已失效。") << c.offset;
    }
    // A root never scanned has only stale pages; releasing it still answers true and leaves the
    // real results alone.
    EXPECT_EQ(send({{"method", "page"}, {"root", "other"}, {"offset", 0}}).error,
              "扫描结果已失效。");
    EXPECT_EQ(send({{"method", "release"}, {"root", "other"}}).value, true);
    EXPECT_TRUE(send({{"method", "page"}, {"root", id}, {"offset", 0}}).value);
    // After release the results are gone, and removing a scanned folder drops its results too.
    EXPECT_EQ(send({{"method", "release"}, {"root", id}}).value, true);
    EXPECT_EQ(send({{"method", "page"}, {"root", id}, {"offset", 0}}).error, "扫描结果已失效。");

    send({{"method", "scan"}, {"root", id}});
    send({{"method", "remove"}, {"root", id}});
    EXPECT_EQ(send({{"method", "page"}, {"root", id}, {"offset", 0}}).error, "扫描结果已失效。");
}

TEST_F(MusicLibraryTest, OneScanAtATimeAndItsFailures) {
    // 50000 tracks, exactly the limit, over 50 folders, so the scan runs long enough to overlap
    // the requests that follow.
    for (int i = 0; i < 50000; ++i)
        file("music/" + std::to_string(i % 50) + "/" + std::to_string(i) + ".mp3", 1);
    auto id = addedId(music);

    auto [made, running] = reply();
    // Started without waiting, so a second scan, a removal and a pick arrive while it runs and are
    // each refused with their own message.
    library->receive({{"method", "scan"}, {"root", id}}, window, made);
    EXPECT_EQ(send({{"method", "scan"}, {"root", id}}).error, "文件夹不可用。");
    EXPECT_EQ(send({{"method", "remove"}, {"root", id}}).error, "请等待扫描完成。");
    EXPECT_EQ(add(music.string()).error, "请等待当前操作完成。");
    await(*running);
    // The reply is the track count.
    EXPECT_EQ(running->value, 50000) << "exactly 50 000 tracks are fine";

    // One more file makes 50001, and the scan is refused with the over-limit message instead of a
    // count.
    file("music/one-more.mp3", 1);
    EXPECT_EQ(send({{"method", "scan"}, {"root", id}}).error,
              "此文件夹超过 50,000 首，请分别添加子文件夹。");
    EXPECT_EQ(send({{"method", "scan"}, {"root", "unknown"}}).error, "文件夹不可用。");
    // An unknown method name, a non-string method, or no method at all get the same
    // unknown-operation refusal.
    EXPECT_EQ(send({{"method", "rescan"}}).error, "未知资料库操作。");
    EXPECT_EQ(send({{"method", 1}}).error, "未知资料库操作。");
    EXPECT_EQ(send({{"root", id}}).error, "未知资料库操作。");

    // Once the folder is moved away its stored path no longer opens, and a link placed at that
    // path to the moved folder is refused the same way.
    fs::rename(music, root / "moved");
    EXPECT_EQ(send({{"method", "scan"}, {"root", id}}).error,
              "无法访问文件夹。请确认磁盘已连接并有读取权限。");
    fs::create_directory_symlink(root / "moved", music);
    EXPECT_EQ(send({{"method", "scan"}, {"root", id}}).error,
              "无法访问文件夹。请确认磁盘已连接并有读取权限。")
        << "a link in the folder's place is not the folder";
}

TEST_F(MusicLibraryTest, ReadsStayInsideTheFolder) {
    file("outside.mp3", 5, 'x');
    file("outside/t.mp3", 5, 'x');
    // 300000 bytes, more than one 262144-byte chunk.
    file("music/a.mp3", 300000, 'a');
    file("music/sub/b.flac", 4, 'b');
    file("music/notes.txt", 4, 't');
    fs::create_symlink(root / "outside.mp3", music / "link.mp3");
    fs::create_directory_symlink(root / "outside", music / "linked");
    auto id = addedId(music);

    // The first read returns a full chunk; reading at 262144 returns the remaining 37856 bytes.
    EXPECT_EQ(readText(id, "a.mp3"), std::string(262144, 'a'));
    EXPECT_EQ(readText(id, "a.mp3", 262144), std::string(300000 - 262144, 'a'));
    EXPECT_EQ(readText(id, "sub/b.flac"), "bbbb");
    // Only plain relative paths to regular audio files are served: parent steps, even sub/../a.mp3
    // that stays inside, "." or empty components, leading or trailing slashes, an empty ref,
    // non-audio files, links, a missing file and an embedded NUL all get the moved-or-unreadable
    // message.
    for (const std::string& ref :
         std::vector<std::string>{"../outside.mp3", "sub/../a.mp3", "./a.mp3", "sub//b.flac",
                                  "/a.mp3", "a.mp3/", "", "notes.txt", "link.mp3", "linked/t.mp3",
                                  "missing.mp3", std::string("a.mp3\0.mp3", 10)})
        EXPECT_EQ(readText(id, ref), "文件已移动或无法读取。") << ref;
    // Offset 300000 equals the size, so nothing is left to read and it is refused the same way.
    EXPECT_EQ(readText(id, "a.mp3", 300000), "文件已移动或无法读取。");
    // Malformed requests, a negative offset, no ref or an unknown root, get the file-unavailable
    // message instead.
    EXPECT_EQ(send({{"method", "read"}, {"root", id}, {"ref", "a.mp3"}, {"offset", -1}}).error,
              "文件不可用。");
    EXPECT_EQ(send({{"method", "read"}, {"root", id}, {"offset", 0}}).error, "文件不可用。");
    EXPECT_EQ(send({{"method", "read"}, {"root", "x"}, {"ref", "a.mp3"}, {"offset", 0}}).error,
              "文件不可用。");

    // A track once readable and now replaced by a link to a file outside is refused, so the check
    // is made at each read.
    fs::remove(music / "a.mp3");
    fs::create_symlink(root / "outside.mp3", music / "a.mp3");
    EXPECT_EQ(readText(id, "a.mp3"), "文件已移动或无法读取。") << "replaced by a link since";
}

// A track's own lyrics: the ".lrc" of the same name beside it (any case of the extension), read
// inside the folder; no file is null, a broken or huge one is refused with its line.
TEST_F(MusicLibraryTest, LyricsComeFromTheLrcBesideTheTrack) {
    file("music/晴天.wav", 4, 'a');
    file("music/sub/雨.flac", 4, 'b');
    file("music/plain.mp3", 4, 'c');
    file("music/none.mp3", 4, 'd');
    file("music/broken.mp3", 4, 'e');
    file("music/huge.mp3", 4, 'f');
    file("music/linked.mp3", 4, 'g');
    // The [ti:] header yields no lyric line, and two lines at the same time pair up: the second
    // becomes the first's translation.
    std::ofstream(music / "晴天.lrc") << "[ti:晴天]\n[00:02.00]风吹过\n[00:02.00]The wind\n";
    // The UTF-8 byte order mark is skipped, and the upper-case .LRC still matches 雨.flac.
    std::ofstream(music / "sub/雨.LRC") << "\xEF\xBB\xBF[00:01.00]雨";
    // Text without timestamps comes back whole as plain text, newline kept.
    std::ofstream(music / "plain.lrc") << "没有时间的歌词\n第二行";
    std::ofstream(music / "broken.lrc") << "\x81\x20";
    // 50u << 20 is 52428800 bytes.
    sparseFile("music/huge.lrc", 50u << 20); // 50 MB, refused unread
    std::ofstream(root / "outside.lrc") << "[00:01.00]outside";
    // linked.lrc points outside the folder and is refused like the broken and huge files.
    fs::create_symlink(root / "outside.lrc", music / "linked.lrc");
    auto id = addedId(music);
    auto lyrics = [&](const std::string& ref) { return lyricsOf(id, ref); };
    EXPECT_EQ(
        lyrics("晴天.wav"),
        Json::parse(R"({"lines": [{"time": 2.0, "text": "风吹过", "translation": "The wind"}]})"));
    EXPECT_EQ(lyrics("sub/雨.flac"), Json::parse(R"({"lines": [{"time": 1.0, "text": "雨"}]})"));
    EXPECT_EQ(lyrics("plain.mp3"), Json::parse(R"({"text": "没有时间的歌词\n第二行"})"));
    EXPECT_EQ(lyrics("none.mp3"), nullptr);
    for (const char* refused : {"broken.mp3", "huge.mp3", "linked.mp3"})
        EXPECT_EQ(lyrics(refused), "歌词文件无法读取。") << refused;
    // A ref leaving the folder is refused as an invalid record rather than with the lyrics-file
    // message.
    EXPECT_EQ(lyrics("../outside.mp3"), "文件记录无效。");
}

// Lyrics in the files' own tags, written here with TagLib as taggers write them.
void writeWave(const fs::path& file) {
    // A minimal PCM WAV: RIFF size 36 + 400, a 16-byte fmt chunk for format 1 with one channel at
    // 8000 Hz, 16000 bytes a second, 2-byte frames of 16 bits, then 400 zero bytes of data.
    std::string header = "RIFF";
    // Appends `value` as `bytes` little-endian bytes, the order RIFF stores its numbers in.
    auto le = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    le(36 + 400, 4);
    header += "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
    header += "data";
    le(400, 4);
    // 400 bytes at 2 bytes a frame are 200 frames, 0.025 s at 8000 Hz, the duration the tags test
    // expects.
    std::ofstream(file, std::ios::binary) << header << std::string(400, '\0');
}

// A WAV file whose ID3v2 tag holds `frame` (which the tag takes over); false when TagLib cannot
// save it.
bool writeWaveWithFrame(const fs::path& file, TagLib::ID3v2::Frame* frame) {
    writeWave(file);
    TagLib::RIFF::WAV::File wave(file.c_str());
    wave.ID3v2Tag()->addFrame(frame);
    return wave.save();
}

// Lowest byte first; 312 over 2 bytes gives 0x38 then 0x01.
std::string littleEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// Highest byte first, as MP4 boxes store their sizes and fields; 20 over 4 bytes gives 00 00 00
// 14.
std::string bigEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// One Ogg page holding `packet` whole, with its checksum.
std::string oggPage(const std::string& packet, char flags, std::uint64_t granule,
                    std::uint32_t sequence) {
    // The 27-byte Ogg page header: capture pattern and version 0, header flags, 64-bit granule
    // position, a fixed stream serial, the page sequence number and a zeroed CRC field filled in
    // below.
    std::string page = std::string("OggS\0", 5) + flags + littleEndian(granule, 8) +
                       littleEndian(0x4d49524e, 4) + littleEndian(sequence, 4) +
                       std::string(4, '\0');
    // Lacing: one 255 for each full 255-byte run, then the remainder, so a 19-byte packet gets the
    // single value 19 and a packet of exactly 255 bytes ends with a 0.
    std::string lacing(packet.size() / 255, '\xFF');
    lacing += static_cast<char>(packet.size() % 255);
    page += static_cast<char>(lacing.size()) + lacing + packet;
    // Ogg's CRC-32: polynomial 0x04C11DB7, starting at zero, no bit reflection, taken over the
    // whole page while the CRC field is still zero.
    std::uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= std::uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    // The checksum goes into bytes 22 to 25, little-endian.
    page.replace(22, 4, littleEndian(crc, 4));
    return page;
}

// Ogg Opus: its head, empty comments and one silent 20 ms packet, each on a page of its own.
void writeOpus(const fs::path& file) {
    // OpusHead: version 1, two channels, a pre-skip of 312 samples, 48000 Hz input rate, then zero
    // output gain and channel mapping family 0 in the last three bytes.
    std::string head = std::string("OpusHead\x01\x02", 10) + littleEndian(312, 2) +
                       littleEndian(48000, 4) + std::string(3, '\0');
    // OpusTags with a 4-byte vendor string and a comment count of zero.
    std::string tags = "OpusTags" + littleEndian(4, 4) + "mirn" + littleEndian(0, 4);
    // Flags 2 and 4 mark the first and last page of the stream; the audio page's granule is 960
    // samples, 20 ms at 48 kHz, plus the 312-sample pre-skip.
    std::ofstream(file, std::ios::binary)
        << oggPage(head, 2, 0, 0) << oggPage(tags, 0, 0, 1)
        << oggPage(std::string("\xF8\xFF\xFE", 3), 4, 960 + 312, 2);
}

// MP4 (M4A): "ftyp" and a "moov" holding only its movie header (one second), no tracks.
void writeMp4(const fs::path& file) {
    // A version-0 mvhd of 108 bytes: 8 of box header, 12 zero bytes for version, flags and both
    // times, a timescale and duration of 1000 each, one second, rate and volume 1.0 in fixed
    // point, and 10 reserved bytes.
    std::string header = bigEndian(108, 4) + "mvhd" + std::string(12, '\0') + bigEndian(1000, 4) +
                         bigEndian(1000, 4) + bigEndian(0x10000, 4) + bigEndian(0x100, 2) +
                         std::string(10, '\0');
    // The identity matrix in fixed point, nine 4-byte values.
    for (std::uint32_t value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        header += bigEndian(value, 4);
    // 24 pre-defined zero bytes and the next track ID; 8 + 12 + 8 + 4 + 2 + 10 + 36 + 24 + 4 =
    // 108, the size written above.
    header += std::string(24, '\0') + bigEndian(2, 4);
    // ftyp is 20 bytes: header, major brand, minor version 0 and one compatible brand; moov's size
    // is its own 8-byte header plus mvhd.
    std::ofstream(file, std::ios::binary)
        << bigEndian(20, 4) << "ftypM4A " << bigEndian(0, 4) << "M4A "
        << bigEndian(8 + header.size(), 4) << "moov" << header;
}

TEST_F(MusicLibraryTest, LyricsInTheFilesTagsComeAfterTheLrcBesideThem) {
    using namespace TagLib;
    // Frames are made with new because the ID3v2 tag they are added to owns and deletes them.
    auto* unsynced = new ID3v2::UnsynchronizedLyricsFrame(String::UTF8);
    unsynced->setText(String("第一行\n第二行", String::UTF8));
    ASSERT_TRUE(writeWaveWithFrame(music / "unsynced.wav", unsynced));
    auto* synced = new ID3v2::SynchronizedLyricsFrame(String::UTF8);
    // Absolute milliseconds: 1500 and 62250 must come back as 1.5 and 62.25 seconds.
    synced->setTimestampFormat(ID3v2::SynchronizedLyricsFrame::AbsoluteMilliseconds);
    ID3v2::SynchronizedLyricsFrame::SynchedTextList lines;
    lines.append({1500, String("风吹过", String::UTF8)});
    lines.append({62250, String("雨", String::UTF8)});
    synced->setSynchedText(lines);
    ASSERT_TRUE(writeWaveWithFrame(music / "synced.wav", synced));
    writeSilentFlac(music / "vorbis.flac", 0);
    {
        FLAC::File flac((music / "vorbis.flac").c_str());
        ASSERT_TRUE(flac.isValid());
        // A Vorbis comment LYRICS field holding LRC text is parsed into timed lines.
        flac.xiphComment(true)->addField("LYRICS", String("[00:03.00]晴天", String::UTF8));
        ASSERT_TRUE(flac.save());
    }
    writeSilentMp3(music / "uslt.mp3", 1);
    {
        MPEG::File mp3((music / "uslt.mp3").c_str());
        ASSERT_TRUE(mp3.isValid());
        auto* frame = new ID3v2::UnsynchronizedLyricsFrame(String::UTF8);
        frame->setText(String("[00:04.00]歌词在标签里", String::UTF8));
        mp3.ID3v2Tag(true)->addFrame(frame);
        ASSERT_TRUE(mp3.save());
    }
    writeOpus(music / "comment.opus");
    {
        Ogg::Opus::File opus((music / "comment.opus").c_str());
        ASSERT_TRUE(opus.isValid());
        // UNSYNCEDLYRICS holds text without timestamps and is expected back as plain text.
        opus.tag()->addField("UNSYNCEDLYRICS", String("没有时间的歌词", String::UTF8));
        ASSERT_TRUE(opus.save());
    }
    writeMp4(music / "ilst.m4a");
    {
        MP4::File mp4((music / "ilst.m4a").c_str());
        ASSERT_TRUE(mp4.isValid());
        // "\251lyr" is the octal escape for MP4's © lyrics item.
        mp4.tag()->setItem("\251lyr", StringList(String("[00:05.00]十年", String::UTF8)));
        ASSERT_TRUE(mp4.save());
    }
    // both.flac carries vorbis.flac's tag lyrics, but with both.lrc beside it the tag is not used.
    fs::copy_file(music / "vorbis.flac", music / "both.flac");
    std::ofstream(music / "both.lrc") << "[00:01.00]旁边的歌词";
    writeWave(music / "bare.wav");
    // Forty bytes of 'x' named .mp3 are no valid audio; the answer is null rather than an error.
    file("music/not-audio.mp3", 40, 'x');
    auto id = addedId(music);
    auto lyrics = [&](const std::string& ref) { return lyricsOf(id, ref); };
    EXPECT_EQ(lyrics("unsynced.wav"), Json::parse(R"({"text": "第一行\n第二行"})"));
    EXPECT_EQ(lyrics("synced.wav"), Json::parse(R"({"lines": [{"time": 1.5, "text": "风吹过"},
                                                              {"time": 62.25, "text": "雨"}]})"));
    EXPECT_EQ(lyrics("vorbis.flac"), Json::parse(R"({"lines": [{"time": 3.0, "text": "晴天"}]})"));
    EXPECT_EQ(lyrics("uslt.mp3"),
              Json::parse(R"({"lines": [{"time": 4.0, "text": "歌词在标签里"}]})"))
        << "a USLT frame holding LRC";
    EXPECT_EQ(lyrics("both.flac"),
              Json::parse(R"({"lines": [{"time": 1.0, "text": "旁边的歌词"}]})"))
        << "the file beside it wins";
    EXPECT_EQ(lyrics("comment.opus"), Json::parse(R"({"text": "没有时间的歌词"})"));
    EXPECT_EQ(lyrics("ilst.m4a"), Json::parse(R"({"lines": [{"time": 5.0, "text": "十年"}]})"));
    EXPECT_EQ(lyrics("bare.wav"), nullptr);
    EXPECT_EQ(lyrics("not-audio.mp3"), nullptr);
}

// The rows' tags: what the files say, each field only when known; a file that is not in the
// folder, not audio or not there has none. More refs than a page holds are refused.
TEST_F(MusicLibraryTest, TheShownRowsTagsComeFromTheFiles) {
    using namespace TagLib;
    writeWave(music / "tagged.wav");
    {
        // Title, artist, album and track number written here must come back as fields.
        RIFF::WAV::File wave((music / "tagged.wav").c_str());
        wave.tag()->setTitle(String("晴天", String::UTF8));
        wave.tag()->setArtist(String("周杰伦", String::UTF8));
        wave.tag()->setAlbum(String("叶惠美", String::UTF8));
        wave.tag()->setTrack(3);
        ASSERT_TRUE(wave.save());
    }
    writeSilentFlac(music / "bare.flac", 0);
    file("music/not-audio.mp3", 40, 'x');
    file("outside.wav", 40, 'x');
    auto id = addedId(music);
    // One request covers several refs; the answer maps each ref to an object.
    auto answer = send(
        {{"method", "tags"},
         {"root", id},
         {"refs", {"tagged.wav", "bare.flac", "not-audio.mp3", "../outside.wav", "gone.wav"}}});
    ASSERT_TRUE(answer.value) << answer.error.value_or("");
    // The expected duration 0.025 follows from the 200 frames writeWave writes at 8000 Hz.
    EXPECT_EQ((*answer.value)["tagged.wav"], Json::parse(R"({"title": "晴天", "artist": "周杰伦",
        "album": "叶惠美", "track": 3, "duration": 0.025})"));
    // Refs without tags, outside the folder or missing each map to an empty object instead of
    // failing the whole request.
    for (const char* none : {"bare.flac", "not-audio.mp3", "../outside.wav", "gone.wav"})
        EXPECT_EQ((*answer.value)[none], Json::object()) << none;
    // 201 refs in one request are refused, as are refs that are not strings.
    EXPECT_EQ(
        send({{"method", "tags"}, {"root", id}, {"refs", Json(std::vector<std::string>(201, "a"))}})
            .error,
        "文件不可用。");
    EXPECT_EQ(send({{"method", "tags"}, {"root", id}, {"refs", {1}}}).error, "文件不可用。");
}

// A playing track's details: its tags and its cover (the front one where the file marks one),
// kept as a file for the media controls. A picture that is not an image, a file without one and
// a track outside the folder give none.
TEST_F(MusicLibraryTest, ATracksDetailsCarryItsCoverKeptForTheMediaControls) {
    using namespace TagLib;
    // The cache keeps cover files under root/covers; the library is rebuilt with it so details can
    // hand over cover ids.
    auto covers = std::make_shared<localfs::CoverArtCache>(root / "covers");
    library = std::make_shared<DesktopMusicLibrary>(defaults, queue, covers);
    // The PNG signature and a JPEG start marker followed by short text, so the expected bytes are
    // known; neither is a whole image.
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "front";
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "back";
    auto bytes = [](const std::string& text) { return ByteVector(text.data(), text.size()); };
    // Each frame gets only picture bytes and a type, no MIME type, yet the details are expected to
    // report one.
    auto apic = [&](const std::string& picture, ID3v2::AttachedPictureFrame::Type type) {
        auto* frame = new ID3v2::AttachedPictureFrame;
        frame->setPicture(bytes(picture));
        frame->setType(type);
        return frame;
    };
    auto mp3WithPictures = [&](const char* name, std::initializer_list<ID3v2::Frame*> frames) {
        writeSilentMp3(music / name, 1);
        MPEG::File mp3((music / name).c_str());
        auto* tag = mp3.ID3v2Tag(true);
        tag->setTitle(String("晴天", String::UTF8));
        tag->setArtist(String("周杰伦", String::UTF8));
        for (auto* frame : frames)
            tag->addFrame(frame);
        return mp3.save();
    };
    // The JPEG comes first but is typed Other; the PNG marked as front cover must be the one
    // chosen.
    ASSERT_TRUE(mp3WithPictures("cover.mp3", {apic(jpeg, ID3v2::AttachedPictureFrame::Other),
                                              apic(png, ID3v2::AttachedPictureFrame::FrontCover)}));
    ASSERT_TRUE(mp3WithPictures("text.mp3",
                                {apic("not an image", ID3v2::AttachedPictureFrame::FrontCover)}));
    writeSilentFlac(music / "cover.flac", 0);
    {
        FLAC::File flac((music / "cover.flac").c_str());
        auto* picture = new FLAC::Picture;
        picture->setType(FLAC::Picture::FrontCover);
        picture->setMimeType("image/jpeg");
        picture->setData(bytes(jpeg));
        flac.addPicture(picture);
        ASSERT_TRUE(flac.save());
    }
    ASSERT_TRUE(writeWaveWithFrame(music / "cover.wav",
                                   apic(png, ID3v2::AttachedPictureFrame::FrontCover)));
    writeMp4(music / "cover.m4a");
    {
        MP4::File mp4((music / "cover.m4a").c_str());
        MP4::CoverArtList art;
        art.append(MP4::CoverArt(MP4::CoverArt::PNG, bytes(png)));
        mp4.tag()->setItem("covr", art);
        ASSERT_TRUE(mp4.save());
    }
    writeOpus(music / "cover.opus");
    {
        Ogg::Opus::File opus((music / "cover.opus").c_str());
        // The Opus picture has no MIME type either, and image/jpeg is still expected.
        auto* picture = new FLAC::Picture;
        picture->setType(FLAC::Picture::FrontCover);
        picture->setData(bytes(jpeg));
        opus.tag()->addPicture(picture);
        ASSERT_TRUE(opus.save());
    }
    writeWave(music / "bare.wav");
    file("outside.mp3", 40, 'x');
    auto id = addedId(music);
    auto details = [&](const std::string& ref) {
        return send({{"method", "details"}, {"root", id}, {"ref", ref}});
    };
    struct Case {
        const char* ref;
        const char* type;
        const std::string* picture;
    };
    for (const auto& [ref, type, picture] :
         {Case{"cover.mp3", "image/png", &png}, Case{"cover.flac", "image/jpeg", &jpeg},
          Case{"cover.wav", "image/png", &png}, Case{"cover.m4a", "image/png", &png},
          Case{"cover.opus", "image/jpeg", &jpeg}}) {
        auto answer = details(ref);
        ASSERT_TRUE(answer.value) << ref << ": " << answer.error.value_or("");
        auto cover = answer.value->value("cover", Json::object());
        EXPECT_EQ(cover.value("type", ""), type) << ref;
        auto data = base64::decode(cover.value("data", ""));
        ASSERT_TRUE(data) << ref;
        EXPECT_EQ(std::string(data->begin(), data->end()), *picture) << ref;
        auto url = covers->url(cover.value("id", ""));
        ASSERT_EQ(url.rfind("file://" + (root / "covers").string() + "/", 0), 0u) << url;
        std::ifstream kept(url.substr(7), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), *picture) << ref;
    }
    EXPECT_EQ((*details("cover.mp3").value)["artist"], "周杰伦");
    // A picture that is not an image, and a file with no picture, give details without a cover
    // key.
    for (const char* none : {"text.mp3", "bare.wav"}) {
        auto answer = details(none);
        ASSERT_TRUE(answer.value) << none;
        EXPECT_FALSE(answer.value->contains("cover")) << none;
    }
    // A ref leaving the folder is refused as unavailable, a missing file as unreadable.
    EXPECT_EQ(details("../outside.mp3").error, "文件不可用。");
    EXPECT_EQ(details("gone.mp3").error, "无法读取本地文件。");
    // Only ids the cache handed out resolve: a path-like id or an unknown 64-character one gives
    // an empty URL.
    EXPECT_EQ(covers->url("../../etc/passwd"), "");
    EXPECT_EQ(covers->url(std::string(64, 'f')), "");
}

// Both ways of resolving refuse every link and every way out.
TEST(LocalFileAccessTest, OpenBeneathRefusesLinksAndWaysOut) {
    // A fixed folder in the temp directory, cleared first in case an earlier run left it behind.
    fs::path base = fs::temp_directory_path() / "mirn-beneath";
    fs::remove_all(base);
    fs::create_directories(base / "in/sub");
    std::ofstream(base / "in/sub/f.mp3") << "f";
    std::ofstream(base / "out.mp3") << "o";
    // link.mp3 leads outside "in"; dirlink leads to a folder inside it and is refused all the
    // same.
    fs::create_symlink(base / "out.mp3", base / "in/link.mp3");
    fs::create_directory_symlink(base / "in/sub", base / "in/dirlink");
    // An O_PATH descriptor only names the folder for the *at calls below; it does not open it for
    // reading.
    localfs::FileDescriptor in(open((base / "in").c_str(), O_PATH | O_DIRECTORY));
    // Both resolution modes must agree: the plain nested path opens, while links, parent steps, an
    // absolute path and the empty ref all fail.
    for (auto how : {localfs::Resolution::kernel, localfs::Resolution::walk}) {
        EXPECT_TRUE(localfs::openBeneath(in.get(), "sub/f.mp3", O_RDONLY, how));
        for (const char* ref :
             {"link.mp3", "dirlink/f.mp3", "../out.mp3", "sub/../../out.mp3", "/etc/passwd", ""})
            EXPECT_FALSE(localfs::openBeneath(in.get(), ref, O_RDONLY, how))
                << ref << (how == localfs::Resolution::walk ? " (walk)" : "");
        // Opening the folder itself: the real path works, a link to it is refused.
        EXPECT_TRUE(localfs::openDirectoryWithoutLinks(base / "in", how));
        EXPECT_FALSE(localfs::openDirectoryWithoutLinks(base / "in/dirlink", how));
    }
    fs::remove_all(base);
}

// While reads run, another thread keeps swapping a track, and a folder on its path, for links to
// files outside: no read ever returns a byte from outside.
TEST_F(FilesTest, SwappedInLinksNeverLeakOutsideBytes) {
    // Files outside hold only 'X' and files inside only 'a', so any 'X' in a returned chunk came
    // from outside.
    file("outside/t.mp3", 4096, 'X');
    file("outside.mp3", 4096, 'X');
    file("music/track.mp3", 4096, 'a');
    file("music/dir/t.mp3", 4096, 'a');
    fs::create_symlink(root / "outside.mp3", root / "music/track-link");
    fs::create_directory_symlink(root / "outside", root / "music/dir-link");
    // A folder record built directly for the static read; musicFd holds the folder open for the
    // walking resolution.
    DesktopMusicLibrary::Folder folder{"id", "music", (root / "music").string()};
    localfs::FileDescriptor musicFd(open(folder.path.c_str(), O_PATH | O_DIRECTORY));

    // Atomic so the swapper thread sees the stop without a data race.
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        while (!stop) {
            // RENAME_EXCHANGE swaps two names atomically, so track.mp3 and dir keep flipping
            // between the real entries and links to outside, and a read can race any step of its
            // resolution.
            renameat2(AT_FDCWD, (root / "music/track.mp3").c_str(), AT_FDCWD,
                      (root / "music/track-link").c_str(), RENAME_EXCHANGE);
            renameat2(AT_FDCWD, (root / "music/dir").c_str(), AT_FDCWD,
                      (root / "music/dir-link").c_str(), RENAME_EXCHANGE);
        }
    });
    int served = 0;
    long leaked = 0;
    for (int i = 0; i < 4000; ++i) {
        for (const char* ref : {"track.mp3", "dir/t.mp3"}) {
            std::string chunk;
            // A read landing on the link side may throw or fail; that is allowed, only outside
            // bytes are not.
            try {
                chunk = DesktopMusicLibrary::read(folder, ref, 0);
            } catch (const std::exception&) {
            }
            // The same ref through openBeneath's walk, read from offset 0; a failed open
            // contributes an empty string.
            auto walked =
                localfs::openBeneath(musicFd.get(), ref, O_RDONLY, localfs::Resolution::walk);
            for (auto text : {chunk, walked ? localfs::chunk(walked.get(), 0, 4096) : ""}) {
                auto bytes = base64::decode(text).value();
                // 'X' bytes in either result count as leaked, non-empty results as served.
                leaked += std::count(bytes.begin(), bytes.end(), 'X');
                served += !bytes.empty();
            }
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, 0) << "bytes from outside the folder";
    // served above zero shows reads got through between the swaps, so a zero leak count does not
    // just mean every read failed.
    EXPECT_GT(served, 0) << "reads went through between the swaps";
}

} // namespace
} // namespace mirn::testing
