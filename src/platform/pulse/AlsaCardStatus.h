#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace mirn::alsa {

// The kernel's view of one ALSA playback PCM under `procRoot` (normally "/proc/asound").
struct PcmLocation {
    std::filesystem::path procRoot = "/proc/asound";
    int card = 0;
    int device = 0;
};

// The process that has the PCM open: -1 when it is closed; nothing when the status file cannot
// be read or understood.
std::optional<std::int32_t> owner(const PcmLocation& pcm);
// The rate the PCM runs at while open; nothing when closed or unreadable.
std::optional<double> openRate(const PcmLocation& pcm);

} // namespace mirn::alsa
