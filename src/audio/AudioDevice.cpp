/*
 * Lists and switches audio outputs through a process-wide AudioSystem and Defaults set by
 * install(); while no system is installed, every query sees a system with no devices. all() keeps
 * only devices that have output streams and a UID, and every lookup by UID or default id searches
 * that list, so a device outside it counts as absent. outputs() builds the JSON device list,
 * marking the selection either for exclusive playback or for the system-wide output.
 */
#include "audio/AudioDevice.h"

#include "platform/DomainError.h"

namespace mirn {

namespace {
AudioSystem* installedSystem = nullptr;
Defaults* installedDefaults = nullptr;

const char* const disconnectedMessage = "设备已断开，请刷新列表。";
const char* const switchFailedMessage = "系统未能切换输出设备，请重试。";

} // namespace

// These are raw pointers that are not owned, so the caller must install nullptr before destroying
// either object.
void AudioDevice::install(AudioSystem* system, Defaults* defaults) {
    installedSystem = system;
    installedDefaults = defaults;
}

namespace {
// Before a sound system is installed there are no devices.
class NoAudioSystem final : public AudioSystem {
public:
    std::vector<AudioSystemDevice> devices() override { return {}; }
    std::optional<std::uint32_t> defaultOutput() override { return std::nullopt; }
    bool setDefaultOutput(std::uint32_t) override { return false; }
    std::optional<std::int32_t> exclusiveOwner(std::uint32_t) override { return std::nullopt; }
    std::optional<double> nominalSampleRate(std::uint32_t) override { return std::nullopt; }
    std::string kind(std::uint32_t) override { return "speaker"; }
    std::optional<ExclusiveOutput> exclusiveOutput(std::uint32_t) override { return std::nullopt; }
    void take(std::uint32_t) override {}
    void giveBack(std::uint32_t) override {}
    void setChangeHandler(std::function<void()>) override {}
};
} // namespace

AudioSystem& AudioDevice::system() {
    static NoAudioSystem none;
    // Calls made while nothing is installed reach the static system that has no devices.
    return installedSystem ? *installedSystem : none;
}

std::vector<AudioDevice> AudioDevice::all() {
    std::vector<AudioDevice> devices;
    for (auto& device : system().devices())
        if (device.hasOutputStreams && !device.uid.empty())
            devices.push_back({device.id, std::move(device.uid), std::move(device.name)});
    return devices;
}

std::optional<AudioDevice> AudioDevice::withUid(const std::string& uid) {
    for (auto& device : all())
        if (device.uid == uid)
            return device;
    return std::nullopt;
}

std::optional<AudioDevice> AudioDevice::systemOutput() {
    auto id = system().defaultOutput();
    if (!id)
        return std::nullopt;
    // A default id that is not among the listed outputs yields no device.
    for (auto& device : all())
        if (device.id == *id)
            return device;
    return std::nullopt;
}

void AudioDevice::setSystemOutput(const std::string& uid) {
    auto device = withUid(uid);
    // Code 1 means the UID is not among the outputs; code 2 means the system refused the switch.
    if (!device)
        throw DomainError("AudioOutput", 1, disconnectedMessage);
    if (!system().setDefaultOutput(device->id))
        throw DomainError("AudioOutput", 2, switchFailedMessage);
}

std::optional<AudioDevice> AudioDevice::selected() {
    auto uid = installedDefaults ? installedDefaults->string("deviceUID") : std::nullopt;
    // A stored non-empty UID takes precedence even when that device is gone, which yields no
    // device rather than the system output.
    if (uid && !uid->empty())
        return withUid(*uid);
    return systemOutput();
}

Json AudioDevice::outputs(bool exclusive) {
    auto systemDevice = systemOutput();
    Json devices = Json::array();
    for (const auto& device : all())
        devices.push_back({{"id", device.uid}, {"name", device.name}, {"kind", device.kind()}});
    std::string selectedUid;
    std::optional<AudioDevice> current;
    if (exclusive) {
        // Exclusive mode marks the stored UID as selected, even when it is empty or its device is
        // gone.
        selectedUid = installedDefaults ? installedDefaults->string("deviceUID").value_or("") : "";
        current = selected();
    } else {
        // With no defaults or no stored flag the system output is followed and nothing is marked;
        // only when following is off is the current system device marked as selected.
        bool follows = !installedDefaults ||
                       installedDefaults->boolean("radioFollowSystemOutput").value_or(true);
        if (!follows && systemDevice)
            selectedUid = systemDevice->uid;
        current = systemDevice;
    }
    // Fixed names fill in when there is no system device or no current device.
    return Json{
        {"defaultName", systemDevice ? systemDevice->name : "输出设备"},
        {"devices", devices},
        {"selected", selectedUid},
        {"currentName", current ? current->name : "设备已断开"},
        {"systemWide", !exclusive},
    };
}

bool AudioDevice::serverAvailable() {
    return system().available();
}

void AudioDevice::observeOutputs(std::function<void()> handler) {
    system().setChangeHandler(std::move(handler));
}

std::optional<std::int32_t> AudioDevice::exclusiveOwner() const {
    return system().exclusiveOwner(id);
}

std::string AudioDevice::kind() const {
    return system().kind(id);
}

} // namespace mirn
