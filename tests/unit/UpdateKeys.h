#pragma once

// Keys made for the update tests, and signing with them as the release tooling does.
#include "platform/Base64.h"
#include "platform/Json.h"
#include "updates/UpdateBundle.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

namespace mirn::testing {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

inline Key newKey(unsigned bits) {
    return Key(EVP_RSA_gen(bits));
}

// The public half in PKCS #1 DER, as the bundle carries it.
inline std::vector<std::uint8_t> publicDer(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    int length = i2d_PublicKey(key, &out);
    std::vector<std::uint8_t> der(out, out + std::max(length, 0));
    OPENSSL_free(out);
    return der;
}

// The base64 RSA PKCS #1 v1.5 SHA-256 signature of `text`.
inline std::string sign(EVP_PKEY* key, const std::string& text) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    std::size_t length = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(context.get(), nullptr, &length,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::vector<std::uint8_t> signature(length);
    EVP_DigestSign(context.get(), signature.data(), &length,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    signature.resize(length);
    return base64::encode(signature);
}

// The private key of a PEM file (the build's development key).
inline Key readKey(const std::filesystem::path& file) {
    std::unique_ptr<FILE, decltype(&std::fclose)> input(std::fopen(file.c_str(), "r"), std::fclose);
    return Key(input ? PEM_read_PrivateKey(input.get(), nullptr, nullptr, nullptr) : nullptr);
}

// A bundle's Info.plist with its identifier and version.
inline void writeBundleInfo(const std::filesystem::path& bundle, const std::string& identifier,
                            const std::string& version) {
    std::filesystem::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>"
        << identifier << "</string><key>CFBundleShortVersionString</key><string>" << version
        << "</string></dict></plist>";
}

// Seals the bundle's files as they are now, signed by `signer`, as the release tool does.
inline void sealBundle(const std::filesystem::path& bundle, EVP_PKEY* signer) {
    auto files = updates::bundleFiles(bundle);
    std::filesystem::create_directories(bundle / "Contents/_CodeSignature");
    std::ofstream(bundle / updates::sealPath)
        << updates::sealDocument(files, sign(signer, updates::sealText(files))).dump();
}

#ifdef MIRN_RELEASE_TOOL
// Makes an update release of `bundle` at `version` in `output` with the release tool and the
// build's development key; true when the tool succeeded.
inline bool makeRelease(const std::filesystem::path& bundle, const std::string& version,
                        const std::filesystem::path& output) {
    auto key = std::filesystem::path(MIRN_UPDATE_KEY_FILE).parent_path() / "update-private.pem";
    auto command = std::string(MIRN_RELEASE_TOOL) + " --bundle '" + bundle.string() + "' --key '" +
                   key.string() + "' --version " + version + " --output '" + output.string() +
                   "' > /dev/null";
    return std::system(command.c_str()) == 0;
}
#endif

} // namespace mirn::testing
