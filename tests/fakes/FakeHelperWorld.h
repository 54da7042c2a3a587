#pragma once

#include "app/Helper.h"
#include "fakes/FakeApplication.h"
#include "fakes/FakeControlWindow.h"
#include "fakes/FakeDesktopShell.h"
#include "fakes/FakeHttpSession.h"
#include "fakes/FakeMainQueue.h"
#include "fakes/FakeStatusItem.h"
#include "fakes/MemoryDefaults.h"

#include <memory>
#include <string>

namespace mirn::testing {

// Everything a Helper needs, as in-memory fakes: a manual clock and queue, defaults, the
// application, and the session, status item and desktop shell the helper makes (kept here so a
// test can answer requests and look at what was shown).
struct FakeHelperWorld {
    // Services on these fakes. libmpv is looked for where `libmpvLocations` say.
    HelperServices services(std::vector<std::filesystem::path> libmpvLocations) {
        return HelperServices{
            .mainQueue = queue,
            .clock = queue,
            .defaults = defaults,
            .application = application,
            .makeSession =
                [this](HttpSessionConfiguration configuration) {
                    auto session =
                        std::make_unique<FakeHttpSession>(queue, std::move(configuration));
                    http = session.get();
                    return session;
                },
            .makeStatusItem =
                [this] {
                    auto status = std::make_unique<FakeStatusItem>();
                    item = status.get();
                    return status;
                },
            .copyText = [this](const std::string& text) { copied = text; },
            .openUrl = {},
            .makeControlWindow =
                [this] {
                    auto window = std::make_unique<FakeControlWindow>();
                    controls = window.get();
                    return window;
                },
            .libmpvLocations = std::move(libmpvLocations),
        };
    }

    // Makes `services` those of the desktop edition, with a fake shell.
    void useDesktopShell(HelperServices& services) {
        services.makeDesktopShell = [this](std::shared_ptr<DesktopShellClient> client) {
            auto made = std::make_unique<FakeDesktopShell>(std::move(client));
            shell = made.get();
            return made;
        };
    }

    FakeMainQueue queue;
    MemoryDefaults defaults;
    FakeApplication application;
    FakeHttpSession* http = nullptr;
    FakeStatusItem* item = nullptr;
    FakeDesktopShell* shell = nullptr;
    FakeControlWindow* controls = nullptr;
    std::string copied;
};

} // namespace mirn::testing
