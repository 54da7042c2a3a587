#pragma once

#include "app/Helper.h"
#include "fakes/FakeApplication.h"
#include "fakes/MemoryDefaults.h"
#include "platform/curl/HttpSessionCurl.h"
#include "platform/glib/MainQueueGLib.h"

namespace mirn::testing {

// The helper core in process with its real network and main loop: libcurl against the site
// double and the GLib main queue, on the real clocks; defaults and the application object in
// memory. `adjust` adds the parts a test wants beside them (a status item, media controls).
struct InProcessHelper {
    explicit InProcessHelper(const std::function<void(HelperServices&)>& adjust = {}) {
        HelperServices services{
            .mainQueue = queue,
            .clock = systemClock(),
            .defaults = defaults,
            .application = application,
            .makeSession =
                [this](HttpSessionConfiguration configuration) {
                    return std::make_unique<HttpSessionCurl>(queue, std::move(configuration));
                },
        };
        if (adjust)
            adjust(services);
        helper = Helper::create(std::move(services));
        application.delegate = helper.get();
        helper->applicationDidFinishLaunching();
    }
    ~InProcessHelper() { quit(); }

    // Ends the helper as the application's termination would.
    void quit() {
        if (!helper)
            return;
        helper->applicationWillTerminate();
        helper.reset();
    }

    MainQueueGLib queue;
    MemoryDefaults defaults;
    FakeApplication application;
    std::shared_ptr<Helper> helper;
};

} // namespace mirn::testing
