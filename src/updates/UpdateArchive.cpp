/*
 * Checks an update package's ZIP central directory before anything is unpacked. findEndRecord
 * locates the end-of-central-directory record, and validateArchive reads its entry count, size and
 * offset. checkEntry then walks the headers one after another, each call answering where the next
 * header starts. Every read goes through Reader, which throws on a read past the data, and every
 * failure throws UpdateError. checkPackage first checks the file's length and SHA-256 against the
 * manifest entry, then runs the same walk.
 */
#include "updates/UpdateArchive.h"

#include "platform/Json.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateManifest.h"

#include <string_view>

namespace mirn::updates {

namespace {

constexpr std::size_t endRecordBytes = 22;
// The end record is 22 bytes followed by a comment of at most 65535 bytes, so it starts within
// this many bytes of the end.
constexpr std::size_t endSearchWindow = endRecordBytes + 65535;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t headerSignature = 0x02014b50;
constexpr std::size_t headerBytes = 46;
constexpr std::uint32_t mostEntries = 9999;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {}

    // The little-endian integer of `bytes` bytes at `at`.
    std::uint64_t read(std::uint64_t at, int bytes) const {
        // A read reaching past the data throws instead of touching memory beyond the span.
        if (at + static_cast<std::uint64_t>(bytes) > m_data.size())
            throw UpdateError("更新包目录截断");
        std::uint64_t value = 0;
        // Most significant byte first: bytes 50 4b 05 06 at `at` read as 0x06054b50.
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | m_data[at + static_cast<std::uint64_t>(i)];
        return value;
    }
    std::string_view text(std::uint64_t at, std::uint64_t length) const {
        // Unchecked here: callers must bound `at + length` first, which checkEntry does by testing
        // `next > end` before calling it.
        return {reinterpret_cast<const char*>(m_data.data() + at), length};
    }
    std::size_t size() const { return m_data.size(); }

private:
    std::span<const std::uint8_t> m_data;
};

std::uint64_t findEndRecord(const Reader& data) {
    // The scan runs backward from the last place a whole record fits, down to `lowest`. For a
    // 100-byte package it tries offsets 78 down to 0, and the signature nearest the end wins.
    std::uint64_t lowest = data.size() > endSearchWindow ? data.size() - endSearchWindow : 0;
    for (std::uint64_t at = data.size() - endRecordBytes + 1; at-- > lowest;)
        if (data.read(at, 4) == endSignature)
            return at;
    throw UpdateError("不支持该更新包");
}

} // namespace

bool allowedEntryName(std::string_view name) {
    if (!json::isValidUtf8(name) || !name.starts_with(topFolder) ||
        name.find('\\') != std::string_view::npos || hasControlCharacter(name))
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        // Each slash-separated part is compared with ".."; a trailing slash leaves an empty last
        // part, which passes.
        if (name.substr(start, end == std::string_view::npos ? end : end - start) == "..")
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

namespace {

// Checks the entry at `at`, adds its name to `names` and answers where the next one starts.
std::uint64_t checkEntry(const Reader& data, std::uint64_t at, std::uint64_t end,
                         std::uint64_t& unpacked, std::vector<ArchiveEntry>& names) {
    auto flags = data.read(at + 8, 2);
    // Flag 0x0800 marks a UTF-8 name and must be set; 0x0001 marks encryption and must not be.
    if (data.read(at, 4) != headerSignature || !(flags & 0x0800) || (flags & 0x0001))
        throw UpdateError("更新包文件头无效");
    auto nameLength = data.read(at + 28, 2);
    // The next header follows this one's fixed 46 bytes, its name, its extra field and its
    // comment.
    auto next = at + headerBytes + nameLength + data.read(at + 30, 2) + data.read(at + 32, 2);
    auto attributes = data.read(at + 38, 4);
    // The length test comes first, so the name is only read inside the directory. A Unix file type
    // of 0xA in the top four bits of the external attributes is a symbolic link.
    if (next > end || !allowedEntryName(data.text(at + headerBytes, nameLength)) ||
        (attributes >> 28) == 0xA)
        throw UpdateError("更新包文件路径无效");
    names.push_back({std::string(data.text(at + headerBytes, nameLength)),
                     static_cast<std::uint32_t>(attributes >> 16)});
    // Adds each entry's declared uncompressed size, so the bound applies to the whole package.
    unpacked += data.read(at + 24, 4);
    if (unpacked > largestUnpacked)
        throw UpdateError("更新包展开过大");
    return next;
}

} // namespace

std::vector<ArchiveEntry> validateArchive(std::span<const std::uint8_t> package) {
    if (package.size() < endRecordBytes)
        throw UpdateError("更新包不完整");
    Reader data(package);
    auto record = findEndRecord(data);
    // A nonzero disk number means a multi-disk archive.
    if (data.read(record + 4, 4) != 0)
        throw UpdateError("不支持该更新包");
    auto entries = data.read(record + 10, 2);
    auto size = data.read(record + 12, 4);
    auto offset = data.read(record + 16, 4);
    // The directory must lie wholly before the end record, and there must be 1 to mostEntries
    // entries.
    if (entries < 1 || entries > mostEntries || offset + size > record)
        throw UpdateError("更新包目录无效");
    auto end = offset + size;
    std::uint64_t at = offset, unpacked = 0;
    std::vector<ArchiveEntry> names;
    for (std::uint64_t i = 0; i < entries; ++i)
        at = checkEntry(data, at, end, unpacked, names);
    // Leftover bytes after the counted entries mean the count and the directory size disagree.
    if (at != end)
        throw UpdateError("更新包目录不匹配");
    return names;
}

std::vector<ArchiveEntry> checkPackage(const std::filesystem::path& package, const Json& entry) {
    // The read is capped at largestPackage before anything is hashed.
    auto text = readSmallFile(package, static_cast<std::size_t>(largestPackage));
    std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (static_cast<std::int64_t>(bytes.size()) != json::integer(entry, "bytes") ||
        sha256Hex(bytes) != json::string(entry, "sha256"))
        throw UpdateError("更新文件校验失败");
    return validateArchive(bytes);
}

} // namespace mirn::updates
