/*
 * Sets the status and sends the body as compact JSON text typed application/json.
 */
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace sitedouble {

inline void sendJson(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

} // namespace sitedouble
