#pragma once

#include "BuildSettings.h"
#include "app/Helper.h"
#include "fakes/FakeAudioSystem.h"
#include "fakes/FakeHelperWorld.h"

#include <gtest/gtest.h>

namespace mirn::testing {

using namespace std::chrono_literals;
using Exchange = std::shared_ptr<FakeHttpSession::Exchange>;

inline constexpr const char* registerPath = "/api/drive/native/register";
inline constexpr const char* pollPath = "/api/drive/native/poll";
inline constexpr const char* statePath = "/api/drive/native/state";
inline constexpr const char* revokePath = "/api/drive/native/revoke";

// A Helper on the fake main queue, with a fake HTTP session whose answers the test gives.
class HelperTest : public ::testing::Test, protected FakeHelperWorld {
protected:
    void launch(bool desktop = false) {
        launchWith([this, desktop](HelperServices& services) {
            if (desktop)
                useDesktopShell(services);
        });
    }

    // Launches a helper whose services `adjust` may change first.
    void launchWith(const std::function<void(HelperServices&)>& adjust) {
        auto services = fakeServices();
        adjust(services);
        helper = Helper::create(std::move(services));
        application.delegate = helper.get();
        helper->applicationDidFinishLaunching();
        queue.runUntilIdle();
    }

    // Two ideal outputs, the speakers being the system output.
    void installSpeakersAndUsbDac() {
        audio.deviceList = {{{1, "speakers", "扬声器", true}},
                            {{2, "usb-dac", "USB DAC", true}, "usb"}};
        audio.defaultId = 1;
        AudioDevice::install(&audio, &defaults);
    }

    // Services on the fakes of this fixture.
    HelperServices fakeServices() { return services(libmpvLocations); }

    Exchange expectOpen(const char* path) {
        auto exchange = http ? http->open(path) : nullptr;
        EXPECT_TRUE(exchange) << "no open request to " << path;
        return exchange;
    }

    void answer(const char* path, int status, const Json& body) {
        if (auto exchange = expectOpen(path))
            http->complete(exchange, status, body);
        queue.runUntilIdle();
    }

    void registerAs(const std::string& token, const std::string& code) {
        answer(registerPath, 200, {{"token", token}, {"code", code}});
    }

    // Registered and claimed, with the commands up to `sequence` taken.
    void pairUpTo(std::int64_t sequence) {
        registerAs("token-1", "12345678");
        Json commands = Json::array();
        for (std::int64_t n = 1; n <= sequence; ++n)
            commands.push_back({{"sequence", n}, {"action", "pause"}});
        answer(pollPath, 200, {{"paired", true}, {"commands", commands}});
    }

    // Moves time in tick steps, answering every state report at once with `status`.
    std::vector<Uptime> runReporting(std::chrono::milliseconds duration, int status = 200) {
        std::vector<Uptime> sentAt;
        for (auto passed = 0ms; passed < duration; passed += 250ms) {
            queue.advance(250ms);
            while (auto report = http->open(statePath)) {
                sentAt.push_back(queue.uptime());
                http->complete(report, status, {{"paired", helper->paired()}});
                queue.runUntilIdle();
            }
        }
        return sentAt;
    }

    // The titles of the menu as it opens.
    std::string menuTitles() const {
        item->menuWillOpen();
        std::string titles;
        for (const auto& entry : helper->menu())
            titles += entry.title + "\n";
        return titles;
    }

    FakeAudioSystem audio;
    std::vector<std::filesystem::path> libmpvLocations = standardLibmpvLocations();
    std::shared_ptr<Helper> helper;
};

} // namespace mirn::testing
