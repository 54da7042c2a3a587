// The desktop module's entry point: the one symbol the executable looks up after loading it.
#include "BuildSettings.h"
#include "app/DesktopShell.h"
#include "desktop/web/DesktopWeb.h"
#include "desktop/webkit/WebWindowGtk.h"
#include "platform/Bundle.h"
#include "platform/UserDirectories.h"

namespace {

// The web view's data and caches live in the XDG folders of the bundle's identifier; the web
// process extension sits beside this module.
mirn::WebWindowEnvironment environment(mirn::MainQueue& mainQueue) {
    const auto& bundle = mirn::Bundle::main();
    auto identifier = bundle.identifier().value_or("brackel.MirnAudioHelper");
    return {mainQueue, mirn::userdirs::dataHome() / identifier,
            mirn::userdirs::cacheHome() / identifier,
            bundle.privateFrameworksDirectory() / "WebExtensions"};
}

std::unique_ptr<mirn::DesktopShell> createShell(const mirn::DesktopShellServices& services,
                                                std::shared_ptr<mirn::DesktopShellClient> client) {
    auto where = environment(services.mainQueue);
    auto makeWindow = [where](mirn::WebWindowDelegate& delegate,
                              const mirn::WebWindowSetup& setup) {
        return std::make_unique<mirn::WebWindowGtk>(delegate, setup, where);
    };
    return std::make_unique<mirn::DesktopWeb>(services, std::move(client), makeWindow);
}

const mirn::DesktopModuleEntry entry{mirn::build::moduleStamp, createShell};

} // namespace

extern "C" __attribute__((visibility("default"))) const mirn::DesktopModuleEntry*
mirn_desktop_module() {
    return &entry;
}
