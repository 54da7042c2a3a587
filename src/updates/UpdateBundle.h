#pragma once

#include "platform/Json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mirn::updates {

inline constexpr const char* bundleIdentifier = "brackel.MirnRecords";
// The bundle's seal, in place of a platform code signature: a JSON object
//   {"files": {"<path below the bundle>": "<SHA-256, lower-case hex>", ...},
//    "signature": "<base64 RSA PKCS #1 v1.5 SHA-256 signature by the update key>"}
// listing every regular file of the bundle but the seal itself. The signature covers
// `sealText` of the listed files, which must be the bundle's own (whose names hold no control
// character).
inline constexpr const char* sealPath = "Contents/_CodeSignature/CodeResources";

using SealedFiles = std::vector<std::pair<std::string, std::string>>;

// The signed text of a file list (path, digest), sorted by path: a header line with the count,
// then one line per file in which the path and the digest are each framed by their byte length,
//   "mirn-seal/2 <count>\n" then "<length>:<path> <length>:<sha256>\n" per file,
// so that no two different lists give the same text, whatever bytes a path holds.
std::string sealText(const SealedFiles& files);

// The seal's JSON document of a file list and its base64 signature.
Json sealDocument(const SealedFiles& files, const std::string& signature);

// The regular files below `bundle` but the seal, with their SHA-256, sorted by path. Throws
// UpdateError("更新包含不允许的链接") for a symbolic link anywhere, and
// UpdateError("更新文件处理失败") for anything else that is neither a file nor a folder, a name
// holding a control character, or a file that cannot be read.
SealedFiles bundleFiles(const std::filesystem::path& bundle);

// The checks of an unpacked or staged bundle: its identifier and `version`
// ("更新包版本或应用身份不匹配"), no links ("更新包含不允许的链接"), and a seal signed by the key
// `keyDer` that lists exactly its files with their digests ("更新文件处理失败").
void validateBundle(const std::filesystem::path& bundle, const std::string& version,
                    const std::vector<std::uint8_t>& keyDer);

} // namespace mirn::updates
