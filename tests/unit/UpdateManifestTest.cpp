// The update manifest's entry: its fields, its signature with a key made for the test, and the
// order of versions.
#include "updates/UpdateManifest.h"

#include "platform/Base64.h"
#include "unit/UpdateKeys.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace mirn::testing {
namespace {

// Three keys are made once per suite: the signer, an unrelated key of the same size, and a
// 2048-bit key.
class UpdateManifestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key = newKey(3072).release();
        otherKey = newKey(3072).release();
        smallKey = newKey(2048).release();
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(key);
        EVP_PKEY_free(otherKey);
        EVP_PKEY_free(smallKey);
    }

    // A well-formed entry signed by `key`.
    static Json signedEntry() {
        Json entry = {{"version", "2.10.0"},
                      {"url", updates::packagePath},
                      {"bytes", 1234567},
                      {"sha256", std::string(64, 'a')}};
        // The signature covers signedText of the four fields, so changing any of them afterwards
        // should break it.
        entry["signature"] = sign(key, updates::signedText(entry));
        return entry;
    }

    // Returns an empty string when verification passes, or the UpdateError's message. Exceptions
    // of any other type propagate and fail the test.
    static std::string failureOf(const Json& entry, EVP_PKEY* trusted = key) {
        try {
            updates::verify(entry, publicDer(trusted));
            return "";
        } catch (const updates::UpdateError& error) {
            return error.what();
        }
    }

    inline static EVP_PKEY* key = nullptr;
    inline static EVP_PKEY* otherKey = nullptr;
    inline static EVP_PKEY* smallKey = nullptr;
};

TEST_F(UpdateManifestTest, TheSignedTextIsTheFiveLines) {
    // Five newline-joined lines: platform, version, url, bytes, sha256. There is no trailing
    // newline.
    EXPECT_EQ(updates::signedText(signedEntry()),
              "linux-x86_64\n2.10.0\n/downloads/brackel-radio-linux-x86_64.zip\n1234567\n" +
                  std::string(64, 'a'));
    EXPECT_EQ(failureOf(signedEntry()), "");
}

// Each malformed value replaces one field after signing and must give the invalid-manifest
// message, not the signature one. The bytes cases cover zero, one past 100 MiB (104857600 + 1) and
// a string. The 256-byte signature is not the 384 bytes a 3072-bit RSA signature has.
TEST_F(UpdateManifestTest, MalformedEntriesAreInvalid) {
    const std::vector<std::pair<std::string, Json>> changes = {
        {"bytes", 0},
        {"bytes", 104857601},
        {"bytes", "1234567"},
        {"sha256", std::string(64, 'A')},
        {"sha256", std::string(63, 'a')},
        {"sha256", std::string(65, 'a')},
        {"url", "/downloads/brackel-radio-macos-arm64.zip"},
        {"version", 2},
        {"signature", base64::encode(std::vector<std::uint8_t>(256, 1))},
        {"signature", "not base64!"},
    };
    for (const auto& [field, value] : changes) {
        auto entry = signedEntry();
        entry[field] = value;
        EXPECT_EQ(failureOf(entry), "更新清单无效") << field << " " << value;
    }
    auto missing = signedEntry();
    missing.erase("sha256");
    EXPECT_EQ(failureOf(missing), "更新清单无效");
    EXPECT_EQ(failureOf(Json::array()), "更新清单无效");
}

// Well-formed but altered values fail the signature check. A 2048-bit trusted key fails earlier
// with the missing-trusted-key message, and three bytes that are not a key throw.
TEST_F(UpdateManifestTest, AnyChangeAfterSigningOrAnotherKeyFails) {
    const std::vector<std::pair<std::string, Json>> changes = {
        {"version", "2.10.1"}, {"bytes", 1234568}, {"sha256", std::string(64, '0')}};
    for (const auto& [field, value] : changes) {
        auto entry = signedEntry();
        entry[field] = value;
        EXPECT_EQ(failureOf(entry), "更新签名校验失败") << field;
    }
    EXPECT_EQ(failureOf(signedEntry(), otherKey), "更新签名校验失败");
    EXPECT_EQ(failureOf(signedEntry(), smallKey), "缺少受信任的更新公钥") << "not 3072 bits";
    EXPECT_THROW(updates::verify(signedEntry(), {1, 2, 3}), updates::UpdateError);
}

// The build's trusted key (the development key pair's public half without a release key) has
// the form the check needs.
TEST(UpdateKey, TheBuildsKeyIsAnRsa3072PublicKey) {
    // The build's key file is parsed as PKCS #1 RSA public-key DER, the same form publicDer
    // writes.
    std::ifstream file(MIRN_UPDATE_KEY_FILE, std::ios::binary);
    std::vector<std::uint8_t> der((std::istreambuf_iterator<char>(file)), {});
    const unsigned char* cursor = der.data();
    Key key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size())));
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), updates::keyBits);
}

TEST(UpdateVersions, OnlyAStrictlyNewerThreePartVersionIsNewer) {
    // Parts compare as numbers, so 2.10.0 beats 2.9.9 and 10 beats 9. A side with two or four
    // parts gives false. 999999 passes while 1234567 does not. Spaces, empty parts, a sign or
    // letters also give false.
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"2.10.0", "2.9.9", true},       {"2.1.7", "2.1.7", false}, {"2.1", "2.0.0", false},
        {"3.0.0", "2.0", false},         {"10.0.0", "9.9.9", true}, {"1.0.0", "1.0.1", false},
        {"1234567.0.0", "1.0.0", false}, {"1.0.0", "0.0.0", true},  {"1.0.0 ", "0.0.0", false},
        {"1..0", "0.0.0", false},        {".1.0", "0.0.0", false},  {"1.0.0.0", "0.0.0", false},
        {"+1.0.0", "0.0.0", false},      {"1.0.a", "0.0.0", false}, {"999999.0.0", "1.0.0", true},
    };
    for (const auto& [a, b, expected] : cases)
        EXPECT_EQ(updates::newer(a, b), expected) << a << " over " << b;
}

} // namespace
} // namespace mirn::testing
