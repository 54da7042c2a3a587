/*
 * Reads this platform's entry from an update manifest, checks its fields and its RSA signature
 * against a DER public key, and orders versions. platformEntry picks the entry out of the parsed
 * manifest, and verify then checks it in a fixed order: the object shape, then the fields
 * (checkFields), then the signature's length, then the signature over signedText. signedText reads
 * the fields with get and no checks of its own, so it relies on checkFields having passed first.
 */
#include "updates/UpdateManifest.h"

#include "platform/Base64.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace mirn::updates {

namespace {

// A 3072-bit key gives 384-byte signatures, and signatureOf requires exactly that length.
constexpr std::size_t signatureBytes = keyBits / 8;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The three numbers of a version; fewer or more when it has another shape.
std::vector<long> versionNumbers(std::string_view text) {
    std::vector<long> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('.', start);
        auto piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        long value = 0;
        auto [rest, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (!piece.empty() && error == std::errc() && rest == piece.data() + piece.size())
            numbers.push_back(value);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return numbers;
}

[[noreturn]] void invalid() {
    throw UpdateError("更新清单无效");
}

std::vector<std::uint8_t> signatureOf(const Json& entry) {
    auto text = json::string(entry, "signature");
    if (!text)
        invalid();
    auto decoded = base64::decode(*text);
    if (!decoded || decoded->size() != signatureBytes)
        invalid();
    return *decoded;
}

// 64 lower-case hexadecimal digits.
bool isDigest(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Three numbers of one to six digits, separated by dots.
bool isVersion(std::string_view text) {
    for (int part = 0; part < 3; ++part) {
        auto digits = std::min(text.find_first_not_of("0123456789"), text.size());
        if (digits < 1 || digits > 6)
            return false;
        text.remove_prefix(digits);
        if (part < 2 && !text.starts_with('.'))
            return false;
        if (part < 2)
            text.remove_prefix(1);
    }
    return text.empty();
}

void checkFields(const Json& entry) {
    auto version = json::string(entry, "version");
    auto url = json::string(entry, "url");
    auto bytes = json::integer(entry, "bytes");
    auto sha256 = json::string(entry, "sha256");
    // An absent url is a nullopt, which compares unequal to packagePath and so is refused like a
    // wrong one; bytes must lie in 1 to largestPackage.
    if (!version || url != packagePath || !bytes || *bytes < 1 || *bytes > largestPackage ||
        !sha256 || !isDigest(*sha256))
        invalid();
}

std::unique_ptr<EVP_PKEY, KeyFree> trustedKey(const std::vector<std::uint8_t>& keyDer) {
    const unsigned char* cursor = keyDer.data();
    // d2i_PublicKey with EVP_PKEY_RSA reads a PKCS #1 RSAPublicKey and advances cursor past what
    // it consumed.
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(keyDer.size())));
    // The key is refused when bytes are left over after it, or when it is not exactly keyBits
    // long.
    if (!key || cursor != keyDer.data() + keyDer.size() || EVP_PKEY_get_bits(key.get()) != keyBits)
        throw UpdateError("缺少受信任的更新公钥");
    return key;
}

} // namespace

bool newer(std::string_view a, std::string_view b) {
    if (!isVersion(a))
        return false;
    auto mine = versionNumbers(a), theirs = versionNumbers(b);
    // Only `a` has to pass isVersion; `b` only has to yield three numbers. The vectors compare
    // number by number, so "1.10.0" against "1.9.9" compares {1,9,9} < {1,10,0}, which is true.
    return mine.size() == 3 && theirs.size() == 3 && theirs < mine;
}

std::string signedText(const Json& entry) {
    return std::string(platformKey) + "\n" + entry["version"].get<std::string>() + "\n" +
           entry["url"].get<std::string>() + "\n" +
           std::to_string(entry["bytes"].get<std::int64_t>()) + "\n" +
           entry["sha256"].get<std::string>();
}

bool signatureVerifies(std::string_view text, const std::vector<std::uint8_t>& signature,
                       const std::vector<std::uint8_t>& keyDer) {
    auto key = trustedKey(keyDer);
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    // EVP_DigestVerify answers 1 only on a match; a mismatch (0) and an error (negative) both give
    // false.
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

void verify(const Json& entry, const std::vector<std::uint8_t>& keyDer) {
    if (!entry.is_object())
        invalid();
    checkFields(entry);
    auto signature = signatureOf(entry);
    if (!signatureVerifies(signedText(entry), signature, keyDer))
        throw UpdateError("更新签名校验失败");
}

Json platformEntry(std::string_view text) {
    auto manifest = json::parseBounded(text);
    if (!manifest)
        throw UpdateError("未能读取数据，因为它的格式不正确。");
    const Json* entry = nullptr;
    // Any shape other than an object holding "platforms" holding an object under platformKey
    // leaves entry null and lands in the same error.
    if (manifest->is_object()) {
        auto platforms = manifest->find("platforms");
        if (platforms != manifest->end() && platforms->is_object()) {
            auto found = platforms->find(platformKey);
            if (found != platforms->end() && found->is_object())
                entry = &*found;
        }
    }
    if (!entry || !json::string(*entry, "version"))
        throw UpdateError("更新清单缺少 Mac 版本信息");
    return *entry;
}

} // namespace mirn::updates
