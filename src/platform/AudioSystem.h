#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirn {

// One output device as the sound system describes it.
struct AudioSystemDevice {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;
    bool hasOutputStreams = true;
};

// How a player opens a device for itself alone: the libmpv audio output driver and the
// "audio-device" value that names the hardware.
struct ExclusiveOutput {
    std::string driver;
    std::string device;
};

// The sound system's output devices. Main thread only; the change handler runs on the main
// queue.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    // Every device, in the system's order, read afresh.
    virtual std::vector<AudioSystemDevice> devices() = 0;
    virtual std::optional<std::uint32_t> defaultOutput() = 0;
    virtual bool setDefaultOutput(std::uint32_t id) = 0;
    // The process holding the device for itself, -1 when nobody does; nothing when unreadable.
    virtual std::optional<std::int32_t> exclusiveOwner(std::uint32_t id) = 0;
    virtual std::optional<double> nominalSampleRate(std::uint32_t id) = 0;
    // "usb", "bluetooth", "display", "airplay" or "speaker".
    virtual std::string kind(std::uint32_t id) = 0;
    // Nothing when the device cannot be held exclusively (no hardware behind it).
    virtual std::optional<ExclusiveOutput> exclusiveOutput(std::uint32_t id) = 0;
    // The sound server lets go of the device so a player can open the hardware, and takes it
    // back afterwards.
    virtual void take(std::uint32_t id) = 0;
    virtual void giveBack(std::uint32_t id) = 0;
    // A sound server is there to ask; without one there are no devices.
    virtual bool available() const { return true; }
    // Called when a device comes or goes, the default output changes or the sound server comes
    // or goes; an empty handler
    // removes the current one, after which it is never called again.
    virtual void setChangeHandler(std::function<void()> handler) = 0;
};

} // namespace mirn
