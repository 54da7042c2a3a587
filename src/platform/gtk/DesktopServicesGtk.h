#pragma once

#include "platform/Alert.h"

#include <filesystem>
#include <optional>
#include <string>

namespace mirn::desktopservices {

// Puts `text` on the clipboard as plain text.
void copyText(const std::string& text);
// Opens `url` with the user's default handler (the browser for web addresses).
void openUrl(const std::string& url);
// Runs `alert` as a modal dialog; answers the index of the button chosen, -1 when closed.
int runAlert(const Alert& alert);
// Runs `script` in the desktop's terminal (x-terminal-emulator, else xdg-terminal-exec); answers
// why it could not start, or nothing.
std::optional<std::string> openInTerminal(const std::filesystem::path& script);

} // namespace mirn::desktopservices
