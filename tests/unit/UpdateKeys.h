#pragma once

// Keys made for the update tests, and signing with them as the release tooling does.
#include "platform/Base64.h"

#include <memory>
#include <openssl/evp.h>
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

} // namespace mirn::testing
