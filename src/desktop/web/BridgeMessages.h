#pragma once

#include "platform/Json.h"

#include <optional>
#include <string>
#include <variant>

// The messages the client page posts to the window's "mirnDesktop" handler, as typed values: each
// read once, here, and handed to its one owner. A message that is none of these is dropped.
namespace mirn::bridge {

// The page's local player can take files.
struct LocalAudioReady {};
// The page asks for the downloads list again.
struct DownloadsList {};
// "ready", "repair", "site", "fullscreen" or "back", sent as bare text.
struct PageCommand {
    std::string command;
};
// A command of the settings and about panels (the window decides which it knows).
struct SettingsCommand {
    std::string command;
};
// An http or https link with a host and no user information, for the browser.
struct OpenLink {
    std::string url;
};
struct UpdateCommand {
    std::string command;
};
// The page's glass regions, read by the glass host.
struct GlassLayout {
    Json message;
};
struct GlassPreferences {
    double transparency;
};
// "download" and "download-control", read by the downloads manager.
struct DownloadRequest {
    Json message;
};

using DesktopMessage =
    std::variant<LocalAudioReady, DownloadsList, PageCommand, SettingsCommand, OpenLink,
                 UpdateCommand, GlassLayout, GlassPreferences, DownloadRequest>;

// Messages longer than this are never read as objects.
inline constexpr std::size_t maximumDesktopMessageBytes = 2048;

std::optional<DesktopMessage> parseDesktopMessage(const std::string& text);

// The requests the page posts to the handlers that answer: "mirnAudio" (the local road of native
// audio, on one of its three paths) and "mirnLocalFile" (a music library call when it names a
// method, else a read of a handed file).
struct AudioRequest {
    std::string path;
    Json body;
};
struct LibraryCall {
    Json message;
};
struct FileRead {
    Json message;
};
using ReplyRequest = std::variant<AudioRequest, LibraryCall, FileRead>;

// Audio request bodies longer than this (compact) are refused.
inline constexpr std::size_t maximumAudioBodyBytes = 180000;

std::optional<ReplyRequest> parseReplyRequest(const std::string& handler, const Json& body);

} // namespace mirn::bridge
