#include "audio/Engine.h"

namespace mirn {

void Engine::apply(const Json& command) {
    auto action = json::string(command, "action").value_or("");
    m_ack = json::integer(command, "sequence").value_or(m_ack);
    if (action == "load") {
        m_track = json::string(command, "track").value_or("");
        m_title = json::string(command, "title").value_or("");
        m_position = json::numberWithin(command, "position", 0, 86400).value_or(0);
        m_paused = json::boolean(command, "paused").value_or(false);
        m_status = m_paused ? "paused" : "playing";
    } else if (action == "pause" && !m_track.empty()) {
        m_paused = true;
        m_status = "paused";
    } else if (action == "resume" && !m_track.empty()) {
        m_paused = false;
        m_status = "playing";
    } else if (action == "seek" && !m_track.empty()) {
        m_position = json::numberWithin(command, "position", 0, 86400).value_or(m_position);
    } else if (action == "stop") {
        stop();
    }
}

void Engine::stop() {
    m_track.clear();
    m_title.clear();
    m_status = "idle";
    m_paused = true;
    m_position = 0;
}

Json Engine::snapshot() {
    return Json{
        {"track", m_track},  {"paused", m_paused},     {"buffering", false},
        {"seeking", false},  {"position", m_position}, {"duration", 0.0},
        {"buffer", 0.0},     {"status", m_status},     {"error", ""},
        {"device", ""},      {"exclusive", false},     {"outputRate", 0},
        {"sourceRate", 0.0}, {"ack", m_ack},
    };
}

} // namespace mirn
