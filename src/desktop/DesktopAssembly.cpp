// The desktop edition's shell put together: the web shell, its WebKitGTK window and the features
// the page reaches through it.
#include "DesktopAssembly.h"

#include "desktop/downloads/DesktopDownloads.h"
#include "desktop/files/DesktopLocalFiles.h"
#include "desktop/files/DesktopMusicLibrary.h"
#include "desktop/files/LocalMediaServer.h"
#include "desktop/updater/DesktopUpdater.h"
#include "desktop/web/DesktopWeb.h"
#include "platform/UserDirectories.h"
#include "platform/curl/HttpSessionCurl.h"
#include "platform/glib/SystemProxy.h"
#include "site/SiteEndpoints.h"
#include "updates/UpdateInstaller.h"

namespace {

// New HTTP sessions: the platform's own unless the services name a maker.
std::function<std::unique_ptr<mirn::HttpSession>(mirn::HttpSessionConfiguration)>
sessionMaker(const mirn::DesktopShellServices& services) {
    auto makeSession = services.makeSession;
    auto& mainQueue = services.mainQueue;
    return [makeSession, &mainQueue](
               mirn::HttpSessionConfiguration configuration) -> std::unique_ptr<mirn::HttpSession> {
        if (makeSession)
            return makeSession(std::move(configuration));
        return std::make_unique<mirn::HttpSessionCurl>(mainQueue, std::move(configuration));
    };
}

// The downloads of the selected site: made on first use, stopped and let go when the site
// changes or the shell ends, so the next use starts an empty list.
void addDownloads(mirn::DesktopFeatures& made, const mirn::DesktopShellServices& services,
                  std::shared_ptr<mirn::DesktopShellClient> client, mirn::WebWindow& window) {
    auto current = std::make_shared<std::shared_ptr<mirn::DesktopDownloads>>();
    mirn::DownloadsEnvironment environment{services.mainQueue,
                                           services.clock,
                                           [client] { return client->origin(); },
                                           sessionMaker(services),
                                           mirn::userdirs::downloads,
                                           mirn::lookupSystemProxy};
    auto downloads = [current, &window, environment]() -> mirn::DesktopDownloads& {
        if (!*current)
            *current = std::make_shared<mirn::DesktopDownloads>(window, environment);
        return **current;
    };
    made.downloadsReceive = [downloads](const mirn::Json& message) {
        downloads().receive(message);
    };
    made.downloadsPublish = [downloads] { downloads().publish(); };
    made.downloadsStop = [current] {
        if (auto stopped = std::exchange(*current, nullptr))
            stopped->stop();
    };
}

mirn::UpdateLocations updateLocations(const mirn::Bundle& bundle) {
    std::error_code error;
    auto application = std::filesystem::weakly_canonical(bundle.url(), error);
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return {application,
            executable,
            mirn::json::string(bundle.info(), "CFBundleShortVersionString").value_or("0.0.0"),
            bundle.resource("update-public", "der"),
            mirn::userdirs::dataHome() / "BrackelMirn/Radio/Updates",
            mirn::userdirs::temporary(),
            {mirn::endpoints::allowedOrigins.begin(), mirn::endpoints::allowedOrigins.end()}};
}

// The updater: made on the page's first update command.
void addUpdater(mirn::DesktopFeatures& made, const mirn::DesktopShellServices& services,
                std::shared_ptr<mirn::DesktopShellClient> client,
                std::function<void(const mirn::Json&)> publish, mirn::UpdateLocations locations) {
    auto current = std::make_shared<std::shared_ptr<mirn::DesktopUpdater>>();
    auto worker = std::make_shared<mirn::SerialQueue>("updater", services.mainQueue);
    mirn::UpdaterEnvironment environment{services.mainQueue,
                                         services.clock,
                                         *worker,
                                         [client] { return client->origin(); },
                                         std::move(publish),
                                         sessionMaker(services),
                                         services.runAlert,
                                         mirn::updates::startDetached,
                                         [client] { client->quit(); },
                                         std::move(locations)};
    // The environment names the worker; holding it here keeps it as long as updaters are made.
    made.updaterReceive = [current, worker, environment](const std::string& command) {
        if (!*current)
            *current = mirn::DesktopUpdater::make(environment);
        (*current)->receive(command);
    };
    made.updaterStop = [current] {
        if (*current)
            (*current)->close();
    };
}

// The features the page reaches through the shell, made once its window is there. What needs
// no window (the kept covers, the loopback media server, local files, the library) is made now.
mirn::DesktopFeatureSource::Maker features(const mirn::DesktopShellServices& services,
                                           std::shared_ptr<mirn::DesktopShellClient> client,
                                           const mirn::Bundle& bundle) {
    auto covers = std::make_shared<const mirn::localfs::CoverArtCache>(
        mirn::windowEnvironment(services.mainQueue, bundle).cacheDirectory / "covers");
    // Local files the page plays stream from a server of their own on the loopback interface.
    auto media = std::make_shared<mirn::localfs::LocalMediaServer>();
    auto files = std::make_shared<mirn::DesktopLocalFiles>(services.mainQueue, covers, media);
    auto library = std::make_shared<mirn::DesktopMusicLibrary>(services.defaults,
                                                               services.mainQueue, covers, media);
    // What earlier updates left behind is removed when the shell starts.
    auto locations = updateLocations(bundle);
    mirn::updates::removeStrayUpdates(locations.application, locations.updatesRoot);
    return [=](const mirn::DesktopFeatureContext& context) {
        mirn::DesktopFeatures made;
        made.coverArtUrl = [covers](const std::string& id) { return covers->url(id); };
        made.localFilesAccept = [files](const std::vector<std::filesystem::path>& paths) {
            return files->accept(paths);
        };
        made.localFilesRead = [files](const mirn::Json& body, mirn::BridgeReply reply) {
            files->read(body, std::move(reply));
        };
        made.libraryReceive = [library, &window = context.window](const mirn::Json& body,
                                                                  mirn::BridgeReply reply) {
            library->receive(body, window, std::move(reply));
        };
        addDownloads(made, services, client, context.window);
        addUpdater(made, services, client, context.publishUpdates, locations);
        return made;
    };
}

} // namespace

namespace mirn {

// The web view's data and caches live in the XDG folders of the bundle's identifier; the web
// process extension sits in the bundle's frameworks.
WebWindowEnvironment windowEnvironment(MainQueue& mainQueue, const Bundle& bundle) {
    auto identifier = bundle.identifier().value_or("brackel.MirnAudioHelper");
    return {mainQueue, userdirs::dataHome() / identifier, userdirs::cacheHome() / identifier,
            bundle.privateFrameworksDirectory() / "WebExtensions"};
}

std::unique_ptr<DesktopShell> assembleDesktopShell(const DesktopShellServices& services,
                                                   std::shared_ptr<DesktopShellClient> client,
                                                   const Bundle& bundle,
                                                   const WebWindowEnvironment& where,
                                                   std::function<void(WebWindowGtk&)> windowMade) {
    auto makeWindow = [where, windowMade](WebWindowDelegate& delegate,
                                          const WebWindowSetup& setup) {
        auto made = std::make_unique<WebWindowGtk>(delegate, setup, where);
        if (windowMade)
            windowMade(*made);
        return made;
    };
    auto shellFeatures = features(services, client, bundle);
    return std::make_unique<DesktopWeb>(services, std::move(client), makeWindow,
                                        std::move(shellFeatures));
}

} // namespace mirn
