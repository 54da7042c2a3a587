/*
 * Checks an unpacked bundle against its seal. bundleFiles hashes every regular file below the
 * bundle, and readSeal reads the listed files and the signature. validateBundle requires the two
 * lists to be equal and the signature to verify over sealText of them. Both lists are sorted by
 * path, so they compare equal whatever order they were read in. sealText and sealDocument build
 * the signed text and the JSON document from the same list.
 */
#include "updates/UpdateBundle.h"

#include "platform/Base64.h"
#include "platform/Bundle.h"
#include "platform/Json.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateManifest.h"

#include <algorithm>
#include <fstream>
#include <memory>

namespace mirn::updates {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void unsealed() {
    throw UpdateError("更新文件处理失败");
}

// The seal's listed files, sorted by path, and its signature; nothing usable: unsealed.
std::pair<SealedFiles, std::vector<std::uint8_t>> readSeal(const fs::path& bundle) {
    std::ifstream input(bundle / sealPath, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(input)), {});
    auto seal = json::parseBounded(text);
    // Any shape other than an object holding a "files" object ends in unsealed, as does a
    // signature that does not decode or a digest that is not a string.
    if (!seal || !seal->is_object() || !(*seal)["files"].is_object())
        unsealed();
    auto signature = base64::decode(json::string(*seal, "signature").value_or(""));
    if (!signature)
        unsealed();
    SealedFiles files;
    for (const auto& [path, digest] : (*seal)["files"].items()) {
        if (!digest.is_string())
            unsealed();
        files.emplace_back(path, digest.get<std::string>());
    }
    std::sort(files.begin(), files.end());
    return {files, *signature};
}

std::string framed(const std::string& field) {
    // For example, "abc" becomes "3:abc"; the length prefix keeps a space or colon inside a path
    // from shifting the fields.
    return std::to_string(field.size()) + ":" + field;
}

} // namespace

std::string sealText(const SealedFiles& files) {
    // A single file "a" with a 64-character digest d gives "mirn-seal/2 1\n1:a 64:d\n".
    std::string text = "mirn-seal/2 " + std::to_string(files.size()) + "\n";
    for (const auto& [path, digest] : files)
        text += framed(path) + " " + framed(digest) + "\n";
    return text;
}

Json sealDocument(const SealedFiles& files, const std::string& signature) {
    Json listed = Json::object();
    for (const auto& [path, digest] : files)
        listed[path] = digest;
    return Json{{"files", listed}, {"signature", signature}};
}

SealedFiles bundleFiles(const fs::path& bundle) {
    SealedFiles files;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(bundle, error), end; !error && walk != end;
         walk.increment(error)) {
        // symlink_status looks at the entry itself, so a link is seen as a link and not as what it
        // points at.
        auto type = walk->symlink_status(error).type();
        if (error)
            unsealed();
        if (type == fs::file_type::symlink)
            throw UpdateError("更新包含不允许的链接");
        auto relative = fs::relative(walk->path(), bundle).string();
        // This test comes before the directory test, so folder names must pass it too.
        if (hasControlCharacter(relative))
            unsealed();
        if (type == fs::file_type::directory)
            continue;
        if (type != fs::file_type::regular)
            unsealed();
        // The seal is left out because it cannot list its own digest.
        if (relative != sealPath)
            files.emplace_back(relative, fileSha256(walk->path()));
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
    // Comparing the lists catches any added, missing or changed file. The signature is then
    // checked over the listed text, which by now equals the bundle's.
    if (listed != files || !signatureVerifies(sealText(listed), signature, keyDer))
        unsealed();
}

} // namespace mirn::updates
