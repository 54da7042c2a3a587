/*
 * Shared file helpers for the updater and the installer: bounded whole-file reads, JSON writes
 * through a temporary file and a rename, a one-step swap of two paths, and SHA-256 in lower-case
 * hex over bytes or a streamed file. It also holds the control-character test that package names
 * and seal paths must pass. Both SHA-256 helpers use one OpenSSL context wrapper, freed when it
 * leaves scope.
 */
#include "updates/UpdateFiles.h"

#include "platform/RandomId.h"
#include "updates/UpdateManifest.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace mirn::updates {

namespace fs = std::filesystem;

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext newSha256() {
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    return context;
}

std::string hexDigest(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string text;
    // Two hex digits per byte, high nibble first: 0xAB becomes "ab", and SHA-256's 32 bytes give
    // 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

} // namespace

std::string readSmallFile(const fs::path& file, std::size_t limit) {
    // The size is checked before reading and the text again after, since the file can grow in
    // between.
    if (fs::file_size(file) > limit)
        throw UpdateError("更新文件处理失败");
    std::ifstream input(file, std::ios::binary);
    if (!input)
        throw fs::filesystem_error("open", file, std::error_code(errno, std::generic_category()));
    std::string text((std::istreambuf_iterator<char>(input)), {});
    if (text.size() > limit)
        throw UpdateError("更新文件处理失败");
    return text;
}

std::vector<std::uint8_t> readKey(const fs::path& file) {
    auto bytes = readSmallFile(file, 65536);
    return {bytes.begin(), bytes.end()};
}

bool writeJsonAtomically(const fs::path& file, const Json& value) {
    auto temporary = file;
    // The random suffix keeps concurrent writers from sharing one temporary file beside the
    // target.
    temporary += "." + randomId() + ".tmp";
    {
        std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
        output << value.dump();
        output.flush();
        if (!output) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    // Renaming within the same folder replaces the target in one step, so readers see the old text
    // or the new, never a part.
    fs::rename(temporary, file, error);
    if (error)
        fs::remove(temporary, error);
    return !error;
}

bool exchangePaths(const fs::path& first, const fs::path& second) {
    // RENAME_EXCHANGE swaps both names in one step, and both paths must exist.
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    // EINVAL and ENOSYS mean the file system or kernel does not offer the swap, so nothing changed
    // and the caller falls back.
    if (errno == EINVAL || errno == ENOSYS)
        return false;
    throw fs::filesystem_error("exchange", first, second,
                               std::error_code(errno, std::generic_category()));
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    auto context = newSha256();
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return hexDigest(context.get());
}

std::string fileSha256(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input)
        throw UpdateError("更新文件处理失败");
    auto context = newSha256();
    std::vector<char> buffer(1 << 16);
    // The last read usually comes up short and fails, but gcount still holds its bytes, so they
    // are hashed before the loop ends.
    while (input.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
           input.gcount() > 0)
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(input.gcount()));
    return hexDigest(context.get());
}

bool hasControlCharacter(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        if (byte == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0 &&
            static_cast<unsigned char>(name[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

} // namespace mirn::updates
