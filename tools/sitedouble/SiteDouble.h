#pragma once

#include "NativeAudio.h"
#include "WebApi.h"

#include <chrono>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sitedouble {

using Json = nlohmann::json;

// A canned answer that a test put in place through the control API.
struct ScriptedAnswer {
    std::string method; // empty: any method
    std::string path;   // compared with the request path, without the query
    int status = 200;
    Json headers = Json::object();
    std::string body;
    std::size_t bodyBytes = 0;  // when non-zero, a filler body of this size replaces `body`
    int delayMs = 0;            // before the answer starts
    std::size_t chunkBytes = 0; // with chunkDelayMs: the body trickles out in pieces
    int chunkDelayMs = 0;
    std::size_t closeAfterBytes = 0; // when non-zero, the connection closes after these bytes
    bool stream = false;             // the body goes out as it is made, uncompressed
    std::optional<int> remaining;    // absent: answers forever
};

// State shared by every listener: the request record and the scripted answers.
class SiteDouble {
public:
    // `updatesFolder`: where the update release (manifest and package) is served from.
    SiteDouble(const std::string& recordFile, bool print = false, std::string updatesFolder = {});

    // Installs the handlers on one listener; `origin` names it in the record.
    void install(httplib::Server& server, const std::string& origin);
    // Lets held polls answer, so that listeners can stop.
    void wakeAll() { m_native.wakeAll(); }

private:
    void handle(const httplib::Request& request, httplib::Response& response,
                const std::string& origin);
    void control(const httplib::Request& request, httplib::Response& response);
    void record(const httplib::Request& request, const std::string& origin);
    std::optional<ScriptedAnswer> takeScript(const httplib::Request& request);
    static void answer(const ScriptedAnswer& script, httplib::Response& response);
    bool answerUpdate(const httplib::Request& request, httplib::Response& response);

    NativeAudio m_native;
    WebApi m_web{[this](const std::string& account) { return m_native.paired(account); }};
    std::mutex m_mutex;
    bool m_print = false;
    std::ofstream m_recordFile;
    std::vector<Json> m_records;
    std::vector<ScriptedAnswer> m_scripts;
    std::string m_updatesFolder;
    std::string m_initialUpdatesFolder;
    std::chrono::system_clock::time_point m_started = std::chrono::system_clock::now();
};

} // namespace sitedouble
