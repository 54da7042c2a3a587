/*
 * Exercises AudioDevice's static functions over a FakeAudioSystem and a MemoryDefaults, which each
 * fixture installs before any call and removes in its destructor. The fake lists four devices: an
 * output, an input-only device, an output with an empty uid and a display output, with device 1 as
 * the system default. The tests cover which devices are listed, how the deviceUID preference picks
 * one, the JSON the page gets from outputs, and how setSystemOutput reports refusals as
 * DomainError codes.
 */
#include "audio/AudioDevice.h"

#include "fakes/FakeAudioSystem.h"
#include "fakes/MemoryDefaults.h"
#include "platform/DomainError.h"

#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

class AudioDeviceTest : public ::testing::Test {
protected:
    AudioDeviceTest() {
        // Each entry holds an id, a uid, a name and an output flag, plus an optional kind. Entry 2
        // is input-only and entry 3 has no uid, so both are kept out of every list.
        audio.deviceList = {
            {{1, "speakers", "扬声器", true}},
            {{2, "mic", "麦克风", false}},
            {{3, "", "无名设备", true}},
            {{4, "hdmi", "显示器", true}, "display"},
        };
        audio.defaultId = 1;
        // AudioDevice reads these fakes through the installed pointers, so they must outlive every
        // call made in the test.
        AudioDevice::install(&audio, &defaults);
    }
    // Clearing the hook keeps a destroyed fake from being seen by the next test.
    ~AudioDeviceTest() override { AudioDevice::install(nullptr, nullptr); }

    FakeAudioSystem audio;
    MemoryDefaults defaults;
};

// Only ids 1 and 4 are left, in deviceList order.
TEST_F(AudioDeviceTest, ListsOnlyOutputsWithAUid) {
    auto devices = AudioDevice::all();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].uid, "speakers");
    EXPECT_EQ(devices[1].uid, "hdmi");
    audio.defaultId = 2;
    // With the input-only device as default, systemOutput answers nothing rather than some other
    // device.
    EXPECT_FALSE(AudioDevice::systemOutput()) << "an input-only default is not an output";
}

// With no deviceUID stored, selected follows the system default. A stored uid that is not present
// gives nothing, while systemOutput still names the default. outputs(true) keeps the missing uid
// as "selected", shows the disconnected text as currentName and reports systemWide false.
TEST_F(AudioDeviceTest, SelectedNeverFallsBackFromADisconnectedChoice) {
    EXPECT_EQ(AudioDevice::selected()->uid, "speakers");
    defaults.set("deviceUID", "hdmi");
    EXPECT_EQ(AudioDevice::selected()->uid, "hdmi");
    defaults.set("deviceUID", "gone");
    EXPECT_FALSE(AudioDevice::selected());
    EXPECT_EQ(AudioDevice::systemOutput()->uid, "speakers");
    auto outputs = AudioDevice::outputs(true);
    EXPECT_EQ(outputs, Json::parse(R"({"defaultName": "扬声器", "devices": [
        {"id": "speakers", "name": "扬声器", "kind": "speaker"},
        {"id": "hdmi", "name": "显示器", "kind": "display"}],
        "selected": "gone", "currentName": "设备已断开", "systemWide": false})"));
}

// While radioFollowSystemOutput is unset, outputs(false) leaves "selected" empty and uses the
// default's name. Setting it to false selects the default's uid. With no default at all,
// "selected" is empty again and defaultName falls back to a generic label.
TEST_F(AudioDeviceTest, SystemWideSelectionFollowsThePreference) {
    EXPECT_EQ(AudioDevice::outputs(false)["selected"], "");
    EXPECT_EQ(AudioDevice::outputs(false)["currentName"], "扬声器");
    defaults.set("radioFollowSystemOutput", false);
    EXPECT_EQ(AudioDevice::outputs(false)["selected"], "speakers");
    audio.defaultId.reset();
    EXPECT_EQ(AudioDevice::outputs(false)["selected"], "");
    EXPECT_EQ(AudioDevice::outputs(false)["defaultName"], "输出设备");
}

// The success case moves defaultId to 4. An input-only uid and an unknown uid both give code 1
// with the same text. When the fake refuses the change, the code is 2 and the default stays at 4.
TEST_F(AudioDeviceTest, SetSystemOutputRefusesUnknownDevicesAndReportsRefusals) {
    AudioDevice::setSystemOutput("hdmi");
    EXPECT_EQ(audio.defaultId, 4u);
    for (const auto& [uid, code] : std::vector<std::pair<std::string, int>>{{"mic", 1}, {"x", 1}}) {
        try {
            AudioDevice::setSystemOutput(uid);
            ADD_FAILURE() << uid;
        } catch (const DomainError& error) {
            EXPECT_EQ(error.domain(), "AudioOutput");
            EXPECT_EQ(error.code(), code);
            EXPECT_STREQ(error.what(), "设备已断开，请刷新列表。");
        }
    }
    // Makes the fake refuse the next default change, so setSystemOutput has to report the refusal
    // instead of returning.
    audio.refuseDefaultChange = true;
    try {
        AudioDevice::setSystemOutput("speakers");
        ADD_FAILURE();
    } catch (const DomainError& error) {
        EXPECT_EQ(error.code(), 2);
        EXPECT_STREQ(error.what(), "系统未能切换输出设备，请重试。");
    }
    EXPECT_EQ(audio.defaultId, 4u);
}

} // namespace
} // namespace mirn::testing
