// Output devices against the hermetic PulseAudio server and its null sinks.
#include "platform/pulse/AudioSystemPulse.h"

#include "audio/AudioDevice.h"
#include "audio/Engine.h"
#include "fakes/MemoryDefaults.h"
#include "platform/DomainError.h"
#include "platform/glib/MainQueueGLib.h"
#include "support/RunLoop.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
    std::array<char, 256> buffer{};
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        output += buffer.data();
    ::pclose(pipe);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

class AudioSystemPulseTest : public ::testing::Test {
protected:
    AudioSystemPulseTest() {
        run("pactl set-default-sink mirn_speakers");
        AudioDevice::install(&audio, &defaults);
    }
    ~AudioSystemPulseTest() override {
        AudioDevice::observeOutputs({});
        AudioDevice::install(nullptr, nullptr);
    }

    MainQueueGLib queue;
    AudioSystemPulse audio{queue, "mirn-tests"};
    MemoryDefaults defaults;
};

TEST_F(AudioSystemPulseTest, ListsTheSinksWithNamesUidsAndKinds) {
    ASSERT_TRUE(audio.connected());
    auto devices = AudioDevice::all();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].uid, "mirn_speakers");
    EXPECT_EQ(devices[0].name, "Speakers");
    EXPECT_EQ(devices[0].kind(), "speaker");
    EXPECT_EQ(devices[1].uid, "mirn_usb_dac");
    EXPECT_EQ(devices[1].name, "USB DAC");
    EXPECT_EQ(devices[1].kind(), "usb");
    EXPECT_EQ(AudioDevice::systemOutput()->uid, "mirn_speakers");
    EXPECT_EQ(devices[0].exclusiveOwner(), -1) << "no hardware behind a null sink";
    EXPECT_FALSE(audio.exclusiveOutput(devices[0].id)) << "a null sink cannot be held";
    EXPECT_GT(audio.nominalSampleRate(devices[0].id).value_or(0), 0);
}

TEST_F(AudioSystemPulseTest, SwitchesTheSystemOutputAndRefusesUnknownDevices) {
    AudioDevice::setSystemOutput("mirn_usb_dac");
    EXPECT_EQ(run("pactl get-default-sink"), "mirn_usb_dac");
    EXPECT_EQ(AudioDevice::systemOutput()->uid, "mirn_usb_dac");
    try {
        AudioDevice::setSystemOutput("no_such_sink");
        ADD_FAILURE() << "an unknown device is refused";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "设备已断开，请刷新列表。");
    }
    Engine engine({systemClock(), defaults, {}});
    EXPECT_THROW(engine.selectOutput("no_such_sink"), DomainError);
    EXPECT_EQ(run("pactl get-default-sink"), "mirn_usb_dac");
}

TEST_F(AudioSystemPulseTest, TakingADeviceSuspendsItsSinkUntilGivenBack) {
    auto device = AudioDevice::all().at(1);
    auto state = [] {
        return run("pactl list sinks short | awk '$2 == \"mirn_usb_dac\" {print $NF}'");
    };
    audio.take(device.id);
    EXPECT_EQ(state(), "SUSPENDED");
    audio.giveBack(device.id);
    EXPECT_NE(state(), "SUSPENDED");
}

TEST_F(AudioSystemPulseTest, ObserverFiresOnTheMainQueueUntilRemoved) {
    int calls = 0;
    bool onMainThread = true;
    AudioDevice::observeOutputs([&] {
        ++calls;
        onMainThread = onMainThread && queue.isCurrent();
    });
    auto module = run("pactl load-module module-null-sink sink_name=mirn_extra");
    ASSERT_FALSE(module.empty());
    EXPECT_TRUE(runLoopUntil([&] { return calls > 0; }, 3s));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(AudioDevice::all().size(), 3u);

    AudioDevice::observeOutputs({});
    calls = 0;
    run("pactl unload-module " + module);
    run("pactl set-default-sink mirn_usb_dac");
    runLoopUntil([] { return false; }, 500ms);
    EXPECT_EQ(calls, 0) << "a removed observer never fires again";
    EXPECT_EQ(AudioDevice::all().size(), 2u);
}

} // namespace
} // namespace mirn::testing
