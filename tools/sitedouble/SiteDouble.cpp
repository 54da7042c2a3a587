/*
 * Imitates the site's HTTP API for tests. Every request goes through handle, which sends paths
 * under /__double/ to control commands and records all other requests before answering them. The
 * answer comes from the first matching scripted reply, otherwise from the native-audio API, the
 * download routes, the update files or the web part, and otherwise is a 404. Records, scripts and
 * the updates folder are shared by request threads and guarded by m_mutex.
 */
#include "SiteDouble.h"

#include "Downloads.h"
#include "Replies.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <thread>

namespace sitedouble {

namespace {
constexpr const char* controlPrefix = "/__double/";

// "12:00:01.250 [::1]:1984 POST /api/drive/native/state  auth=Bearer 1a2b…  {...}"
std::string summary(const Json& entry) {
    // The time is seconds since the epoch as a double. The whole part is shown as local HH:MM:SS
    // and the fraction as milliseconds, so .25 prints as ".250".
    auto time = entry["time"].get<double>();
    auto seconds = static_cast<std::time_t>(time);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&seconds));
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>((time - seconds) * 1000));
    std::string line = std::string(clock) + millis + " " + entry["origin"].get<std::string>() +
                       " " + entry["method"].get<std::string>() + " " +
                       entry["path"].get<std::string>();
    const auto& headers = entry["headers"];
    if (headers.contains("Authorization")) {
        auto auth = headers["Authorization"].get<std::string>();
        // Shows only the first 11 characters of the Authorization value: "Bearer " plus four token
        // characters.
        line += "  auth=" + auth.substr(0, std::min<std::size_t>(auth.size(), 11)) + "…";
    }
    auto body = entry["body"].get<std::string>();
    if (!body.empty())
        line += "  " + (body.size() > 200 ? body.substr(0, 200) + "…" : body);
    return line;
}

// Text whose characters are all below U+0100, as one byte each: how a test asks for header
// bytes that are not UTF-8.
std::string latin1Bytes(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // A lead byte 0xC2 or 0xC3 followed by another byte is a two-byte UTF-8 character below
        // U+0100. Its low two bits and the next byte's low six bits give the code point, so C3 A9
        // becomes E9. Every other byte passes through unchanged.
        if (c >= 0xC2 && c <= 0xC3 && i + 1 < text.size())
            bytes += static_cast<char>(((c & 0x03) << 6) | (text[++i] & 0x3F));
        else
            bytes += static_cast<char>(c);
    }
    return bytes;
}

ScriptedAnswer scriptFrom(const Json& body) {
    ScriptedAnswer script;
    script.method = body.value("method", "");
    script.path = body.value("path", "");
    script.status = body.value("status", 200);
    script.headers = body.value("headers", Json::object());
    const Json latin1 = body.value("headersLatin1", Json::object());
    for (const auto& [name, value] : latin1.items())
        script.headers[name] = latin1Bytes(value.get<std::string>());
    // A "json" member wins over "body" and sets the Content-Type to application/json unless the
    // script gave one.
    if (body.contains("json")) {
        script.body = body["json"].dump();
        if (!script.headers.contains("Content-Type"))
            script.headers["Content-Type"] = "application/json";
    } else {
        script.body = body.value("body", "");
    }
    script.bodyBytes = body.value("bodyBytes", std::size_t{0});
    script.delayMs = body.value("delayMs", 0);
    script.chunkBytes = body.value("chunkBytes", std::size_t{0});
    script.chunkDelayMs = body.value("chunkDelayMs", 0);
    script.closeAfterBytes = body.value("closeAfterBytes", std::size_t{0});
    script.stream = body.value("stream", false);
    // Without "times", remaining stays empty and the script answers every matching request; with
    // it, takeScript counts down.
    if (body.contains("times"))
        script.remaining = body["times"].get<int>();
    return script;
}
} // namespace

SiteDouble::SiteDouble(const std::string& recordFile, bool print, std::string updatesFolder)
    : m_print(print), m_updatesFolder(updatesFolder),
      m_initialUpdatesFolder(std::move(updatesFolder)) {
    // Opens in append mode, so records from earlier runs stay in the file.
    if (!recordFile.empty())
        m_recordFile.open(recordFile, std::ios::app);
}

void SiteDouble::install(httplib::Server& server, const std::string& origin) {
    // Captures origin by value, so each installed server tags its records with its own origin.
    auto handler = [this, origin](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, origin);
    };
    // Registers one handler for every path and method, leaving all routing to handle.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
}

void SiteDouble::handle(const httplib::Request& request, httplib::Response& response,
                        const std::string& origin) {
    if (request.path.rfind(controlPrefix, 0) == 0) {
        control(request, response);
        return;
    }
    // Recorded before any answer, so scripted and unknown requests appear in the log; control
    // requests are never recorded.
    record(request, origin);
    if (auto script = takeScript(request)) {
        answer(*script, response);
        return;
    }
    // Each handler returns false for paths it does not own, and the first one that returns true
    // has answered.
    if (m_native.handle(request, response, origin, m_web.account(request)) ||
        answerDownload(request, response) || answerUpdate(request, response) ||
        m_web.handle(request, response))
        return;
    sendJson(response, 404, {{"error", "没有这个接口。"}});
}

void SiteDouble::control(const httplib::Request& request, httplib::Response& response) {
    auto command = request.path.substr(std::char_traits<char>::length(controlPrefix));
    const std::string webPrefix = "web/";
    if (command.rfind(webPrefix, 0) == 0) {
        if (!m_web.control(command.substr(webPrefix.size()), request, response))
            sendJson(response, 404, {{"error", "unknown control command"}});
        return;
    }
    const std::string nativePrefix = "native/";
    if (command.rfind(nativePrefix, 0) == 0) {
        if (!m_native.control(command.substr(nativePrefix.size()), request, response))
            sendJson(response, 404, {{"error", "unknown control command"}});
        return;
    }
    // The native and web parts use their own locks, so they are reset before m_mutex is taken.
    // Records, scripts and the folder are reset below, under that lock.
    if (command == "reset" && request.method == "POST") {
        m_native.reset();
        m_web.reset();
    }
    std::lock_guard lock(m_mutex);
    if (command == "requests") {
        sendJson(response, 200, m_records);
    } else if (command == "reset" && request.method == "POST") {
        m_records.clear();
        m_scripts.clear();
        m_updatesFolder = m_initialUpdatesFolder;
        sendJson(response, 200, Json::object());
    } else if (command == "script" && request.method == "POST") {
        auto body = Json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            sendJson(response, 400, {{"error", "script must be a JSON object"}});
            return;
        }
        m_scripts.push_back(scriptFrom(body));
        sendJson(response, 200, Json::object());
    } else if (command == "updates" && request.method == "POST") {
        auto body = Json::parse(request.body, nullptr, false);
        // A missing folder, or a body that is not an object, clears the folder, so update
        // downloads then answer 404.
        m_updatesFolder = body.is_object() ? body.value("folder", "") : "";
        sendJson(response, 200, Json::object());
    } else if (command == "script" && request.method == "DELETE") {
        m_scripts.clear();
        sendJson(response, 200, Json::object());
    } else {
        sendJson(response, 404, {{"error", "unknown control command"}});
    }
}

// The update release: the manifest and the package as the release tool wrote them.
bool SiteDouble::answerUpdate(const httplib::Request& request, httplib::Response& response) {
    // Only these two paths are served; each maps to a file name inside the updates folder and a
    // content type.
    static const std::map<std::string, std::pair<std::string, std::string>> files{
        {"/downloads/radio-updates.json", {"radio-updates.json", "application/json"}},
        {"/downloads/brackel-radio-linux-x86_64.zip",
         {"brackel-radio-linux-x86_64.zip", "application/zip"}},
    };
    auto found = files.find(request.path);
    if (found == files.end() || request.method != "GET")
        return false;
    std::string folder;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock so the file can be read without holding it.
        folder = m_updatesFolder;
    }
    std::ifstream input(folder + "/" + found->second.first, std::ios::binary);
    // An unset folder answers 404 whatever the open attempt gave.
    if (folder.empty() || !input) {
        sendJson(response, 404, {{"error", "没有可用的更新。"}});
        return true;
    }
    std::string body((std::istreambuf_iterator<char>(input)), {});
    response.status = 200;
    response.set_content(std::move(body), found->second.second);
    return true;
}

void SiteDouble::record(const httplib::Request& request, const std::string& origin) {
    Json headers = Json::object();
    // The connection address entries that the server library stores among the headers are left out
    // of the record.
    for (const auto& [name, value] : request.headers)
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
            name != "LOCAL_PORT")
            headers[name] = value;
    auto now = std::chrono::system_clock::now();
    Json entry = {
        {"time", std::chrono::duration<double>(now.time_since_epoch()).count()},
        {"origin", origin},
        {"method", request.method},
        {"path", request.target},
        {"headers", headers},
        {"body", request.body},
    };
    std::lock_guard lock(m_mutex);
    if (m_recordFile) {
        // Invalid UTF-8 in headers or body is replaced rather than making dump throw.
        m_recordFile << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
        m_recordFile.flush();
    }
    if (m_print) {
        std::printf("%s\n", summary(entry).c_str());
        std::fflush(stdout);
    }
    m_records.push_back(std::move(entry));
}

std::optional<ScriptedAnswer> SiteDouble::takeScript(const httplib::Request& request) {
    std::lock_guard lock(m_mutex);
    // Scripts are tried in the order they were added. The first one with the same path and a
    // matching or empty method answers.
    for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
        if (it->path != request.path || (!it->method.empty() && it->method != request.method))
            continue;
        // Copied before a possible erase, which would invalidate the iterator.
        ScriptedAnswer script = *it;
        // With times 2 the count goes from 2 to 1 on the first match and from 1 to 0 on the
        // second, which removes the script. A times of 0 or less is removed after its first use.
        if (it->remaining && --*it->remaining <= 0)
            m_scripts.erase(it);
        return script;
    }
    return std::nullopt;
}

void SiteDouble::answer(const ScriptedAnswer& script, httplib::Response& response) {
    if (script.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.delayMs));
    response.status = script.status;
    std::string contentType = "text/plain";
    for (const auto& [name, value] : script.headers.items()) {
        if (name == "Content-Type")
            contentType = value.get<std::string>();
        else
            response.set_header(name.c_str(), value.get<std::string>());
    }
    bool paced = script.chunkBytes > 0 && script.chunkDelayMs > 0;
    // Without pacing, streaming or a cut-off, the body goes out in one piece. A non-zero bodyBytes
    // replaces the body with that many 'x' characters.
    if (!paced && !script.stream && script.closeAfterBytes == 0) {
        response.set_content(script.bodyBytes > 0 ? std::string(script.bodyBytes, 'x')
                                                  : script.body,
                             contentType.c_str());
        return;
    }
    // Streamed as it goes out (never compressed), so that a large filler costs no memory here.
    std::size_t size = script.bodyBytes > 0 ? script.bodyBytes : script.body.size();
    auto text = std::make_shared<std::string>(script.bodyBytes > 0 ? std::string() : script.body);
    // Unpaced streams go out in pieces of 256 KiB.
    std::size_t chunk = paced ? script.chunkBytes : 256 * 1024;
    response.set_content_provider(
        size, contentType.c_str(),
        [text, chunk, pause = paced ? script.chunkDelayMs : 0, cut = script.closeAfterBytes](
            std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Returning false at the cut-off ends the response before the declared size. For
            // example, a cut of 1000 with chunk 300 writes 300, 300, 300 and 100, then returns
            // false.
            if (cut > 0 && offset >= cut)
                return false;
            if (pause > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            std::size_t count = std::min(chunk, length);
            if (cut > 0)
                count = std::min(count, cut - offset);
            if (!text->empty())
                return sink.write(text->data() + offset, count);
            // A generated body is written from one shared 256 KiB run of 'x', at most that much
            // per call.
            static const std::string filler(256 * 1024, 'x');
            return sink.write(filler.data(), std::min(count, filler.size()));
        });
}

} // namespace sitedouble
