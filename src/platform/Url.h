#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirn {

// An absolute URL split into its parts. Host names are kept in lower case; `port` is present
// only when the URL names one.
struct Url {
    std::string scheme;
    std::string user;
    std::string password;
    std::string host;
    std::optional<int> port;
    std::string path;
    std::string query;
    std::string fragment;
    std::string text;

    static std::optional<Url> parse(std::string_view absolute);
    // `reference` (absolute, or relative to `base`) as an absolute URL.
    static std::optional<Url> resolve(std::string_view reference, const Url& base);

    // "scheme://host[:port]" without a trailing slash.
    std::string origin() const;
};

// `text` with every "%XX" escape decoded; nothing when an escape is broken. The bytes are not
// checked to be UTF-8.
inline std::optional<std::string> percentDecoded(std::string_view text) {
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
            return std::nullopt;
        decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return decoded;
}

// A redirect or a transfer may go on only over HTTPS to the same host and the same port
// (both absent, or both present and equal).
bool isSameSecureOrigin(const Url& candidate, const Url& origin);

} // namespace mirn
