#pragma once

#include "platform/HttpSession.h"
#include "platform/Json.h"
#include "platform/MainQueue.h"

#include <memory>
#include <string>

// The one request that tells whether a site answers, shared by the check before a site switch,
// the availability marks of the site menus and the page's network check.
namespace mirn::siteprobe {

// A session of its own that follows no redirect: a redirected check ends with the redirect.
HttpSessionConfiguration configuration(Seconds requestTimeout, Seconds resourceTimeout);
// A GET of the site's session path.
HttpRequest request(const std::string& origin);
// The site answers: an HTTP answer with status 2xx or 401, a JSON media type, from the site's
// own host and port.
bool answers(const HttpResult& result, const std::string& site);
// Tells a session whose request ended to finish, on the main queue after the completion that
// ended it (which may have held the last other reference).
void finishLater(MainQueue& mainQueue, std::shared_ptr<HttpSession> session);
// The page's network report: {"kind": "probe", "code", "http", "ok"}.
Json report(const HttpResult& result);

} // namespace mirn::siteprobe
