#pragma once

// Every parser of outside input, as a function of raw bytes. Each runs under libFuzzer in the
// fuzz build (./dev fuzz) and replays its corpus in the ordinary tests. A target answers 0; a
// fault shows as a crash or a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirn::fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

struct NamedTarget {
    std::string_view name;
    Target run;
};

int sitePollReply(const std::uint8_t* data, std::size_t size);
int localRoad(const std::uint8_t* data, std::size_t size);
int lyricsPayload(const std::uint8_t* data, std::size_t size);
int launchLink(const std::uint8_t* data, std::size_t size);
int propertyList(const std::uint8_t* data, std::size_t size);
int defaultsFile(const std::uint8_t* data, std::size_t size);
int jsonChecks(const std::uint8_t* data, std::size_t size);
int updatePackage(const std::uint8_t* data, std::size_t size);
int bridgeMessage(const std::uint8_t* data, std::size_t size);
int updateManifest(const std::uint8_t* data, std::size_t size);
int contentDisposition(const std::uint8_t* data, std::size_t size);
int lyricFile(const std::uint8_t* data, std::size_t size);
int siteCommand(const std::uint8_t* data, std::size_t size);
int desktopMessage(const std::uint8_t* data, std::size_t size);

// Named as their corpus folders under tests/fuzz/corpus/.
inline constexpr NamedTarget targets[] = {
    {"site_poll_reply", sitePollReply},
    {"local_road", localRoad},
    {"lyrics_payload", lyricsPayload},
    {"launch_link", launchLink},
    {"property_list", propertyList},
    {"defaults_file", defaultsFile},
    {"json_checks", jsonChecks},
    {"update_package", updatePackage},
    {"bridge_message", bridgeMessage},
    {"update_manifest", updateManifest},
    {"content_disposition", contentDisposition},
    {"lyric_file", lyricFile},
    {"site_command", siteCommand},
    {"desktop_message", desktopMessage},
};

} // namespace mirn::fuzz
