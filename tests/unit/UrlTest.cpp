/*
 * Tests URL parsing, resolving a reference against a base, the same-secure-origin test and base64.
 * Each test checks parsed parts or round trips against literal cases. Parsing lowercases the host,
 * and origins keep the port exactly as written.
 */
#include "platform/Url.h"

#include "platform/Base64.h"

#include <gtest/gtest.h>

using mirn::Url;

// The host is lowercased and the port stays empty when not written. Path and query split at '?'.
// Text without a scheme is refused.
TEST(Url, ParsesOriginsWithAndWithoutPorts) {
    auto standard = Url::parse("https://Radio.Brackel.example");
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->host, "radio.brackel.example");
    EXPECT_FALSE(standard->port);
    EXPECT_EQ(standard->origin(), "https://radio.brackel.example");

    auto ipv6 = Url::parse("https://ipv6.radio.brackel.example:1984/api/drive/native/poll?after=4");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->port, 1984);
    EXPECT_EQ(ipv6->path, "/api/drive/native/poll");
    EXPECT_EQ(ipv6->query, "after=4");
    EXPECT_EQ(ipv6->origin(), "https://ipv6.radio.brackel.example:1984");

    EXPECT_FALSE(Url::parse("not a url"));
    EXPECT_FALSE(Url::parse("/relative/path"));
}

// A path-only reference takes the base's origin, and a full URL is kept as it is, port included.
TEST(Url, ResolvesReferencesAgainstABase) {
    auto base = Url::parse("https://radio.brackel.example");
    ASSERT_TRUE(base);
    EXPECT_EQ(Url::resolve("/api/drive/native/register", *base)->text,
              "https://radio.brackel.example/api/drive/native/register");
    EXPECT_EQ(Url::resolve("https://other.example:8443/x", *base)->text,
              "https://other.example:8443/x");
}

// The scheme must be https and hosts compare case-insensitively. A port must be written the same
// way on both sides, so 1984 against none, or 443 against 1984, differs.
TEST(Url, SameSecureOriginNeedsHttpsTheSameHostAndTheSamePort) {
    auto origin = *Url::parse("https://ipv6.radio.brackel.example:1984");
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://ipv6.radio.brackel.example:1984/elsewhere", true},
        {"https://IPV6.radio.brackel.example:1984/", true},
        {"http://ipv6.radio.brackel.example:1984/", false},
        {"https://ipv6.radio.brackel.example/", false},
        {"https://ipv6.radio.brackel.example:443/", false},
        {"https://radio.brackel.example:1984/", false},
    };
    for (const auto& [candidate, expected] : cases)
        EXPECT_EQ(mirn::isSameSecureOrigin(*Url::parse(candidate), origin), expected) << candidate;

    auto standard = *Url::parse("https://radio.brackel.example");
    EXPECT_TRUE(mirn::isSameSecureOrigin(*Url::parse("https://radio.brackel.example/a"), standard));
    // An explicit default port is still a different spelling of the port.
    EXPECT_FALSE(
        mirn::isSameSecureOrigin(*Url::parse("https://radio.brackel.example:443/a"), standard));
}

// Padding makes every encoding a multiple of four characters. Decoding refuses a short pad, a '='
// inside the data, a bad character and data after padding.
TEST(Base64, EncodesAndDecodesWithPadding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\x10", 3), "/wAQ"},
    };
    for (const auto& [plain, encoded] : cases) {
        std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(mirn::base64::encode(bytes), encoded);
        EXPECT_EQ(mirn::base64::decode(encoded), bytes) << encoded;
    }
    for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Z=g="})
        EXPECT_FALSE(mirn::base64::decode(bad)) << bad;
}
