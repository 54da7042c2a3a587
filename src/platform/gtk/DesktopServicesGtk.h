#pragma once

#include <string>

namespace mirn::desktopservices {

// Puts `text` on the clipboard as plain text.
void copyText(const std::string& text);
// Opens `url` with the user's default handler (the browser for web addresses).
void openUrl(const std::string& url);

} // namespace mirn::desktopservices
