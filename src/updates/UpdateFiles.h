#pragma once

#include "platform/Json.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// File work the updater and the installer share.
namespace mirn::updates {

// The whole file, refused (UpdateError "更新文件处理失败") when longer than `limit`; a file that
// cannot be read throws its filesystem_error.
std::string readSmallFile(const std::filesystem::path& file, std::size_t limit);

// An update key file's bytes (a PKCS #1 DER public key is a few hundred bytes).
std::vector<std::uint8_t> readKey(const std::filesystem::path& file);

// Writes `value` to `file` through a temporary file beside it and a rename; false on failure.
bool writeJsonAtomically(const std::filesystem::path& file, const Json& value);

// Swaps the two names at once. False when the file system cannot (nothing changed); other
// failures throw.
bool exchangePaths(const std::filesystem::path& first, const std::filesystem::path& second);

// Lower-case hexadecimal SHA-256 of bytes, and of a file's contents (a file that cannot be read:
// UpdateError "更新文件处理失败").
std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string fileSha256(const std::filesystem::path& file);

// Whether a UTF-8 name holds a control character (C0, DEL or C1). Such names are refused in
// packages and seals: a line break in a name could make one file list read as another.
bool hasControlCharacter(std::string_view name);

} // namespace mirn::updates
