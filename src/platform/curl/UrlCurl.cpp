/*
 * Parses and resolves URLs with libcurl's URL API and copies each part into a `Url`. Each call
 * makes its own handle, owned by `UrlHandle`, and `split` reads every part back from it. `origin`
 * and `isSameSecureOrigin` then work on the parsed fields alone.
 */
#include "platform/Url.h"

#include <algorithm>
#include <curl/curl.h>
#include <memory>

namespace mirn {

namespace {
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Answers an empty string when the part is absent or the read fails, so a missing user, port or
// query leaves that field empty.
std::string part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value)
        return {};
    std::string result(value);
    curl_free(value);
    return result;
}

std::optional<Url> split(CURLU* handle) {
    Url url;
    url.scheme = part(handle, CURLUPART_SCHEME);
    url.user = part(handle, CURLUPART_USER);
    url.password = part(handle, CURLUPART_PASSWORD);
    url.host = part(handle, CURLUPART_HOST);
    // The host is lowercased so that origin comparisons ignore case: "Example.COM" is stored as
    // "example.com".
    std::transform(url.host.begin(), url.host.end(), url.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (auto port = part(handle, CURLUPART_PORT); !port.empty())
        url.port = std::stoi(port);
    url.path = part(handle, CURLUPART_PATH);
    url.query = part(handle, CURLUPART_QUERY);
    url.fragment = part(handle, CURLUPART_FRAGMENT);
    url.text = part(handle, CURLUPART_URL);
    if (url.scheme.empty() || url.text.empty())
        return std::nullopt;
    return url;
}
} // namespace

std::optional<Url> Url::parse(std::string_view absolute) {
    UrlHandle handle(curl_url());
    std::string text(absolute);
    // CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl cannot fetch still parse.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return split(handle.get());
}

std::optional<Url> Url::resolve(std::string_view reference, const Url& base) {
    UrlHandle handle(curl_url());
    std::string text(reference);
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK)
        return std::nullopt;
    return split(handle.get());
}

std::string Url::origin() const {
    std::string result = scheme + "://" + host;
    if (port)
        result += ":" + std::to_string(*port);
    return result;
}

// Only the candidate's scheme must be "https". Ports are compared as optionals, so an explicit 443
// differs from an absent port.
bool isSameSecureOrigin(const Url& candidate, const Url& origin) {
    return candidate.scheme == "https" && candidate.host == origin.host &&
           candidate.port == origin.port;
}

} // namespace mirn
