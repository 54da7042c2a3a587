// The platform's parts for the helper core and the desktop shell, as the application uses them.
#include "StandardServices.h"

#include "platform/curl/HttpSessionCurl.h"
#include "platform/glib/MediaPlayerMpris.h"
#include "platform/gtk/ControlWindowGtk.h"
#include "platform/gtk/DesktopServicesGtk.h"
#include "platform/gtk/LyricPanelGtk.h"
#include "platform/gtk/StatusItemAppIndicator.h"

namespace mirn {

HelperServices standardHelperServices(const EditionPlatform& platform) {
    auto& mainQueue = platform.mainQueue;
    const auto& bundle = platform.bundle;
    // Without a bundle identifier a fixed one is used, and that value then also names the tray
    // item and the MPRIS player.
    std::string identifier = bundle.identifier().value_or("brackel.MirnAudioHelper");
    auto iconDirectory = bundle.resourcesDirectory() / "Icons";
    // The display name is the bundle's CFBundleName, or the identifier when the info has none.
    auto name = json::string(bundle.info(), "CFBundleName").value_or(identifier);
    return {
        .mainQueue = mainQueue,
        .clock = systemClock(),
        .defaults = platform.defaults,
        .application = platform.application,
        .makeSession =
            [&mainQueue](HttpSessionConfiguration configuration) {
                return std::make_unique<HttpSessionCurl>(mainQueue, std::move(configuration));
            },
        .makeStatusItem =
            [&mainQueue, identifier, iconDirectory] {
                // The tray item finds its icons in the Icons folder under the bundle's resources
                // directory.
                return std::make_unique<StatusItemAppIndicator>(mainQueue, identifier,
                                                                iconDirectory);
            },
        .copyText = desktopservices::copyText,
        .openUrl = desktopservices::openUrl,
        .runAlert = desktopservices::runAlert,
        .resource =
            [&bundle](const std::string& name, const std::string& extension) {
                return bundle.resource(name, extension);
            },
        .openInTerminal = desktopservices::openInTerminal,
        .makeLyricPanel =
            [&mainQueue](LyricPanelContent& view) {
                return std::make_unique<LyricPanelGtk>(view, mainQueue, systemClock());
            },
        .makeMediaPlayer =
            [identifier, name](MediaPlayerCommands commands) {
                return std::make_unique<MediaPlayerMpris>(identifier, name, std::move(commands));
            },
        .makeControlWindow =
            [&mainQueue, name] { return std::make_unique<ControlWindowGtk>(mainQueue, name); },
    };
}

DesktopShellServices standardShellServices(const EditionPlatform& platform) {
    const auto& bundle = platform.bundle;
    return {
        .mainQueue = platform.mainQueue,
        .clock = systemClock(),
        .defaults = platform.defaults,
        .openUrl = desktopservices::openUrl,
        .runAlert = desktopservices::runAlert,
        .resource =
            [&bundle](const std::string& name, const std::string& extension,
                      const std::string& subdirectory) {
                return bundle.resource(name, extension, subdirectory);
            },
    };
}

} // namespace mirn
