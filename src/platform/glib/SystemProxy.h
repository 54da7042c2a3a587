#pragma once

#include <functional>
#include <optional>
#include <string>

namespace mirn {

// The proxy the desktop's settings (or the proxy environment variables) give for `url`, looked
// up without blocking: a proxy URL, "" for a direct connection, or nothing when the lookup
// failed. `done` runs on the main thread.
void lookupSystemProxy(const std::string& url,
                       std::function<void(std::optional<std::string>)> done);

} // namespace mirn
