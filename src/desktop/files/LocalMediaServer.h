#pragma once

#include "desktop/files/LocalFileAccess.h"
#include "desktop/web/WebWindow.h"
#include "platform/SerialQueue.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct _SoupServerMessage;

namespace mirn::localfs {

// The media type the page's audio element is told for a file, from its extension;
// "application/octet-stream" for one it does not know.
std::string mediaType(std::string_view name);

// Local files the page plays by URL. A file the user chose is kept open under a random token and
// served over HTTP on the loopback interface only ("http://127.0.0.1:<port>/<token>"), with byte
// ranges, streamed from its descriptor: the web view's media pipeline reads it as it reads any
// web server, and no path ever reaches the page. Only the newest few stay granted. Main thread
// only.
class LocalMediaServer {
public:
    static constexpr std::size_t kept = 4;

    LocalMediaServer();
    ~LocalMediaServer();
    LocalMediaServer(const LocalMediaServer&) = delete;
    LocalMediaServer& operator=(const LocalMediaServer&) = delete;

    // Keeps `file` (an open regular file named `name`) under a new token; answers its URL, or
    // nothing when the server cannot listen.
    std::optional<std::string> grant(FileDescriptor file, std::string_view name);
    // Opens the granted file anew for one request (a descriptor of its own, with its own offset)
    // with its media type; nothing for a token not granted.
    std::optional<std::pair<FileDescriptor, std::string>> open(std::string_view token) const;

private:
    bool listen();
    void serve(_SoupServerMessage* message, const char* path);

    struct Grant {
        std::string token;
        FileDescriptor file;
        std::string type;
    };
    struct Server;
    std::unique_ptr<Server> m_server;
    std::deque<Grant> m_grants;
};

// Answers a page's request to play a file by URL: `open` runs on `queue` (it opens the file or
// throws DomainError with the page's message), the grant is made on the main thread and the page
// gets {"url"}. Without `server` the request is refused with `refusal`.
void answerStream(SerialQueue& queue, std::function<FileDescriptor()> open, std::string name,
                  const std::shared_ptr<LocalMediaServer>& server, const std::string& refusal,
                  BridgeReply reply);

} // namespace mirn::localfs
