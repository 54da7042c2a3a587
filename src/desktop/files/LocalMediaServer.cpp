/*
 * Serves granted local files to the page over HTTP on a loopback port, which opens when the first
 * grant is made. grant keeps an open descriptor under a random token and answers the base URL plus
 * that token. serve looks the token up, reopens the file through the process's descriptor table,
 * honours one byte range, and streams that part in fixed chunks driven by the message's
 * wrote-chunk signal. Only the newest `kept` grants stay. answerStream links this to the bridge:
 * it opens the file on a serial queue, then grants it through a weak pointer to the server.
 */
#include "desktop/files/LocalMediaServer.h"

#include "platform/DomainError.h"
#include "platform/RandomId.h"
#include "platform/glib/GlibPtr.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace mirn::localfs {

// "wma" passes acceptedExtension but has no entry here, so it is served as
// application/octet-stream, the same as any unknown extension.
std::string mediaType(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"alac", "audio/mp4"},
        {"aac", "audio/aac"},
        {"wav", "audio/wav"},
        {"aif", "audio/aiff"},
        {"aiff", "audio/aiff"},
        {"flac", "audio/flac"},
        {"oga", "audio/ogg"},
        {"ogg", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"caf", "audio/x-caf"},
    }};
    auto extension = lowerExtension(name);
    for (const auto& [known, type] : types)
        if (known == extension)
            return std::string(type);
    return "application/octet-stream";
}

namespace {

// soup_server_get_uris hands over both the list and each GUri in it, so both are released.
void freeUris(GSList* uris) {
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

// How much of the file one write of the response carries.
constexpr gsize streamChunk = 256 * 1024;

// One response's part of a file: read a chunk at a time as the last one is written, so memory
// stays flat whatever the file's size. Owned by its message.
struct Transfer {
    // This response's own descriptor, closed when the Transfer is deleted.
    FileDescriptor file;
    goffset next;
    // Bytes still to send; at zero the next call completes the body.
    goffset remaining;
};

void sendNextChunk(SoupServerMessage* message, Transfer& transfer) {
    auto* body = soup_server_message_get_response_body(message);
    // Called once to start and then after each written chunk. For a 600 KiB part it sends 256, 256
    // and 88 KiB, then completes on the fourth call.
    if (transfer.remaining <= 0) {
        soup_message_body_complete(body);
    } else {
        auto wanted = static_cast<gsize>(std::min<goffset>(transfer.remaining, streamChunk));
        // The buffer comes from g_malloc because append_take hands it to the body; on a failed
        // read, GUnique frees it.
        GUnique<char> bytes(static_cast<char*>(g_malloc(wanted)));
        auto got = pread(transfer.file.get(), bytes.get(), wanted, transfer.next);
        if (got <= 0) {
            // The file shrank or failed under us: the response ends short, which the client sees.
            transfer.remaining = 0;
            soup_message_body_complete(body);
        } else {
            soup_message_body_append_take(body, reinterpret_cast<guchar*>(bytes.release()),
                                          static_cast<gsize>(got));
            transfer.next += got;
            transfer.remaining -= got;
        }
    }
    // Every path unpauses, so the message resumes both after serve pauses it and after each
    // wrote-chunk.
    soup_server_message_unpause(message);
}

// [start, end] of a file of `size` bytes the request asks for; `partial` when by a Range header.
struct Wanted {
    goffset start = 0;
    goffset end = 0;
    bool partial = false;
    bool satisfiable = true;
};

Wanted wantedPart(SoupMessageHeaders* request, goffset size) {
    // With no usable Range header the whole file is wanted: for 1000 bytes that is [0, 999],
    // answered with 200.
    Wanted wanted{0, size - 1, false, true};
    SoupRange* ranges = nullptr;
    int count = 0;
    if (!soup_message_headers_get_ranges(request, size, &ranges, &count))
        return wanted;
    // Only a single range is honoured, and several ranges get the whole file. For a 1000-byte
    // file, bytes=900-2000 clamps the end to 999 and sends 100 bytes.
    if (count == 1) {
        wanted.partial = true;
        wanted.start = ranges[0].start;
        wanted.end = std::min(ranges[0].end, size - 1);
        wanted.satisfiable = wanted.start >= 0 && wanted.start <= wanted.end;
    }
    soup_message_headers_free_ranges(request, ranges);
    return wanted;
}

} // namespace

struct LocalMediaServer::Server {
    GOwned<SoupServer, g_object_unref> soup;
    std::string base;
};

LocalMediaServer::LocalMediaServer() = default;

// The handler carries `this` as its data, so listening stops before the object goes.
LocalMediaServer::~LocalMediaServer() {
    if (m_server)
        soup_server_disconnect(m_server->soup.get());
}

bool LocalMediaServer::listen() {
    if (m_server)
        return true;
    GOwned<SoupServer, g_object_unref> soup(
        SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", nullptr, nullptr)));
    soup_server_add_handler(
        soup.get(), nullptr,
        +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
            static_cast<LocalMediaServer*>(data)->serve(message, path);
        },
        this, nullptr);
    GOwned<GInetAddress, g_object_unref> loopback(
        g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    // Port 0 lets the system choose a free port, which is read back from the server's URIs.
    GOwned<GSocketAddress, g_object_unref> where(g_inet_socket_address_new(loopback.get(), 0));
    if (!soup_server_listen(soup.get(), where.get(), SoupServerListenOptions(0), nullptr))
        return false;
    GOwned<GSList, freeUris> uris(soup_server_get_uris(soup.get()));
    if (!uris)
        return false;
    auto port = g_uri_get_port(static_cast<GUri*>(uris->data));
    m_server = std::make_unique<Server>(
        Server{std::move(soup), "http://127.0.0.1:" + std::to_string(port) + "/"});
    return true;
}

std::optional<std::string> LocalMediaServer::grant(FileDescriptor file, std::string_view name) {
    if (!listen())
        return std::nullopt;
    auto token = randomId();
    m_grants.push_back({token, std::move(file), mediaType(name)});
    // Dropping the oldest grant closes its descriptor, and its URL then answers 404.
    while (m_grants.size() > kept)
        m_grants.pop_front();
    return m_server->base + token;
}

std::optional<std::pair<FileDescriptor, std::string>>
LocalMediaServer::open(std::string_view token) const {
    auto found = std::find_if(m_grants.begin(), m_grants.end(),
                              [&](const Grant& grant) { return grant.token == token; });
    if (found == m_grants.end())
        return std::nullopt;
    // Through the process's own descriptor table: the same file, whatever its path is now.
    auto own = "/proc/self/fd/" + std::to_string(found->file.get());
    // A fresh open gives each response a descriptor of its own, which its Transfer owns and
    // closes, while the granted one stays open for later requests.
    FileDescriptor fd(::open(own.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return std::pair{std::move(fd), found->type};
}

void LocalMediaServer::serve(SoupServerMessage* message, const char* path) {
    std::string_view method = soup_server_message_get_method(message);
    if (method != "GET" && method != "HEAD") {
        soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    // The token is the path after the leading "/". An unknown token, a failed stat or an empty
    // file gives 404, which also keeps `size - 1` below from going negative.
    auto opened = path && path[0] == '/' ? open(path + 1) : std::nullopt;
    struct stat facts {};
    if (!opened || fstat(opened->first.get(), &facts) != 0 || facts.st_size < 1) {
        soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    goffset size = facts.st_size;
    auto* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    auto wanted = wantedPart(soup_server_message_get_request_headers(message), size);
    if (!wanted.satisfiable) {
        soup_message_headers_replace(headers, "Content-Range",
                                     ("bytes */" + std::to_string(size)).c_str());
        soup_server_message_set_status(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE,
                                       nullptr);
        return;
    }
    // [start, end] includes both ends, hence the + 1.
    auto length = wanted.end - wanted.start + 1;
    soup_message_headers_set_content_type(headers, opened->second.c_str(), nullptr);
    soup_message_headers_set_content_length(headers, length);
    if (wanted.partial)
        soup_message_headers_set_content_range(headers, wanted.start, wanted.end, size);
    soup_server_message_set_status(
        message, wanted.partial ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK, nullptr);
    // HEAD stops after the headers, which still carry the length the body would have.
    if (method == "HEAD")
        return;
    // The Transfer is stored as data on the message and deleted with it, so the descriptor closes
    // when the message is freed, even in the middle of a stream.
    auto* transfer = new Transfer{std::move(opened->first), wanted.start, length};
    g_object_set_data_full(G_OBJECT(message), "mirn-transfer", transfer,
                           [](gpointer data) { delete static_cast<Transfer*>(data); });
    // Without accumulation each written chunk is dropped from the body, so memory stays at about
    // one chunk.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    g_signal_connect(message, "wrote-chunk",
                     G_CALLBACK(+[](SoupServerMessage* written, gpointer data) {
                         sendNextChunk(written, *static_cast<Transfer*>(data));
                     }),
                     transfer);
    // The message is paused so it waits for body data; sendNextChunk appends the first chunk and
    // unpauses it.
    soup_server_message_pause(message);
    sendNextChunk(message, *transfer);
}

void answerStream(SerialQueue& queue, std::function<FileDescriptor()> open, std::string name,
                  const std::shared_ptr<LocalMediaServer>& server, const std::string& refusal,
                  BridgeReply reply) {
    // Without a server the page gets `refusal` at once, and the queue is never used.
    if (!server) {
        reply.error(refusal);
        return;
    }
    queue.async(
        [open = std::move(open),
         refusal]() -> std::pair<std::shared_ptr<FileDescriptor>, std::string> {
            // A DomainError's message goes on to the page; any other exception becomes `refusal`.
            try {
                return {std::make_shared<FileDescriptor>(open()), ""};
            } catch (const DomainError& failure) {
                return {nullptr, failure.what()};
            } catch (const std::exception&) {
                return {nullptr, refusal};
            }
        },
        [weak = std::weak_ptr(server), name = std::move(name), refusal,
         reply = std::move(reply)](std::pair<std::shared_ptr<FileDescriptor>, std::string> opened) {
            // The server may be gone by the time the file is open. In that case, or when the
            // descriptor is invalid, the reply is an error: the DomainError's text when one was
            // caught, else `refusal`.
            auto server = weak.lock();
            auto url = server && opened.first && *opened.first
                           ? server->grant(std::move(*opened.first), name)
                           : std::nullopt;
            if (url)
                reply.value(Json{{"url", *url}});
            else
                reply.error(opened.second.empty() ? refusal : opened.second);
        });
}

} // namespace mirn::localfs
