/*
 * Checks an unpacked update bundle against its signed seal. validateBundle first compares the
 * bundle's identifier and short version string. It then hashes the bundle's regular files with
 * bundleFiles and reads the listed digests and signature with readSeal. Both sorted lists must be
 * equal, and the signature must verify over sealText of the listed files. Most failures throw the
 * same UpdateError through unsealed; a wrong identity and a link carry messages of their own.
 */
#include "desktop/updater/UpdateBundle.h"

#include "desktop/updater/UpdateManifest.h"
#include "platform/Base64.h"
#include "platform/Bundle.h"
#include "platform/Json.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <openssl/evp.h>

namespace mirn::updates {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void unsealed() {
    throw UpdateError("更新文件处理失败");
}

// Hashes the file in 64 KiB chunks and answers the digest in lowercase hex, 64 characters for
// SHA-256.
std::string sha256Of(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input)
        unsealed();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    // The last read fails at end of file but still has a positive gcount, so the final partial
    // chunk is hashed too.
    while (input.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
           input.gcount() > 0)
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(input.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: a byte 0xAB becomes "ab".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The seal's listed files, sorted by path, and its signature; nothing usable: unsealed.
std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::uint8_t>>
readSeal(const fs::path& bundle) {
    std::ifstream input(bundle / sealPath, std::ios::binary);
    // A missing seal gives empty text, which the parse then refuses.
    std::string text((std::istreambuf_iterator<char>(input)), {});
    auto seal = json::parseBounded(text);
    if (!seal || !seal->is_object() || !(*seal)["files"].is_object())
        unsealed();
    auto signature = base64::decode(json::string(*seal, "signature").value_or(""));
    if (!signature)
        unsealed();
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [path, digest] : (*seal)["files"].items()) {
        if (!digest.is_string())
            unsealed();
        files.emplace_back(path, digest.get<std::string>());
    }
    // Sorting makes the comparison with bundleFiles independent of the order of the JSON keys.
    std::sort(files.begin(), files.end());
    return {files, *signature};
}

} // namespace

// One "digest path" line per file, joined by '\n' with no trailing newline. Example: ("a","d1")
// and ("b","d2") give "d1 a\nd2 b". The signature covers exactly this text, so its layout and
// order must stay as they are.
std::string sealText(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string text;
    for (const auto& [path, digest] : files) {
        if (!text.empty())
            text += '\n';
        text += digest + " " + path;
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> bundleFiles(const fs::path& bundle) {
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code error;
    // An iteration error ends the loop and is checked once the loop is done.
    for (fs::recursive_directory_iterator walk(bundle, error), end; !error && walk != end;
         walk.increment(error)) {
        // symlink_status reports a link as a link instead of following it.
        auto type = walk->symlink_status(error).type();
        if (error)
            unsealed();
        if (type == fs::file_type::symlink)
            throw UpdateError("更新包含不允许的链接");
        if (type == fs::file_type::directory)
            continue;
        if (type != fs::file_type::regular)
            unsealed();
        auto relative = fs::relative(walk->path(), bundle).string();
        // The seal file is left out because it cannot list its own digest.
        if (relative != sealPath)
            files.emplace_back(relative, sha256Of(walk->path()));
    }
    if (error)
        unsealed();
    std::sort(files.begin(), files.end());
    return files;
}

void validateBundle(const fs::path& bundle, const std::string& version,
                    const std::vector<std::uint8_t>& keyDer) {
    auto candidate = Bundle::at(bundle);
    if (candidate.identifier() != bundleIdentifier ||
        json::string(candidate.info(), "CFBundleShortVersionString") != version)
        throw UpdateError("更新包版本或应用身份不匹配");
    auto files = bundleFiles(bundle);
    auto [listed, signature] = readSeal(bundle);
    // Equal lists mean the same paths with the same digests: no extra, missing or altered file.
    if (listed != files || !signatureVerifies(sealText(listed), signature, keyDer))
        unsealed();
}

} // namespace mirn::updates
