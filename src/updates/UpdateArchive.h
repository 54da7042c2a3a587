#pragma once

#include "platform/Json.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::updates {

// The bundle an update package holds, the folder every entry lies in, and the bound of what it
// unpacks to.
inline constexpr const char* bundleName = "Brackel电台.app";
inline constexpr const char* topFolder = "Brackel电台.app/";
inline constexpr std::uint64_t largestUnpacked = 209715200;

// Reads the package's ZIP central directory, and nothing else, before anything is unpacked: one
// disk, 1 to 9999 entries, every name UTF-8-flagged, not encrypted, under the top folder without
// backslashes, NULs or "..", no symbolic links, at most 200 MiB unpacked, and a directory that
// holds exactly its entries. Answers the entries; throws UpdateError with the failure's text.
struct ArchiveEntry {
    std::string name;
    // The Unix mode the directory records (type and permission bits); 0 when none.
    std::uint32_t mode = 0;
};
std::vector<ArchiveEntry> validateArchive(std::span<const std::uint8_t> package);

// Reads the package file and checks it is the one the manifest's `entry` signed (its length and
// SHA-256, else "更新文件校验失败"), then its directory as validateArchive does; answers the
// entries.
std::vector<ArchiveEntry> checkPackage(const std::filesystem::path& package, const Json& entry);

// A name an entry may have: UTF-8 under the top folder, without backslashes, control characters
// (NUL among them) or "..".
bool allowedEntryName(std::string_view name);

} // namespace mirn::updates
