#pragma once

#include "desktop/web/WebWindow.h"
#include "platform/HttpSession.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirn {

// One download the page asked for. The first fields are fixed when the job is made; the rest
// change during its life. Shared between the list, the current job and transfer callbacks, and
// compared by identity.
struct DownloadJob {
    std::string id;
    std::string kind;
    std::string songID;
    std::string level;
    std::string title;
    // The site origin ("https://host[:port]") when the job was made.
    std::string origin;
    std::string recordToken;
    bool recordSingle = false;
    std::string accountID;
    bool batch = false;

    std::string state = "queued";
    std::string filename;
    std::string error;
    std::int64_t received = 0;
    std::int64_t total = 0;
    // The running transfer, and the number that tells its callbacks from an earlier attempt's.
    std::shared_ptr<HttpTask> download;
    std::uint64_t transfer = 0;
    // Where the file goes once complete, and the partial file beside it that the body is written
    // to until then.
    std::optional<std::filesystem::path> destination;
    std::filesystem::path partial;

    // The job as the page sees it.
    Json payload() const;
};

namespace downloads {

bool isKind(const std::string& kind);
bool isLevel(const std::string& level);
// Queued or under way; active also counts a job whose cancellation is in progress.
bool isCancellable(const std::string& state);
bool isActive(const std::string& state);
bool isEnded(const std::string& state);

// The request for a job: its kind's path on the job's origin, with the site's headers (the
// cookie header is added once the cookies are read).
HttpRequest request(const DownloadJob& job);
// A response the job may save: over HTTPS from the job's own host and port, successful, and by
// kind not a page (JSON or HTML) where a file is expected.
bool validResponse(const HttpResponse& response, const DownloadJob& job);
// The failure text for a refused response.
std::string refusalText(const DownloadJob& job, int status);

// The name the platform suggests: the plain "filename" parameter of "Content-Disposition", else
// the last component of the response URL's path.
std::string suggestedName(const HttpResponse& response);
// The file name for a response: the extended UTF-8 name of "Content-Disposition", else the
// suggested name; only its last path component, without control characters, short enough for
// the file system; `songID` + ".audio" when nothing usable is left.
std::string fileName(const HttpResponse& response, const std::string& songID);
// `chosen`, or the first of "stem (1).ext", "stem (2).ext", … beside it that does not exist.
std::filesystem::path freeName(const std::filesystem::path& chosen);

// The attachment road's cookies: those whose domain covers `host`, whose path begins `path`
// and which have not expired at `now` (seconds since 1970).
std::vector<WebCookie> attachmentCookies(const std::vector<WebCookie>& cookies,
                                         const std::string& host, const std::string& path,
                                         std::int64_t now);
// "name=value; name=value"; empty for no cookies.
std::string cookieHeader(const std::vector<WebCookie>& cookies);

} // namespace downloads
} // namespace mirn
