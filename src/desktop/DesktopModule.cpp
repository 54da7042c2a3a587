// The desktop module's entry point: the one symbol the executable looks up after loading it.
#include "BuildSettings.h"
#include "DesktopSelfTests.h"
#include "app/DesktopShell.h"
#include "desktop/files/DesktopLocalFiles.h"
#include "desktop/files/DesktopMusicLibrary.h"
#include "desktop/web/DesktopWeb.h"
#include "desktop/webkit/WebWindowGtk.h"
#include "platform/Bundle.h"
#include "platform/UserDirectories.h"

namespace {

// The features the page reaches through the shell; `window` is the shell's window once made.
mirn::DesktopFeatures features(const mirn::DesktopShellServices& services,
                               std::shared_ptr<mirn::WebWindow*> window) {
    auto files = std::make_shared<mirn::DesktopLocalFiles>(services.mainQueue);
    auto library =
        std::make_shared<mirn::DesktopMusicLibrary>(services.defaults, services.mainQueue);
    mirn::DesktopFeatures made;
    made.localFilesAccept = [files](const std::vector<std::filesystem::path>& paths) {
        return files->accept(paths);
    };
    made.localFilesRead = [files](const mirn::Json& body, mirn::BridgeReply reply) {
        files->read(body, std::move(reply));
    };
    made.libraryReceive = [library, window](const mirn::Json& body, mirn::BridgeReply reply) {
        library->receive(body, **window, std::move(reply));
    };
    return made;
}

std::unique_ptr<mirn::DesktopShell> createShell(const mirn::DesktopShellServices& services,
                                                std::shared_ptr<mirn::DesktopShellClient> client) {
    auto where = mirn::moduleWindowEnvironment(services.mainQueue);
    auto window = std::make_shared<mirn::WebWindow*>(nullptr);
    auto makeWindow = [where, window](mirn::WebWindowDelegate& delegate,
                                      const mirn::WebWindowSetup& setup) {
        auto made = std::make_unique<mirn::WebWindowGtk>(delegate, setup, where);
        *window = made.get();
        return made;
    };
    return std::make_unique<mirn::DesktopWeb>(services, std::move(client), makeWindow,
                                              features(services, window));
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
