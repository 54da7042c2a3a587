/*
 * Serves the native-audio pairing API. A local helper registers and receives a random bearer token
 * and an 8-digit code, a signed-in listener claims the code, and control calls queue commands that
 * the helper fetches by long poll. Registrations live in m_registrations keyed by token and are
 * touched only under m_mutex. Helper calls find their registration through the Authorization
 * header, while claim and queue calls find it through the code. m_changed and m_generation wake
 * held polls on new commands, a claim, a revocation or a reset.
 */
#include "NativeAudio.h"

#include "Replies.h"
#include "Tone.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace sitedouble {

namespace {
constexpr const char* prefix = "/api/drive/native/";

// Parsing is told not to throw, so invalid JSON and any non-object become an empty object, and
// callers can use contains and value without type checks.
Json parseObject(const std::string& text) {
    auto value = Json::parse(text, nullptr, false);
    return value.is_object() ? value : Json::object();
}

// std::stoll reads a leading number. An empty or non-numeric value throws and yields 0, so a first
// poll receives every command whose sequence is above 0.
std::int64_t afterParameter(const httplib::Request& request) {
    try {
        return std::stoll(request.get_param_value("after"));
    } catch (const std::exception&) {
        return 0;
    }
}
} // namespace

bool NativeAudio::handle(const httplib::Request& request, httplib::Response& response,
                         const std::string& origin, const std::string& listener) {
    if (request.path.rfind(prefix, 0) != 0)
        return false;
    std::string endpoint = request.path.substr(std::char_traits<char>::length(prefix));
    if (endpoint == "register" && request.method == "POST") {
        registerHelper(request, response, origin);
        return true;
    }
    if (endpoint == "poll" && request.method == "GET") {
        poll(request, response);
        return true;
    }
    if (endpoint.rfind("stream/", 0) == 0 && request.method == "GET") {
        stream(request, response);
        return true;
    }
    // The web client's side of pairing: the signed-in listener claims the helper's code.
    if (endpoint == "claim" && request.method == "POST") {
        if (listener.empty()) {
            sendJson(response, 401, {{"error", "未登录。"}});
            return true;
        }
        // The account always comes from the session and overwrites any "account" the client put in
        // the body.
        Json body = parseObject(request.body);
        body["account"] = listener;
        claim(body, response);
        return true;
    }
    // Only the three token-authorised POST endpoints remain here; anything else under the prefix
    // falls through to the other handlers.
    if (request.method != "POST" ||
        (endpoint != "state" && endpoint != "transport" && endpoint != "revoke"))
        return false;
    // Held across the lookup and the update so the pointer into m_registrations stays valid while
    // it is used.
    std::lock_guard lock(m_mutex);
    auto* registration = authorised(request);
    if (!registration) {
        sendJson(response, 401, {{"error", "配对已失效，请重新配对。"}});
        return true;
    }
    Json body = parseObject(request.body);
    if (endpoint == "state") {
        registration->lastState = body;
        sendJson(response, 200, {{"paired", !registration->account.empty()}});
    } else if (endpoint == "transport") {
        registration->transports.push_back(body);
        sendJson(response, 200, Json::object());
    } else {
        // The entry is kept but marked revoked, so authorised and byCode stop finding it. The
        // notify wakes this helper's held poll, which then answers 401.
        registration->revoked = true;
        m_changed.notify_all();
        sendJson(response, 200, Json::object());
    }
    return true;
}

// Expects exactly "Bearer <token>". A missing header, another scheme, an unknown token or a
// revoked one gives null.
NativeAudio::Registration* NativeAudio::authorised(const httplib::Request& request) {
    std::string header = request.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    if (header.rfind(bearer, 0) != 0)
        return nullptr;
    auto it = m_registrations.find(header.substr(bearer.size()));
    return it == m_registrations.end() || it->second.revoked ? nullptr : &it->second;
}

// Linear search that skips revoked entries, so a revoked registration can share a code with a live
// one without being found.
NativeAudio::Registration* NativeAudio::byCode(const std::string& code) {
    for (auto& [token, registration] : m_registrations)
        if (registration.code == code && !registration.revoked)
            return &registration;
    return nullptr;
}

void NativeAudio::registerHelper(const httplib::Request& request, httplib::Response& response,
                                 const std::string& origin) {
    if (request.get_header_value("X-Mirn-Helper") != "1") {
        sendJson(response, 400, {{"error", "只接受本地音频助手的注册。"}});
        return;
    }
    std::lock_guard lock(m_mutex);
    Registration registration;
    // Two 64-bit random values, printed as 16 hex digits each, give a 32-character token; the 33rd
    // byte holds the terminating NUL.
    char token[33];
    std::snprintf(token, sizeof token, "%016llx%016llx",
                  static_cast<unsigned long long>(m_random()),
                  static_cast<unsigned long long>(m_random()));
    registration.token = token;
    do {
        // 10000000 plus a value below 90000000 always has eight digits, from 10000000 to 99999999.
        // The loop redraws until no live registration has that code.
        registration.code = std::to_string(10000000 + m_random() % 90000000);
    } while (byCode(registration.code));
    registration.origin = origin;
    // The reply is built before emplace, because the move into the map can empty registration's
    // strings.
    sendJson(response, 200, {{"token", registration.token}, {"code", registration.code}});
    m_registrations.emplace(registration.token, std::move(registration));
}

// Holds the request until a command after `after` is queued, the registration changes, or the
// hold time passes.
void NativeAudio::poll(const httplib::Request& request, httplib::Response& response) {
    std::int64_t after = afterParameter(request);
    std::unique_lock lock(m_mutex);
    auto* registration = authorised(request);
    if (!registration) {
        sendJson(response, 401, {{"error", "配对已失效，请重新配对。"}});
        return;
    }
    std::string token = registration->token;
    // Collects commands whose "sequence" is above `after`; a command with no sequence counts as 0.
    auto pending = [&] {
        Json commands = Json::array();
        for (const auto& command : registration->commands)
            if (command.value("sequence", std::int64_t{0}) > after)
                commands.push_back(command);
        return commands;
    };
    // This snapshot lets a claim, reset or wakeAll end the hold even when no new commands arrive.
    auto generation = m_generation;
    // The predicate runs under the lock and re-fetches the registration each time, because reset
    // can clear m_registrations and leave the old pointer dangling. A revoked or removed
    // registration ends the wait and answers 401.
    m_changed.wait_for(lock, m_pollHold, [&] {
        registration = authorised(request);
        return !registration || !pending().empty() || m_generation != generation;
    });
    if (!registration) {
        sendJson(response, 401, {{"error", "配对已失效，请重新配对。"}});
        return;
    }
    // After a timeout with nothing new, this still answers 200 with an empty command list.
    sendJson(response, 200, {{"paired", !registration->account.empty()}, {"commands", pending()}});
}

bool NativeAudio::control(const std::string& command, const httplib::Request& request,
                          httplib::Response& response) {
    Json body = parseObject(request.body);
    if (command == "claim" && request.method == "POST") {
        claim(body, response);
    } else if (command == "commands" && request.method == "POST") {
        queueCommands(body, response);
    } else if (command == "registrations") {
        std::lock_guard lock(m_mutex);
        Json list = Json::array();
        for (const auto& [token, registration] : m_registrations)
            list.push_back(describe(registration));
        sendJson(response, 200, list);
    } else if (command == "settings" && request.method == "POST") {
        std::lock_guard lock(m_mutex);
        if (body.contains("pollHoldMs") && body["pollHoldMs"].is_number_integer())
            m_pollHold = std::chrono::milliseconds(body["pollHoldMs"].get<int>());
        if (body.contains("streamSeconds") && body["streamSeconds"].is_number())
            m_streamSeconds = body["streamSeconds"].get<double>();
        if (body.contains("streamRate") && body["streamRate"].is_number_integer())
            m_streamRate = body["streamRate"].get<int>();
        // Clearing the cache makes the next stream request rebuild it with the new length and
        // rate.
        m_streamBody.clear();
        sendJson(response, 200, Json::object());
    } else {
        return false;
    }
    return true;
}

void NativeAudio::claim(const Json& body, httplib::Response& response) {
    std::lock_guard lock(m_mutex);
    auto* registration = body.contains("code") && body["code"].is_string()
                             ? byCode(body["code"].get<std::string>())
                             : nullptr;
    if (!registration) {
        sendJson(response, 404, {{"error", "没有这个配对码。"}});
        return;
    }
    // Without an "account" in the body the claimer is recorded as "listener". Claiming an already
    // claimed code replaces its account.
    registration->account = body.value("account", std::string("listener"));
    // Bumping the generation wakes held polls, so the helper learns at once that it is paired.
    ++m_generation;
    m_changed.notify_all();
    sendJson(response, 200, describe(*registration));
}

// Commands keep a "sequence" the caller gives; those without one are numbered after the last.
void NativeAudio::queueCommands(const Json& body, httplib::Response& response) {
    std::lock_guard lock(m_mutex);
    Registration* registration = nullptr;
    if (body.contains("code") && body["code"].is_string())
        registration = byCode(body["code"].get<std::string>());
    if (!registration || !body.contains("commands") || !body["commands"].is_array()) {
        sendJson(response, 404, {{"error", "没有这个配对码。"}});
        return;
    }
    // Each command is a copy, so any added sequence goes into the queued copy. For example, with
    // lastSequence 5, two unnumbered commands become 6 and 7, while an explicit 10 raises
    // lastSequence so the next unnumbered command gets 11.
    for (auto command : body["commands"]) {
        if (!command.contains("sequence"))
            command["sequence"] = registration->lastSequence + 1;
        // A non-integer sequence is queued as given but leaves lastSequence unchanged.
        if (command["sequence"].is_number_integer())
            registration->lastSequence =
                std::max(registration->lastSequence, command["sequence"].get<std::int64_t>());
        registration->commands.push_back(command);
    }
    m_changed.notify_all();
    sendJson(response, 200, describe(*registration));
}

Json NativeAudio::describe(const Registration& registration) const {
    return {{"code", registration.code},
            {"origin", registration.origin},
            {"account", registration.account},
            {"revoked", registration.revoked},
            {"paired", !registration.account.empty()},
            {"lastState", registration.lastState},
            {"transports", registration.transports},
            {"queued", registration.commands.size()}};
}

bool NativeAudio::paired(const std::string& account) {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_registrations.begin(), m_registrations.end(), [&](const auto& entry) {
        return entry.second.account == account && !entry.second.revoked;
    });
}

// Streams go only to the bearer token of a claimed registration.
void NativeAudio::stream(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(m_mutex);
    auto* registration = authorised(request);
    if (!registration || registration->account.empty()) {
        sendJson(response, 401, {{"error", "没有收听这首歌的授权。"}});
        return;
    }
    const std::string prefix = "/api/drive/native/stream/";
    // The source id must be exactly 32 letters, digits, '_' or '-'. It is not looked up, so every
    // well-formed id gets the same tone.
    bool wellFormed =
        request.path.size() == prefix.size() + 32 &&
        std::all_of(request.path.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                    request.path.end(), [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                    });
    if (!wellFormed) {
        sendJson(response, 404, {{"error", "没有这个音源。"}});
        return;
    }
    response.set_content(streamBody(), "audio/wav");
}

// The caller holds m_mutex, as stream does; the same lock guards the cache that the settings
// command clears.
const std::string& NativeAudio::streamBody() {
    if (m_streamBody.empty())
        m_streamBody = toneWav(m_streamSeconds, m_streamRate);
    return m_streamBody;
}

// Removing every entry makes held polls find no registration and answer 401.
void NativeAudio::reset() {
    std::lock_guard lock(m_mutex);
    m_registrations.clear();
    ++m_generation;
    m_changed.notify_all();
}

void NativeAudio::wakeAll() {
    std::lock_guard lock(m_mutex);
    // A zero hold makes later polls return at once, and the generation bump releases polls that
    // are already waiting.
    m_pollHold = std::chrono::milliseconds(0);
    ++m_generation;
    m_changed.notify_all();
}

} // namespace sitedouble
