// The desktop module's entry point: the one symbol the executable looks up after loading it.
#include "BuildSettings.h"
#include "DesktopSelfTests.h"
#include "app/DesktopShell.h"
#include "desktop/web/DesktopWeb.h"
#include "desktop/webkit/WebWindowGtk.h"
#include "platform/Bundle.h"
#include "platform/UserDirectories.h"

namespace {

std::unique_ptr<mirn::DesktopShell> createShell(const mirn::DesktopShellServices& services,
                                                std::shared_ptr<mirn::DesktopShellClient> client) {
    auto where = mirn::moduleWindowEnvironment(services.mainQueue);
    auto makeWindow = [where](mirn::WebWindowDelegate& delegate,
                              const mirn::WebWindowSetup& setup) {
        return std::make_unique<mirn::WebWindowGtk>(delegate, setup, where);
    };
    return std::make_unique<mirn::DesktopWeb>(services, std::move(client), makeWindow);
}

const mirn::DesktopModuleEntry entry{mirn::build::moduleStamp, createShell, mirn::probeDesktopPage,
                                     mirn::checkDesktopWindow, mirn::checkPlaybackSave};

} // namespace

namespace mirn {

// The web view's data and caches live in the XDG folders of the bundle's identifier; the web
// process extension sits beside this module.
WebWindowEnvironment moduleWindowEnvironment(MainQueue& mainQueue) {
    const auto& bundle = Bundle::main();
    auto identifier = bundle.identifier().value_or("brackel.MirnAudioHelper");
    return {mainQueue, userdirs::dataHome() / identifier, userdirs::cacheHome() / identifier,
            bundle.privateFrameworksDirectory() / "WebExtensions"};
}

} // namespace mirn

extern "C" __attribute__((visibility("default"))) const mirn::DesktopModuleEntry*
mirn_desktop_module() {
    return &entry;
}
