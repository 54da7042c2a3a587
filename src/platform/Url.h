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

// A redirect or a transfer may go on only over HTTPS to the same host and the same port
// (both absent, or both present and equal).
bool isSameSecureOrigin(const Url& candidate, const Url& origin);

} // namespace mirn
