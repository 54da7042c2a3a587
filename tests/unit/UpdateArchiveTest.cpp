// The update package's central directory, read before anything is unpacked: archives built here
// entry by entry (stored, with real local headers), each with the one fault a case needs.
#include "desktop/updater/UpdateArchive.h"

#include "desktop/updater/UpdateManifest.h"

#include <fstream>
#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

struct Entry {
    std::string name;
    std::string data;
    std::uint16_t flags = 0x0800;
    std::uint32_t attributes = 0100644u << 16;
    std::optional<std::uint32_t> unpacked;
};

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

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

std::vector<std::uint8_t> zip(const Archive& archive) {
    std::vector<std::uint8_t> out, directory;
    for (const auto& entry : archive.entries) {
        auto local = out.size();
        put(out, 0x04034b50, 4);
        put(out, 20, 2);
        put(out, entry.flags, 2);
        put(out, 0, 2 + 2 + 2 + 4);
        put(out, entry.data.size(), 4);
        put(out, entry.data.size(), 4);
        put(out, entry.name.size(), 2);
        put(out, 0, 2);
        put(out, entry.name);
        put(out, entry.data);
        put(directory, 0x02014b50, 4);
        put(directory, 0x031e, 2);
        put(directory, 20, 2);
        put(directory, entry.flags, 2);
        put(directory, 0, 2 + 2 + 2 + 4);
        put(directory, entry.data.size(), 4);
        put(directory, entry.unpacked.value_or(entry.data.size()), 4);
        put(directory, entry.name.size(), 2);
        put(directory, 0, 2 + 2 + 2 + 2);
        put(directory, entry.attributes, 4);
        put(directory, local, 4);
        put(directory, entry.name);
    }
    auto offset = out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    out.insert(out.end(), archive.gap, 0);
    put(out, 0x06054b50, 4);
    put(out, archive.disks, 4);
    put(out, archive.entries.size(), 2);
    put(out, archive.count.value_or(static_cast<std::uint16_t>(archive.entries.size())), 2);
    put(out, static_cast<std::int64_t>(directory.size()) + archive.directoryExtra, 4);
    put(out, offset, 4);
    put(out, archive.comment.size(), 2);
    put(out, archive.comment);
    put(out, archive.junk);
    return out;
}

std::string failureOf(const std::vector<std::uint8_t>& package) {
    try {
        updates::validateArchive(package);
        return "";
    } catch (const updates::UpdateError& error) {
        return error.what();
    }
}

Archive bundle() {
    return {.entries = {{.name = "Brackel电台.app/", .attributes = 040755u << 16},
                        {.name = "Brackel电台.app/Contents/Info.plist", .data = "<plist/>"}}};
}

TEST(UpdateArchiveTest, APlainBundleArchivePassesAndEachFaultHasItsText) {
    EXPECT_EQ(failureOf(zip(bundle())), "");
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
             a.comment = std::string(65535, 'c');
             a.junk = "j";
         }),
         "不支持该更新包"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(failureOf(each.package), each.failure) << each.name;
}

// An archive another tool wrote (Python's zipfile, the fuzz corpus's seed) passes too.
TEST(UpdateArchiveTest, AnArchiveFromAnotherToolPasses) {
    std::ifstream seed(std::string(MIRN_FUZZ_CORPUS_DIR) +
                           "/update_package/3f407169ac60b332bbe629a438e25339024d962a",
                       std::ios::binary);
    std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(seed)), {});
    ASSERT_FALSE(package.empty());
    EXPECT_EQ(failureOf(package), "");
}

TEST(UpdateArchiveTest, SizesAndTruncationAtTheirBounds) {
    auto exact = bundle();
    exact.entries[1].unpacked = 209715200;
    EXPECT_EQ(failureOf(zip(exact)), "");
    EXPECT_EQ(failureOf(std::vector<std::uint8_t>(21, 0)), "更新包不完整");
    EXPECT_EQ(failureOf(std::vector<std::uint8_t>(22, 0)), "不支持该更新包");
    // A directory of one header cut after its flags, right before the end record: its name
    // lengths would be read past the end of the data.
    std::vector<std::uint8_t> cut;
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
    for (int i = 0; i < 10000; ++i)
        big.entries.push_back({.name = "Brackel电台.app/" + std::to_string(i)});
    EXPECT_EQ(failureOf(zip(big)), "更新包目录无效") << "at most 9999 entries";
}

} // namespace
} // namespace mirn::testing
