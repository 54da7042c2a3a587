#pragma once

#include "platform/AudioSystem.h"
#include "platform/MainQueue.h"

#include <map>
#include <memory>
#include <string>

namespace mirn {

// The kind of an output from its sound-server properties ("device.bus", "device.api", the
// sink's name and its active port).
std::string sinkKind(const std::map<std::string, std::string>& properties,
                     const std::string& sinkName, const std::string& activePort);

// Output devices on the PulseAudio client API (which PipeWire's pulse server also speaks):
// sinks are the devices, the sink index their id, the sink name their UID, the description
// their name, the server's default sink the system output. A sink can be held exclusively when
// an ALSA playback PCM is behind it: the sound server suspends the sink and the player opens
// "hw:CARD=…,DEV=…" itself. The client follows the server on a thread of its own: it connects
// whenever the server is there (at start or later, again after it went), and the outputs are
// answered from what it last read, so a query never waits on the server; a change (the default
// output, a suspension) waits at most a second for the server's answer.
class AudioSystemPulse final : public AudioSystem {
public:
    AudioSystemPulse(MainQueue& mainQueue, const std::string& applicationName);
    ~AudioSystemPulse() override;

    std::vector<AudioSystemDevice> devices() override;
    std::optional<std::uint32_t> defaultOutput() override;
    bool setDefaultOutput(std::uint32_t id) override;
    std::optional<std::int32_t> exclusiveOwner(std::uint32_t id) override;
    std::optional<double> nominalSampleRate(std::uint32_t id) override;
    std::string kind(std::uint32_t id) override;
    std::optional<ExclusiveOutput> exclusiveOutput(std::uint32_t id) override;
    void take(std::uint32_t id) override;
    void giveBack(std::uint32_t id) override;
    void setChangeHandler(std::function<void()> handler) override;

    // Connected to a sound server now.
    bool available() const override;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace mirn
