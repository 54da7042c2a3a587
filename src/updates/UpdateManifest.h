#pragma once

#include "platform/Json.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The update manifest's entry for this platform, its signature and the order of versions.
namespace mirn::updates {

// The manifest's key for this build's platform, and where the manifest and the package live on
// the site.
inline constexpr const char* platformKey = "linux-x86_64";
inline constexpr const char* manifestPath = "/downloads/radio-updates.json";
inline constexpr const char* packagePath = "/downloads/brackel-radio-linux-x86_64.zip";
inline constexpr std::int64_t largestPackage = 104857600;
inline constexpr std::int64_t largestManifest = 16384;
// The trusted key: an RSA public key of this many bits, in PKCS #1 DER.
inline constexpr int keyBits = 3072;

// A failure of the updater, its text for the user.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user cancelled; never shown as such (a cancelled preparation has a text of its own).
class UpdateCancelled : public std::runtime_error {
public:
    UpdateCancelled() : std::runtime_error("更新已取消") {}
};

// True when `a` ("1.2.3", each number up to six digits) is strictly newer than `b`.
bool newer(std::string_view a, std::string_view b);

// The five lines the signature covers: the platform key, the version, the url, the size in
// decimal and the SHA-256, joined with line feeds. The entry must have been read by `verify`.
std::string signedText(const Json& entry);

// The manifest's entry for this platform, with the version it offers; throws UpdateError with
// "未能读取数据，因为它的格式不正确。" for text that is not JSON and "更新清单缺少 Mac 版本信息"
// for a manifest without the entry or its version.
Json platformEntry(std::string_view text);

// Checks the platform entry's fields and its RSA PKCS #1 v1.5 SHA-256 signature against the
// public key `keyDer`; throws UpdateError with "更新清单无效", "缺少受信任的更新公钥" or
// "更新签名校验失败".
void verify(const Json& entry, const std::vector<std::uint8_t>& keyDer);

// Whether `signature` is the RSA PKCS #1 v1.5 SHA-256 signature of `text` by the key `keyDer`;
// throws UpdateError("缺少受信任的更新公钥") when the key is not a 3072-bit RSA public key.
bool signatureVerifies(std::string_view text, const std::vector<std::uint8_t>& signature,
                       const std::vector<std::uint8_t>& keyDer);

} // namespace mirn::updates
