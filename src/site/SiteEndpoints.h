#pragma once

#include "BuildSettings.h"

#include <array>
#include <cstdint>
#include <string>

// Every path the program requests from the selected site, in one place.
namespace mirn::endpoints {

inline constexpr const char* nativeRegister = "/api/drive/native/register";
inline constexpr const char* nativePollPrefix = "/api/drive/native/poll?after=";
inline constexpr const char* nativeState = "/api/drive/native/state";
inline constexpr const char* nativeTransport = "/api/drive/native/transport";
inline constexpr const char* nativeRevoke = "/api/drive/native/revoke";
inline constexpr const char* nativeStreamPrefix = "/api/drive/native/stream/";
inline constexpr const char* neteaseSession = "/api/drive/netease/session";
inline constexpr const char* updateManifest = "/downloads/radio-updates.json";
inline constexpr const char* updatePackage = "/downloads/brackel-radio-macos-arm64.zip";

inline std::string nativePoll(std::int64_t after) {
    return nativePollPrefix + std::to_string(after);
}

// The built-in sites. Allowed origins: standard first; the menu and the desktop page list the
// IPv6 site first. The IPv6 site is the fallback.
inline const std::array<std::string, 2> allowedOrigins{build::standardSiteOrigin,
                                                       build::ipv6SiteOrigin};
inline const std::array<std::string, 2> menuSites{build::ipv6SiteOrigin, build::standardSiteOrigin};
inline const std::string fallbackOrigin = build::ipv6SiteOrigin;

} // namespace mirn::endpoints
