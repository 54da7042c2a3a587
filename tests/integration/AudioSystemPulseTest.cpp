// Output devices against the hermetic PulseAudio server and its null sinks.
#include "platform/pulse/AudioSystemPulse.h"

#include "audio/AudioDevice.h"
#include "audio/Engine.h"
#include "fakes/MemoryDefaults.h"
#include "platform/DomainError.h"
#include "platform/glib/MainQueueGLib.h"
#include "support/Command.h"
#include "support/RunLoop.h"
#include "support/SoundServer.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

std::string sinkState(const std::string& sink) {
    return commandOutput("pactl list sinks short | awk '$2 == \"" + sink + "\" {print $NF}'");
}

// A short stream of silence into `sink` finds it running.
bool playsOn(const std::string& sink) {
    // The subshell with a trailing & backgrounds pacat, so commandOutput returns at once; timeout
    // 3 ends the stream of silence read from /dev/zero after 3 s.
    commandOutput("(timeout 3 pacat --device=" + sink + " /dev/zero >/dev/null 2>&1 &)");
    // 25 polls 100 ms apart give up after about 2.5 s, inside the 3 s the stream lasts.
    for (int tries = 0; tries < 25; ++tries) {
        if (sinkState(sink) == "RUNNING")
            return true;
        g_usleep(100000);
    }
    return false;
}

// CPU time this process has used, user and system, in seconds.
double cpuSeconds() {
    // Zero-initialised so a failed getrusage yields 0; each timeval becomes seconds, e.g. 2 s and
    // 500000 µs give 2.5.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Each test starts with the speakers as the default sink and this backend and defaults installed;
// teardown clears the output observer and then uninstalls both.
class AudioSystemPulseTest : public ::testing::Test {
protected:
    AudioSystemPulseTest() {
        commandOutput("pactl set-default-sink mirn_speakers");
        AudioDevice::install(&audio, &defaults);
    }
    ~AudioSystemPulseTest() override {
        AudioDevice::observeOutputs({});
        AudioDevice::install(nullptr, nullptr);
    }

    MainQueueGLib queue;
    // Built from queue, which as the earlier member is constructed before it and destroyed after
    // it.
    AudioSystemPulse audio{queue, "mirn-tests"};
    MemoryDefaults defaults;
};

// The order asserted here is the one the other tests rely on: index 0 is the speakers, index 1 the
// USB DAC.
TEST_F(AudioSystemPulseTest, ListsTheSinksWithNamesUidsAndKinds) {
    ASSERT_TRUE(audio.available());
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

// A refused device leaves the server alone: after both failed selections the default sink is still
// the USB DAC set first.
TEST_F(AudioSystemPulseTest, SwitchesTheSystemOutputAndRefusesUnknownDevices) {
    AudioDevice::setSystemOutput("mirn_usb_dac");
    EXPECT_EQ(defaultSink(), "mirn_usb_dac");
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
    EXPECT_EQ(defaultSink(), "mirn_usb_dac");
}

// Taken, the sink is suspended; given back, a stream plays on it again. (An idle sink of PipeWire
// stays suspended until something plays, so "not suspended" alone says nothing there.)
TEST_F(AudioSystemPulseTest, TakingADeviceSuspendsItsSinkUntilGivenBack) {
    // at throws rather than reading past the end if fewer than two devices are listed.
    auto device = AudioDevice::all().at(1);
    audio.take(device.id);
    EXPECT_EQ(sinkState("mirn_usb_dac"), "SUSPENDED");
    audio.giveBack(device.id);
    EXPECT_TRUE(playsOn("mirn_usb_dac"));
}

TEST_F(AudioSystemPulseTest, ObserverFiresOnTheMainQueueUntilRemoved) {
    int calls = 0;
    bool onMainThread = true;
    AudioDevice::observeOutputs([&] {
        ++calls;
        // Once any call comes off the main queue, onMainThread stays false for good.
        onMainThread = onMainThread && queue.isCurrent();
    });
    // pactl prints the new module's index, kept to unload it below; empty output means the sink
    // was not loaded.
    auto module = commandOutput("pactl load-module module-null-sink sink_name=mirn_extra");
    ASSERT_FALSE(module.empty());
    EXPECT_TRUE(runLoopUntil([&] { return calls > 0; }, 3s));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(AudioDevice::all().size(), 3u);

    // With the observer removed, both the unload and the default change would have notified it;
    // the 500 ms run with a predicate that never holds just lets those events arrive.
    AudioDevice::observeOutputs({});
    calls = 0;
    commandOutput("pactl unload-module " + module);
    commandOutput("pactl set-default-sink mirn_usb_dac");
    runLoopUntil([] { return false; }, 500ms);
    EXPECT_EQ(calls, 0) << "a removed observer never fires again";
    EXPECT_EQ(AudioDevice::all().size(), 2u);
}

// The server restarts, goes and hangs under the client: it follows, never waits on it for long,
// and spins no loop while it is gone. Each outage's own CPU time is printed.
class SoundServerFaultTest : public ::testing::Test {
protected:
    ~SoundServerFaultTest() override { restoreSoundServer(); }

    MainQueueGLib queue;

    static bool listsBothOutputs(AudioSystemPulse& audio) {
        auto devices = audio.devices();
        // The size check comes before indexing, so devices[1] is read only when two devices exist.
        return audio.available() && devices.size() == 2 && devices[1].uid == "mirn_usb_dac";
    }

    // Runs the main loop for `length` while the server is out (`outage` says how): no busy loop,
    // the CPU spent printed, and with `ticks` at least that many of a 100 ms timer's ticks.
    static void expectQuietWhile(const char* outage, std::chrono::seconds length,
                                 std::optional<int> ticks = std::nullopt) {
        auto cpu = cpuSeconds();
        // Over 3 s a 100 ms timer ticks about 30 times; callers ask for 25 (or 40 of 50 over 5 s)
        // to leave room for scheduling.
        auto ticked = ticksWhile(length);
        if (ticks) {
            EXPECT_GE(ticked, *ticks) << "the main loop runs on " << outage;
        }
        std::printf("CPU %s: %.3f s in %lld s\n", outage, cpuSeconds() - cpu,
                    static_cast<long long>(length.count()));
        // Under 0.5 s of CPU across the whole outage means the client waits on events rather than
        // polling in a loop.
        EXPECT_LT(cpuSeconds() - cpu, 0.5) << "no busy loop";
    }

    // Runs the main loop for `length`, counting its timer's ticks (every 100 ms).
    static int ticksWhile(std::chrono::milliseconds length) {
        int ticks = 0;
        // The callback writes through a pointer to the local ticks, so the source must be removed
        // before this function returns.
        guint timer = g_timeout_add(
            100,
            [](gpointer count) {
                ++*static_cast<int*>(count);
                return gboolean(G_SOURCE_CONTINUE);
            },
            &ticks);
        runLoopUntil([] { return false; }, length);
        g_source_remove(timer);
        return ticks;
    }
};

TEST_F(SoundServerFaultTest, WithoutAServerAtStartItWaitsAndFindsTheOneThatComes) {
    // Stopped before the client is built, so it starts with no server at all.
    soundServer("stop");
    AudioSystemPulse audio{queue, "mirn-tests"};
    EXPECT_FALSE(audio.available());
    EXPECT_TRUE(audio.devices().empty());
    int changes = 0;
    audio.setChangeHandler([&] { ++changes; });
    expectQuietWhile("while no server was there", 3s, 25);

    soundServer("start");
    EXPECT_TRUE(runLoopUntil([&] { return listsBothOutputs(audio); }, 10s));
    EXPECT_GT(changes, 0) << "the listener hears the server come";
    // Whichever of the two entries is the default output must be the speakers.
    EXPECT_EQ(audio.devices()[audio.defaultOutput() == audio.devices()[0].id ? 0 : 1].uid,
              "mirn_speakers");
}

TEST_F(SoundServerFaultTest, AfterTheServerIsKilledItFollowsTheRestartedOne) {
    AudioSystemPulse audio{queue, "mirn-tests"};
    ASSERT_TRUE(listsBothOutputs(audio));
    int changes = 0;
    audio.setChangeHandler([&] { ++changes; });
    soundServer("kill");
    EXPECT_TRUE(runLoopUntil([&] { return !audio.available() && changes > 0; }, 5s));
    EXPECT_TRUE(audio.devices().empty()) << "no outputs while the server is gone";
    // Taking device 1 with no server is only required not to hang or throw; setDefaultOutput must
    // report failure.
    audio.take(1);
    EXPECT_FALSE(audio.setDefaultOutput(1)) << "a change without a server fails at once";

    expectQuietWhile("while the server was gone", 2s);

    soundServer("start");
    // Measured from the start command, so the printed delay is how long the client took to
    // reconnect and relist.
    auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(runLoopUntil([&] { return listsBothOutputs(audio); }, 10s));
    std::printf(
        "outputs back %.1f s after the restart\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count());
    auto usb = audio.devices()[1].id;
    audio.take(usb);
    EXPECT_EQ(sinkState("mirn_usb_dac"), "SUSPENDED") << "the new server takes changes";
    audio.giveBack(usb);
}

TEST_F(SoundServerFaultTest, AHungServerNeverHoldsTheMainLoop) {
    AudioSystemPulse audio{queue, "mirn-tests"};
    ASSERT_TRUE(listsBothOutputs(audio));
    auto usb = audio.devices()[1].id;
    soundServer("pause");
    // Taken before the calls to the paused server, so the 5 s bound covers the listing, the
    // default change and the take together.
    auto asked = std::chrono::steady_clock::now();
    // The listing is served from what was read earlier, so it still holds two devices while the
    // server is paused.
    EXPECT_EQ(audio.devices().size(), 2u) << "the outputs come from what was read";
    EXPECT_FALSE(audio.setDefaultOutput(usb)) << "a change the server never answers fails";
    audio.take(usb);
    auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(waited, 5s) << "each change gives up after its deadline";
    expectQuietWhile("while the server hung", 5s, 40);

    soundServer("resume");
    EXPECT_TRUE(runLoopUntil([&] { return listsBothOutputs(audio); }, 10s));
    EXPECT_TRUE(audio.setDefaultOutput(usb)) << "the server answers again";
    EXPECT_EQ(defaultSink(), "mirn_usb_dac");
    // Puts the speakers back as default, since the success above left the USB DAC default.
    commandOutput("pactl set-default-sink mirn_speakers");
}

TEST_F(SoundServerFaultTest, OutputsAddedRemovedAndMadeDefaultReachTheListener) {
    AudioSystemPulse audio{queue, "mirn-tests"};
    ASSERT_TRUE(listsBothOutputs(audio));
    int changes = 0;
    audio.setChangeHandler([&] { ++changes; });
    soundServer("add-output mirn_headphones Headphones");
    // Both conditions are needed: a notification that arrived and a listing that already shows the
    // third output.
    EXPECT_TRUE(runLoopUntil([&] { return changes > 0 && audio.devices().size() == 3; }, 5s));
    EXPECT_EQ(audio.devices().back().name, "Headphones");

    changes = 0;
    soundServer("make-default mirn_headphones");
    EXPECT_TRUE(runLoopUntil(
        [&] { return changes > 0 && audio.defaultOutput() == audio.devices().back().id; }, 5s));

    changes = 0;
    soundServer("remove-output mirn_headphones");
    // Removing the added output brings the listing back to the two outputs listsBothOutputs
    // expects.
    EXPECT_TRUE(runLoopUntil([&] { return changes > 0 && audio.devices().size() == 2; }, 5s));
    commandOutput("pactl set-default-sink mirn_speakers");
}

} // namespace
} // namespace mirn::testing
