#pragma once

#include "platform/AudioSystem.h"

#include <unistd.h>

namespace mirn::testing {

// Ideal output devices in memory. A device that nobody holds is held by this process once it is
// taken for a player (as a hardware device is once the player opens it), and free again when
// given back; the test decides who else holds what.
class FakeAudioSystem final : public AudioSystem {
public:
    struct Device {
        AudioSystemDevice info;
        std::string kind = "speaker";
        std::optional<std::int32_t> owner = -1;
        double rate = 48000;
        // False: nothing behind it can be held exclusively.
        bool holdable = true;
        // False: taking it never makes this process the holder.
        bool grantsExclusive = true;
    };

    std::vector<AudioSystemDevice> devices() override {
        std::vector<AudioSystemDevice> list;
        for (const auto& device : deviceList)
            list.push_back(device.info);
        return list;
    }
    std::optional<std::uint32_t> defaultOutput() override { return defaultId; }
    bool setDefaultOutput(std::uint32_t id) override {
        if (refuseDefaultChange)
            return false;
        defaultId = id;
        return true;
    }
    std::optional<std::int32_t> exclusiveOwner(std::uint32_t id) override {
        auto* device = find(id);
        return device ? device->owner : std::nullopt;
    }
    std::optional<double> nominalSampleRate(std::uint32_t id) override {
        auto* device = find(id);
        return device ? std::optional<double>(device->rate) : std::nullopt;
    }
    std::string kind(std::uint32_t id) override {
        auto* device = find(id);
        return device ? device->kind : "speaker";
    }
    std::optional<ExclusiveOutput> exclusiveOutput(std::uint32_t id) override {
        auto* device = find(id);
        if (!device || !device->holdable)
            return std::nullopt;
        return ExclusiveOutput{"null", "null"};
    }
    void take(std::uint32_t id) override {
        ++takes;
        auto* device = find(id);
        if (device && device->grantsExclusive && device->owner == -1)
            device->owner = ::getpid();
    }
    void giveBack(std::uint32_t id) override {
        ++givenBack;
        auto* device = find(id);
        if (device && device->owner == ::getpid())
            device->owner = -1;
    }
    bool available() const override { return serverThere; }
    void setChangeHandler(std::function<void()> handler) override {
        changeHandler = std::move(handler);
    }

    Device* find(std::uint32_t id) {
        for (auto& device : deviceList)
            if (device.info.id == id)
                return &device;
        return nullptr;
    }

    std::vector<Device> deviceList;
    std::optional<std::uint32_t> defaultId;
    bool refuseDefaultChange = false;
    // False: no sound server (it lists no devices then; the test empties the list).
    bool serverThere = true;
    int takes = 0;
    int givenBack = 0;
    std::function<void()> changeHandler;
};

} // namespace mirn::testing
