#pragma once

#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sitedouble {

using Json = nlohmann::json;

// The site's native-audio API: registrations with bearer tokens and 8-digit pairing codes, a
// command queue per registration served by long polls, state reports, transport presses and
// revocation. Thread-safe: each request runs on its own listener thread.
class NativeAudio {
public:
    // Answers a request under "/api/drive/native/"; false for any other path. `listener`: the
    // account of the web client's session, the one that claims a pairing code (a claim without
    // one is refused).
    bool handle(const httplib::Request& request, httplib::Response& response,
                const std::string& origin, const std::string& listener = {});
    // Whether `account` has claimed a registration that is not revoked.
    bool paired(const std::string& account);
    // Control commands under "/__double/native/"; false for an unknown command.
    bool control(const std::string& command, const httplib::Request& request,
                 httplib::Response& response);
    void reset();
    // Releases every held poll (at shutdown).
    void wakeAll();

private:
    struct Registration {
        std::string token;
        std::string code;
        std::string origin;
        std::string account;
        bool revoked = false;
        std::vector<Json> commands;
        std::int64_t lastSequence = 0;
        Json lastState;
        std::vector<Json> transports;
    };

    Registration* authorised(const httplib::Request& request);
    Registration* byCode(const std::string& code);
    void registerHelper(const httplib::Request& request, httplib::Response& response,
                        const std::string& origin);
    void poll(const httplib::Request& request, httplib::Response& response);
    void claim(const Json& body, httplib::Response& response);
    void queueCommands(const Json& body, httplib::Response& response);
    Json describe(const Registration& registration) const;
    void stream(const httplib::Request& request, httplib::Response& response);
    const std::string& streamBody();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Registration> m_registrations; // by token
    std::mt19937_64 m_random{std::random_device{}()};
    std::chrono::milliseconds m_pollHold{4000};
    std::uint64_t m_generation = 0;
    double m_streamSeconds = 4;
    int m_streamRate = 48000;
    std::string m_streamBody; // built on first use, rebuilt when the settings change
};

} // namespace sitedouble
