// The site double: an HTTPS stand-in for the radio service's site, for tests and the demo.
//
//   site-double --cert FILE --key FILE [--record FILE] [--print] [--updates DIR]
//               --listen HOST:PORT [--listen ...]
//
// HOST may be an IPv6 literal in brackets. Every request outside the control prefix
// "/__double/" is appended to the record file as one JSON line; --print also shows a one-line
// summary of each on standard output (bearer tokens shortened). Control API:
//   POST /__double/script    a canned answer: {"method", "path", "status", "headers", "body" |
//                            "json", "bodyBytes", "delayMs", "chunkBytes", "chunkDelayMs",
//                            "closeAfterBytes", "stream", "times", "headersLatin1"}; a paced,
//                            cut or "stream" body goes out as it is made, uncompressed;
//                            "headersLatin1"
//                            sends each character below U+0100 as one byte (names that are
//                            not UTF-8)
//   DELETE /__double/script  forget the canned answers (the site is sane again)
//   GET  /__double/requests  every recorded request so far, as a JSON array
//   POST /__double/reset     forget the record, the canned answers and the registrations
//   POST /__double/updates   {"folder"}: serve the update release written there by the release
//                            tool (--updates DIR at start; reset returns to it)
//   POST /__double/native/claim     {"code", "account"}: an account claims a pairing code
//   POST /__double/native/commands  {"code", "commands": [...]}: queue commands for a helper
//   GET  /__double/native/registrations   every registration with its last state report
//   POST /__double/native/settings  {"pollHoldMs", "streamSeconds", "streamRate"}: how long a
//                                   poll waits for commands; the length and rate of the WAV
//                                   tone served at /api/drive/native/stream/<32 characters>
//   POST /__double/web/session      {"account"}: a session cookie for that account ({"cookie"})
//   POST /__double/web/signed-in    {"account"}: requests without a session are that account's
//   POST /__double/web/playlist     {"title", "songs": n}: one more playlist, n songs long
// The site's own API for its web client, beside the helper's native-audio API:
//   POST /api/drive/native/claim    {"code"}: the signed-in listener (the session's account)
//                                   claims a pairing code; 401 {"error": "未登录。"} without a
//                                   session, 404 {"error"} for an unknown code
//   sessions, the catalogue, lyrics, stream paths and the chat room (see WebApi.h); without a
//   session "/api/drive/netease/session" answers 401 {"error"} (JSON), which the desktop
//   edition's site checks take as "the site answers"
//   the download API of the desktop edition (see Downloads.h)
//   GET  /downloads/radio-updates.json, /downloads/brackel-radio-linux-x86_64.zip
//                                   the update release's signed manifest and package, from
//                                   the updates folder; 404 {"error"} without one
// Canned answers take precedence over all of these.
#include "SiteDouble.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

struct Listen {
    std::string host;
    int port = 0;
    std::string origin;
};

std::optional<Listen> parseListen(const std::string& text) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    Listen listen;
    listen.host = text.substr(0, colon);
    if (listen.host.size() > 2 && listen.host.front() == '[' && listen.host.back() == ']')
        listen.host = listen.host.substr(1, listen.host.size() - 2);
    try {
        listen.port = std::stoi(text.substr(colon + 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    listen.origin = text;
    return listen;
}

} // namespace

int main(int argc, char** argv) {
    std::string cert, key, recordFile, updatesFolder;
    std::vector<Listen> listens;
    bool print = false;
    for (int i = 1; i < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--print") {
            print = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "site-double: " << option << " needs a value\n";
            return 2;
        }
        std::string value = argv[i + 1];
        if (option == "--cert")
            cert = value;
        else if (option == "--key")
            key = value;
        else if (option == "--record")
            recordFile = value;
        else if (option == "--updates")
            updatesFolder = value;
        else if (option == "--listen" && parseListen(value))
            listens.push_back(*parseListen(value));
        else {
            std::cerr << "site-double: unknown option " << option << "\n";
            return 2;
        }
    }
    if (cert.empty() || key.empty() || listens.empty()) {
        std::cerr << "usage: site-double --cert FILE --key FILE [--record FILE] [--updates DIR] "
                     "--listen HOST:PORT...\n";
        return 2;
    }

    // Signals are taken by sigwait below, never by the listener threads.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sitedouble::SiteDouble site(recordFile, print, updatesFolder);
    std::vector<std::unique_ptr<httplib::SSLServer>> servers;
    std::vector<std::thread> threads;
    for (const auto& listen : listens) {
        auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!server->is_valid()) {
            std::cerr << "site-double: cannot load the certificate or key\n";
            return 1;
        }
        // Long polls hold a worker each; leave plenty.
        server->new_task_queue = [] { return new httplib::ThreadPool(32); };
        // Keep connections the way a production front end does, so clients reuse them.
        server->set_keep_alive_max_count(1000);
        server->set_keep_alive_timeout(60);
        // Answers go out at once, as production front ends send them (no Nagle delay). Set here:
        // the system's httplib is a compiled library, deaf to the header's compile-time default.
        server->set_tcp_nodelay(true);
        site.install(*server, listen.origin);
        if (!server->bind_to_port(listen.host.c_str(), listen.port)) {
            std::cerr << "site-double: cannot listen on " << listen.origin << "\n";
            return 1;
        }
        servers.push_back(std::move(server));
    }
    for (auto& server : servers)
        threads.emplace_back([&server] { server->listen_after_bind(); });
    std::cout << "site-double: ready" << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
    // Every request is already recorded (each line is flushed as it is written). A worker stuck in
    // a scripted delay or a slow body must not keep the double alive, so it ends at once.
    site.wakeAll();
    std::cout.flush();
    std::_Exit(0);
}
