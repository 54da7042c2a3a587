/*
 * Turns the page's bridge messages into typed requests. parseDesktopMessage accepts a few bare
 * words first, then a size-bounded JSON object routed by its "action" through objectMessage.
 * parseReplyRequest routes calls that expect a reply by handler name; the audio handler accepts
 * only three paths and a bounded body. Anything unrecognised answers nullopt.
 */
#include "desktop/web/BridgeMessages.h"

#include "platform/Url.h"

#include <algorithm>
#include <array>

namespace mirn::bridge {
namespace {

constexpr std::size_t maximumLinkLength = 1500;

const std::array<std::string, 5> pageCommands{"ready", "repair", "site", "fullscreen", "back"};

const std::array<std::string, 3> nativeAudioPaths{
    "/api/drive/native/status", "/api/drive/native/command", "/api/drive/native/outputs"};

bool isBrowserLink(const std::string& text) {
    if (text.size() > maximumLinkLength)
        return false;
    auto url = Url::parse(text);
    return url && (url->scheme == "https" || url->scheme == "http") && !url->host.empty() &&
           url->user.empty() && url->password.empty() &&
           (text.rfind("https:", 0) == 0 || text.rfind("http:", 0) == 0);
}

std::optional<DesktopMessage> objectMessage(const Json& message) {
    auto action = json::string(message, "action").value_or("");
    auto command = json::string(message, "command");
    auto url = json::string(message, "url");
    auto transparency = json::finiteNumber(message, "transparency");
    // The checks run in order and the first match wins; an action whose required field is missing
    // or of the wrong type falls through to nullopt.
    if (action == "desktop-command" && command)
        return SettingsCommand{*command};
    if (action == "open-link" && url && isBrowserLink(*url))
        return OpenLink{*url};
    if (action == "app-update" && command)
        return UpdateCommand{*command};
    // The whole message is passed on with no fields checked here.
    if (action == "glass-layout")
        return GlassLayout{message};
    if (action == "glass-preferences" && transparency)
        return GlassPreferences{*transparency};
    if (action == "download" || action == "download-control")
        return DownloadRequest{message};
    return std::nullopt;
}

} // namespace

std::optional<DesktopMessage> parseDesktopMessage(const std::string& text) {
    // The bare words are matched before the size and JSON checks.
    if (text == "local-audio-ready")
        return LocalAudioReady{};
    if (text == "downloads-list")
        return DownloadsList{};
    if (std::find(pageCommands.begin(), pageCommands.end(), text) != pageCommands.end())
        return PageCommand{text};
    // Text that does not start with "{" is refused without parsing.
    if (text.size() > maximumDesktopMessageBytes || !text.starts_with("{"))
        return std::nullopt;
    auto message = json::parseBounded(text);
    if (!message || !message->is_object())
        return std::nullopt;
    return objectMessage(*message);
}

std::optional<ReplyRequest> parseReplyRequest(const std::string& handler, const Json& body) {
    if (!body.is_object())
        return std::nullopt;
    if (handler == "mirnLocalFile") {
        // The presence of "method" alone decides between a library call and a file read.
        if (body.contains("method"))
            return LibraryCall{body};
        return FileRead{body};
    }
    if (handler != "mirnAudio")
        return std::nullopt;
    auto path = json::string(body, "path");
    auto request = body.find("body");
    bool known = path && std::find(nativeAudioPaths.begin(), nativeAudioPaths.end(), *path) !=
                             nativeAudioPaths.end();
    // The body's size is measured on its compact JSON text.
    if (!known || request == body.end() || !request->is_object() ||
        json::compact(*request).size() > maximumAudioBodyBytes)
        return std::nullopt;
    return AudioRequest{*path, *request};
}

} // namespace mirn::bridge
