#pragma once

#include "platform/AudioSystem.h"
#include "platform/Defaults.h"
#include "platform/Json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirn {

// An output device, compared by UID. The type-level operations read the sound system afresh on
// every call; the only process-wide state is the installed change handler.
struct AudioDevice {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;

    bool operator==(const AudioDevice& other) const { return uid == other.uid; }

    // The sound system and preference store the type-level operations use; both outlive every
    // call. Set once at start-up (tests install their own).
    static void install(AudioSystem* system, Defaults* defaults);
    static AudioSystem& system();

    static std::vector<AudioDevice> all();
    // A sound server is there; without one there are no outputs.
    static bool serverAvailable();
    // The connected output with that UID.
    static std::optional<AudioDevice> withUid(const std::string& uid);
    static std::optional<AudioDevice> systemOutput();
    // Throws DomainError "AudioOutput" 1 (not connected) or 2 (switch refused).
    static void setSystemOutput(const std::string& uid);
    // The device for exclusive playback: the stored "deviceUID", else the system output.
    static std::optional<AudioDevice> selected();
    static Json outputs(bool exclusive);
    // Installs `handler` in place of the current one; an empty handler removes it.
    static void observeOutputs(std::function<void()> handler);

    // The holder of the device, -1 when free; nothing when unreadable.
    std::optional<std::int32_t> exclusiveOwner() const;
    std::string kind() const;
};

} // namespace mirn
