#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirn {

struct HttpHeader {
    std::string name;
    std::string value;
};

// Header lookup by name, ignoring ASCII case.
std::optional<std::string> findHeader(const std::vector<HttpHeader>& headers,
                                      std::string_view name);

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
    // Longest pause without data; the shorter of this and the session's request timeout applies.
    std::optional<Seconds> timeout;
    // Data and download tasks: the longest body kept. A longer one stops the transfer, which then
    // fails with httperror::responseTooLarge; nothing past the limit is buffered or written.
    // 0: no limit.
    std::size_t maximumBodyBytes = 0;
    // The proxy to use (a URL, or "" for none); absent: the proxy environment variables apply.
    std::optional<std::string> proxy;

    // Replaces every header of the same name.
    void setHeader(std::string name, std::string value);
    void removeHeader(std::string_view name);
};

struct HttpResponse {
    int status = 0;
    // The URL that produced this response (after followed redirects).
    std::string url;
    std::vector<HttpHeader> headers;
    // The announced body length, -1 when unknown.
    std::int64_t expectedContentLength = -1;

    std::optional<std::string> header(std::string_view name) const {
        return findHeader(headers, name);
    }
    // The media type of "Content-Type", lower case, without parameters; empty when absent.
    std::string mimeType() const;
    // The plain `parameter` of the header `name` (as in "attachment; filename=\"a.mp3\""),
    // unquoted; its name compared ignoring case. Nothing when the header or parameter is absent.
    std::optional<std::string> headerParameter(std::string_view name,
                                               std::string_view parameter) const;
};

// Transport failure codes, the values the rest of the system compares against.
namespace httperror {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int unsupportedURL = -1002;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int secureConnectionFailed = -1200;
inline constexpr int serverCertificateUntrusted = -1202;
inline constexpr int cannotCreateFile = -3000;
inline constexpr int responseTooLarge = -1103;
} // namespace httperror

struct HttpError {
    int code = httperror::unknown;
    std::string message;
};

struct HttpResult {
    // Absent when no HTTP response arrived.
    std::optional<HttpResponse> response;
    // Data tasks: the body as received.
    std::string body;
    // Download tasks: the received body in a temporary file. It exists only while the completion
    // runs; move it elsewhere to keep it.
    std::filesystem::path file;
    std::optional<HttpError> error;

    int status() const { return response ? response->status : 0; }
    bool cancelled() const { return error && error->code == httperror::cancelled; }
};

class HttpTask {
public:
    virtual ~HttpTask() = default;
    // Any thread. The task completes with httperror::cancelled unless it completed already; an
    // answer that arrives later is never delivered.
    virtual void cancel() = 0;
    virtual std::uint64_t identifier() const = 0;
};

// Called on the main thread for every redirect response. Answer the request to follow, or
// nothing to refuse it: the task then completes with the redirect response itself.
using RedirectDecision =
    std::function<std::optional<HttpRequest>(const HttpResponse& redirect, HttpRequest next)>;

struct HttpSessionConfiguration {
    // Longest pause without data.
    Seconds requestTimeout{60};
    // Longest whole transfer, redirects included.
    Seconds resourceTimeout{7 * 24 * 3600};
    // Absent: redirects are followed. Sessions never store or send cookies and never cache.
    RedirectDecision redirectDecision;
};

// Completion and progress run on the main queue.
using HttpCompletion = std::function<void(HttpResult)>;
using HttpProgress = std::function<void(std::int64_t written, std::int64_t expected)>;

// Called on the main thread when a file task's final response has arrived, before any of its
// body is written anywhere. The task waits (its idle time-out paused) until `decide` is called,
// once, on the main thread: with the path of a file to write the body to (created or emptied),
// or with nothing to cancel the task.
using HttpFileDecision = std::function<void(std::optional<std::filesystem::path>)>;
using HttpResponseDecision = std::function<void(const HttpResponse& response, HttpFileDecision)>;

// A session of HTTP tasks. Tasks start when created.
class HttpSession {
public:
    virtual ~HttpSession() = default;
    virtual std::shared_ptr<HttpTask> dataTask(HttpRequest request, HttpCompletion completion) = 0;
    virtual std::shared_ptr<HttpTask> downloadTask(HttpRequest request, HttpProgress progress,
                                                   HttpCompletion completion) = 0;
    // A transfer whose body goes to the file its response decision names. The completion's
    // `file` is that file, left in place whatever the outcome (a refused response has none);
    // progress reports at most every 100 ms.
    virtual std::shared_ptr<HttpTask> fileTask(HttpRequest request, HttpResponseDecision decision,
                                               HttpProgress progress,
                                               HttpCompletion completion) = 0;
    // Cancels every running task; the session stays usable.
    virtual void invalidateAndCancel() = 0;
};

// The standard system description of a transport failure code.
std::string describeHttpError(int code);

} // namespace mirn
