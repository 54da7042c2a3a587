/*
 * Builds the one site probe and reads its result. `configuration` pairs the two timeouts with a
 * redirect handler that declines every redirect. `request` is a GET of the site's session
 * endpoint, capped at 60 s and 1 MiB. `answers` and `report` read the same HttpResult two ways: a
 * yes/no for the shell, and a JSON summary for the page.
 */
#include "desktop/web/SiteProbe.h"

#include "platform/Url.h"
#include "site/SiteEndpoints.h"

namespace mirn::siteprobe {

HttpSessionConfiguration configuration(Seconds requestTimeout, Seconds resourceTimeout) {
    return {requestTimeout, resourceTimeout,
            [](const HttpResponse&, HttpRequest) -> std::optional<HttpRequest> {
                // Returning nothing declines the redirect, so a 3xx response is itself the end of
                // the check.
                return std::nullopt;
            }};
}

HttpRequest request(const std::string& origin) {
    HttpRequest made;
    made.url = origin + endpoints::neteaseSession;
    made.timeout = Seconds(60);
    made.maximumBodyBytes = 1024 * 1024;
    return made;
}

bool answers(const HttpResult& result, const std::string& site) {
    if (result.error || !result.response)
        return false;
    const auto& response = *result.response;
    // A 401 still counts as an answer: a site that wants a sign-in is reachable.
    bool statusAnswers =
        (response.status >= 200 && response.status <= 299) || response.status == 401;
    auto from = Url::parse(response.url);
    auto expected = Url::parse(site);
    return statusAnswers && response.mimeType().find("json") != std::string::npos && from &&
           expected && from->host == expected->host && from->port == expected->port;
}

void finishLater(MainQueue& mainQueue, std::shared_ptr<HttpSession> session) {
    if (session)
        mainQueue.post([session] { session->invalidateAndCancel(); });
}

Json report(const HttpResult& result) {
    int status = result.status();
    bool http = result.response.has_value();
    // Example: a 503 gives code 503 with http true; a transport failure gives that error's code
    // with http false; a result with neither gives 0.
    int code = http ? status : result.error ? result.error->code : 0;
    // The report's ok is narrower than `answers`: only 200 or 401 with a JSON type, and no host or
    // port comparison.
    bool ok = http && (status == 200 || status == 401) &&
              result.response->mimeType().find("json") != std::string::npos;
    return {{"kind", "probe"}, {"code", code}, {"http", http}, {"ok", ok}};
}

} // namespace mirn::siteprobe
