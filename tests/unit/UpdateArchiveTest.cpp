// The update package's central directory, read before anything is unpacked: archives built here
// entry by entry (stored, with real local headers), each with the one fault a case needs.
#include "updates/UpdateArchive.h"

#include "updates/UpdateManifest.h"
#include "updates/UpdateUnpack.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

namespace mirn::testing {
namespace {

// One entry to write. Its flags default to the UTF-8 name bit, and its external attributes carry a
// regular file mode of 0644 in their upper 16 bits, as Unix zip tools write them.
struct Entry {
    std::string name;
    std::string data;
    std::uint16_t flags = 0x0800;
    std::uint32_t attributes = 0100644u << 16;
    // When set, only the central directory reports this unpacked size, while the local header
    // keeps the real one, so the directory can understate what the entry holds.
    std::optional<std::uint32_t> unpacked;
    // The name the local header gives, when it disagrees with the directory.
    std::optional<std::string> localName;
    // Deflate `deflated` zero bytes in place of `data`. The local header always tells the true
    // size; the directory tells `unpacked` when set.
    std::size_t deflated = 0;
};

// The CRC-32 of `data`, or of `zeros` zero bytes.
std::uint32_t crcOf(const std::string& data, std::size_t zeros) {
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // Zeros are fed in 1 MiB slices so a count beyond largestUnpacked needs no buffer of that
    // size; each crc32 call continues from the previous value.
    std::string block(1 << 20, '\0');
    for (std::size_t left = zeros; left > 0;) {
        auto piece = std::min(left, block.size());
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(piece));
        left -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

// Raw deflate of `count` zero bytes.
std::string deflatedZeros(std::size_t count) {
    z_stream stream{};
    // Negative window bits give a raw deflate stream with no zlib header or trailer, which is the
    // form a zip entry stores.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0'), out;
    std::vector<char> buffer(1 << 16);
    // Each pass loads the next slice of at most 1 MiB. The last slice is sent with Z_FINISH, and
    // output is drained until deflate leaves room in the buffer, which means the stream has ended.
    for (std::size_t left = count; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0 && left > 0) {
            auto piece = std::min(left, zeros.size());
            stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
            stream.avail_in = static_cast<uInt>(piece);
            left -= piece;
        }
        int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&stream);
    return out;
}

// Whole-archive settings used to inject faults. disks fills the two 2-byte disk number fields of
// the end record. directoryExtra is added to the recorded directory size. count, when set,
// replaces the total entry count while the per-disk count stays true. junk follows the comment and
// is not counted in its length.
struct Archive {
    std::vector<Entry> entries;
    std::string comment;
    std::string junk;
    // Bytes between the central directory and the end record.
    std::size_t gap = 0;
    std::uint32_t disks = 0;
    int directoryExtra = 0;
    std::optional<std::uint16_t> count;
};

// `value` in `bytes` little-endian bytes (zeros past its eighth).
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
}

void put(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// The fields both headers share, from "version needed" to the name's length.
void putEntryFields(std::vector<std::uint8_t>& out, const Entry& entry, bool deflated,
                    std::uint32_t crc, std::size_t stored, std::size_t unpacked,
                    std::size_t nameLength) {
    // Version needed 2.0; the method is 8 for deflate and 0 for stored.
    put(out, 20, 2);
    put(out, entry.flags, 2);
    put(out, deflated ? 8 : 0, 2);
    // Modification time and date, both left zero.
    put(out, 0, 2 + 2);
    put(out, crc, 4);
    put(out, stored, 4);
    put(out, unpacked, 4);
    put(out, nameLength, 2);
}

std::vector<std::uint8_t> zip(const Archive& archive) {
    std::vector<std::uint8_t> out, directory;
    for (const auto& entry : archive.entries) {
        // Offset of this local header, later recorded in the directory entry so that readers can
        // find it.
        auto local = out.size();
        bool deflated = entry.deflated > 0;
        std::string stored = deflated ? deflatedZeros(entry.deflated) : entry.data;
        auto size = deflated ? entry.deflated : entry.data.size();
        // The CRC always covers the true content, so only the fields a case overrides disagree.
        auto crc = crcOf(deflated ? std::string() : entry.data, deflated ? entry.deflated : 0);
        const auto& localName = entry.localName.value_or(entry.name);
        put(out, 0x04034b50, 4);
        // The local header always carries the true sizes and the local name; only the directory
        // copy below takes the unpacked size and name a case overrides.
        putEntryFields(out, entry, deflated, crc, stored.size(), size, localName.size());
        put(out, 0, 2);
        put(out, localName);
        put(out, stored);
        put(directory, 0x02014b50, 4);
        // Version made by: the upper byte 3 marks Unix, which tells readers that the attributes'
        // high 16 bits are a file mode.
        put(directory, 0x031e, 2);
        putEntryFields(directory, entry, deflated, crc, stored.size(),
                       entry.unpacked.value_or(size), entry.name.size());
        // Extra length, comment length, starting disk and internal attributes, all zero.
        put(directory, 0, 2 + 2 + 2 + 2);
        put(directory, entry.attributes, 4);
        put(directory, local, 4);
        put(directory, entry.name);
    }
    auto offset = out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    // The gap sits after the directory and is not counted in its recorded size, so the end record
    // follows one byte later than the size and offset predict.
    out.insert(out.end(), archive.gap, 0);
    put(out, 0x06054b50, 4);
    put(out, archive.disks, 4);
    put(out, archive.entries.size(), 2);
    put(out, archive.count.value_or(static_cast<std::uint16_t>(archive.entries.size())), 2);
    // Signed, so directoryExtra moves the recorded size away from the real one before it is
    // truncated to four bytes.
    put(out, static_cast<std::int64_t>(directory.size()) + archive.directoryExtra, 4);
    put(out, offset, 4);
    put(out, archive.comment.size(), 2);
    put(out, archive.comment);
    put(out, archive.junk);
    return out;
}

// An empty string means validateArchive accepted the bytes; only UpdateError is caught, so any
// other exception fails the test.
std::string failureOf(const std::vector<std::uint8_t>& package) {
    try {
        updates::validateArchive(package);
        return "";
    } catch (const updates::UpdateError& error) {
        return error.what();
    }
}

// A directory entry with a directory mode and no data, plus one stored file, both under the app
// folder's prefix.
Archive bundle() {
    return {.entries = {{.name = "Brackel电台.app/", .attributes = 040755u << 16},
                        {.name = "Brackel电台.app/Contents/Info.plist", .data = "<plist/>"}}};
}

TEST(UpdateArchiveTest, APlainBundleArchivePassesAndEachFaultHasItsText) {
    EXPECT_EQ(failureOf(zip(bundle())), "");
    // Builds a fresh bundle archive with one change applied, so each case carries exactly one
    // fault.
    auto with = [](auto change) {
        auto archive = bundle();
        change(archive);
        return zip(archive);
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> package;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"not flagged UTF-8", with([](Archive& a) { a.entries[1].flags = 0; }), "更新包文件头无效"},
        {"encrypted", with([](Archive& a) { a.entries[1].flags = 0x0801; }), "更新包文件头无效"},
        {"..", with([](Archive& a) { a.entries[1].name = "Brackel电台.app/../evil"; }),
         "更新包文件路径无效"},
        {"backslash", with([](Archive& a) { a.entries[1].name = "Brackel电台.app/a\\b"; }),
         "更新包文件路径无效"},
        {"NUL",
         with([](Archive& a) { a.entries[1].name = std::string("Brackel电台.app/a\0b", 21); }),
         "更新包文件路径无效"},
        {"absolute", with([](Archive& a) { a.entries[1].name = "/Brackel电台.app/x"; }),
         "更新包文件路径无效"},
        {"another folder", with([](Archive& a) { a.entries[1].name = "other.app/file"; }),
         "更新包文件路径无效"},
        {"prefix without slash", with([](Archive& a) { a.entries[1].name = "Brackel电台.appx/f"; }),
         "更新包文件路径无效"},
        {"not UTF-8", with([](Archive& a) { a.entries[1].name = "Brackel电台.app/\xff"; }),
         "更新包文件路径无效"},
        {"symbolic link", with([](Archive& a) { a.entries[1].attributes = 0120777u << 16; }),
         "更新包文件路径无效"},
        {"bomb", with([](Archive& a) { a.entries[1].unpacked = 209715201; }), "更新包展开过大"},
        {"multi-disk", with([](Archive& a) { a.disks = 1; }), "不支持该更新包"},
        {"directory one byte larger", with([](Archive& a) {
             // The recorded size claims one byte more than the headers take, and a zero byte fills
             // that space, so size and offset still land on the end record yet disagree with the
             // headers read.
             a.gap = 1;
             a.directoryExtra = 1;
         }),
         "更新包目录不匹配"},
        {"no entries", with([](Archive& a) { a.count = 0; }), "更新包目录无效"},
        {"more entries than it holds", with([](Archive& a) { a.count = 3; }), "更新包文件头无效"},
        {"directory past the end record", with([](Archive& a) { a.directoryExtra = 100; }),
         "更新包目录无效"},
        {"largest comment", with([](Archive& a) { a.comment = std::string(65535, 'c'); }), ""},
        {"junk after the largest comment", with([](Archive& a) {
             // The end record now starts 65535 + 22 + 1 bytes before the end of the data, beyond
             // the span the largest comment allows, and the failure text is the same as for 22
             // zero bytes.
             a.comment = std::string(65535, 'c');
             a.junk = "j";
         }),
         "不支持该更新包"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(failureOf(each.package), each.failure) << each.name;
}

// Every control character a name could hold (C0, DEL, C1): the directory is refused, so nothing of
// the package is ever unpacked.
TEST(UpdateArchiveTest, ANameWithAnyControlCharacterIsRefused) {
    // Bytes 1 to 31; NUL is covered by its own case above.
    std::vector<std::string> controls;
    for (char byte = 1; byte < 0x20; ++byte)
        controls.emplace_back(1, byte);
    // DEL, then the two-byte UTF-8 forms of the first C1 character, U+0085, and the last C1
    // character.
    controls.insert(controls.end(), {"\x7f", "\xc2\x80", "\xc2\x85", "\xc2\x9f"});
    for (const auto& control : controls) {
        auto archive = bundle();
        archive.entries.push_back({.name = "Brackel电台.app/Contents/a" + control + "b"});
        EXPECT_EQ(failureOf(zip(archive)), "更新包文件路径无效")
            << "byte " << int(static_cast<unsigned char>(control.back()));
    }
    auto archive = bundle();
    // A no-break space, U+00A0, sits just past the C1 range, and accented and CJK letters are
    // printable.
    archive.entries.push_back({.name = "Brackel电台.app/Contents/\xc2\xa0 é 晴天"});
    EXPECT_EQ(failureOf(zip(archive)), "") << "a no-break space and letters are not controls";
}

// An archive another tool wrote (Python's zipfile, the fuzz corpus's seed) passes too.
TEST(UpdateArchiveTest, AnArchiveFromAnotherToolPasses) {
    std::ifstream seed(std::string(MIRN_FUZZ_CORPUS_DIR) +
                           "/update_package/3f407169ac60b332bbe629a438e25339024d962a",
                       std::ios::binary);
    // Reads the whole file as bytes; an empty vector means the seed file was not found, and the
    // assert reports that first.
    std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(seed)), {});
    ASSERT_FALSE(package.empty());
    EXPECT_EQ(failureOf(package), "");
}

TEST(UpdateArchiveTest, SizesAndTruncationAtTheirBounds) {
    auto exact = bundle();
    // Exactly 209715200 passes while 209715201 in the bomb case fails, so the limit on the
    // declared unpacked size is inclusive.
    exact.entries[1].unpacked = 209715200;
    EXPECT_EQ(failureOf(zip(exact)), "");
    // 21 bytes cannot hold the 22-byte end record. 22 zero bytes are long enough but carry no end
    // record signature.
    EXPECT_EQ(failureOf(std::vector<std::uint8_t>(21, 0)), "更新包不完整");
    EXPECT_EQ(failureOf(std::vector<std::uint8_t>(22, 0)), "不支持该更新包");
    // A directory of one header cut after its flags, right before the end record: its name
    // lengths would be read past the end of the data.
    std::vector<std::uint8_t> cut;
    // The directory holds 10 bytes: the signature, two versions and the flags. The end record
    // below records size 10 at offset 0 with one entry, while a full central header needs 46 fixed
    // bytes before its name.
    put(cut, 0x02014b50, 4);
    put(cut, 20, 2);
    put(cut, 20, 2);
    put(cut, 0x0800, 2);
    put(cut, 0x06054b50, 4);
    put(cut, 0, 4);
    put(cut, 1, 2);
    put(cut, 1, 2);
    put(cut, 10, 4);
    put(cut, 0, 4);
    put(cut, 0, 2);
    EXPECT_EQ(failureOf(cut), "更新包目录截断");
    Archive big;
    // 10000 entries, each valid on its own, are refused only because of their number.
    for (int i = 0; i < 10000; ++i)
        big.entries.push_back({.name = "Brackel电台.app/" + std::to_string(i)});
    EXPECT_EQ(failureOf(zip(big)), "更新包目录无效") << "at most 9999 entries";
}

// Unpacking reads the local headers and trusts none of them beyond the checked directory.
class UpdateUnpackTest : public ::testing::Test {
protected:
    // Starts from an empty folder so that leftovers of an earlier run cannot pass as output.
    void SetUp() override {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // The package is written to disk, and the directory returned by validateArchive is handed to
    // unpackPackage. A refusal from either step returns its text, so unpacking never runs on a
    // package whose directory failed.
    std::string unpack(const Archive& archive) {
        auto bytes = zip(archive);
        std::ofstream(root / "package.zip", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        try {
            updates::unpackPackage(root / "package.zip", updates::validateArchive(bytes),
                                   root / "work");
            return "";
        } catch (const updates::UpdateError& error) {
            return error.what();
        }
    }
    // Everything below the test's folder but the package.
    std::vector<std::string> written() {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.path().filename() != "package.zip")
                found.push_back(std::filesystem::relative(entry.path(), root).string());
        std::sort(found.begin(), found.end());
        return found;
    }

    const std::filesystem::path root = std::filesystem::temp_directory_path() / "mirn-unpack";
};

TEST_F(UpdateUnpackTest, TheBundleLandsWithItsPermissions) {
    auto archive = bundle();
    // 0104755 is an executable mode with the set-user-ID bit.
    archive.entries.push_back({.name = "Brackel电台.app/Contents/MacOS/MirnAudioHelper",
                               .data = "#!/bin/sh\n",
                               .attributes = 0104755u << 16});
    ASSERT_EQ(unpack(archive), "");
    auto app = root / "work" / "Brackel电台.app";
    std::ifstream plist(app / "Contents/Info.plist");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plist), {}), "<plist/>");
    struct stat info {};
    ASSERT_EQ(::stat((app / "Contents/MacOS/MirnAudioHelper").c_str(), &info), 0);
    // Only the permission bits are compared: the set-id bit must be dropped while the execute bits
    // stay.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "executable, without the set-id bit";
}

TEST_F(UpdateUnpackTest, ANameWithALineBreakIsRefusedBeforeAByteIsWritten) {
    auto archive = bundle();
    // validateArchive already refuses the control character, so unpackPackage never runs and
    // nothing appears under the folder.
    archive.entries.push_back({.name = "Brackel电台.app/Contents/a\nb", .data = "odd"});
    EXPECT_EQ(unpack(archive), "更新包文件路径无效");
    EXPECT_EQ(written(), std::vector<std::string>{});
}

TEST_F(UpdateUnpackTest, LocalHeadersThatDisagreeAndBombsThatLieAreRefused) {
    auto disagreeing = bundle();
    // The directory name is valid and only the local header differs, so the refusal has to come
    // from unpacking, which compares the two names.
    disagreeing.entries[1].localName = "Brackel电台.app/Contents/Other.plist";
    EXPECT_EQ(unpack(disagreeing), "更新包文件路径无效");
    auto escaping = bundle();
    escaping.entries[1].localName = "../escape";
    EXPECT_EQ(unpack(escaping), "更新包文件路径无效");
    // After both refusals only the work folder and the app's top folder exist: the directory entry
    // is created before the second entry's local header is refused.
    EXPECT_EQ(written(), (std::vector<std::string>{"work", "work/Brackel电台.app"}))
        << "nothing written outside the folder or under another name";

    // Clears the earlier output so that the size check sees only the bomb's file.
    std::filesystem::remove_all(root / "work");
    auto bomb = bundle();
    // The directory claims 1000 bytes, but the stored stream inflates to one byte more than
    // largestUnpacked; the CRC and the local sizes tell the truth.
    bomb.entries[1] = {.name = "Brackel电台.app/Contents/zeros",
                       .unpacked = 1000,
                       .deflated = updates::largestUnpacked + 1};
    EXPECT_EQ(unpack(bomb), "更新包展开过大") << "the directory says 1000 bytes";
    // The partial file left behind is no larger than largestUnpacked, so writing stopped before
    // the whole stream was inflated.
    EXPECT_LE(std::filesystem::file_size(root / "work/Brackel电台.app/Contents/zeros"),
              updates::largestUnpacked);
}

} // namespace
} // namespace mirn::testing
