// Fuzz targets for what reaches the desktop module from outside: the page's bridge messages, the
// update manifest and the download server's Content-Disposition.
#include "BuildSettings.h"
#include "desktop/downloads/DesktopDownloads.h"
#include "desktop/downloads/DownloadRules.h"
#include "desktop/files/DesktopLocalFiles.h"
#include "desktop/files/DesktopMusicLibrary.h"
#include "desktop/web/BridgeMessages.h"
#include "desktop/web/DesktopWeb.h"
#include "fakes/FakeHttpSession.h"
#include "fakes/FakeMainQueue.h"
#include "fakes/FakeWebWindow.h"
#include "fakes/MemoryDefaults.h"
#include "fakes/RecordingShellClient.h"
#include "fuzz/FuzzTargets.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateManifest.h"

#include <filesystem>

namespace mirn::fuzz {

namespace {

namespace fs = std::filesystem;

const std::string clientPage = std::string(build::standardSiteOrigin) + "/netease.html";

// The desktop shell on an in-memory window showing the client page, with the real downloads
// manager, local files and music library behind its bridge; the updater's commands and the
// browser are recorded.
struct BridgedShell {
    BridgedShell() {
        queue.advance(std::chrono::seconds(100));
        client->code = "12345678";
        client->siteOrigin = build::standardSiteOrigin;
        DesktopFeatures features;
        features.downloadsReceive = [this](const Json& message) { downloads->receive(message); };
        features.downloadsPublish = [this] { downloads->publish(); };
        features.updaterReceive = [](const std::string&) {};
        features.localFilesAccept = [this](const std::vector<fs::path>& files) {
            return localFiles.accept(files);
        };
        features.localFilesRead = [this](const Json& body, BridgeReply reply) {
            localFiles.read(body, std::move(reply));
        };
        features.libraryReceive = [this](const Json& body, BridgeReply reply) {
            library.receive(body, *window, std::move(reply));
        };
        shell = std::make_unique<DesktopWeb>(
            DesktopShellServices{
                .mainQueue = queue,
                .clock = queue,
                .defaults = defaults,
                .openUrl = [](const std::string&) {},
                .runAlert = [](const Alert&) { return 0; },
                .resource = [](const std::string&, const std::string&, const std::string&)
                    -> std::optional<fs::path> { return std::nullopt; },
                .makeSession =
                    [this](HttpSessionConfiguration configuration) {
                        return std::make_unique<testing::FakeHttpSession>(queue,
                                                                          std::move(configuration));
                    },
            },
            client,
            [this](WebWindowDelegate& delegate, const WebWindowSetup& setup) {
                auto made = std::make_unique<testing::FakeWebWindow>(delegate, setup);
                window = made.get();
                return made;
            },
            std::move(features));
        downloads = std::make_shared<DesktopDownloads>(
            *window, DownloadsEnvironment{queue, queue, [] { return build::standardSiteOrigin; },
                                          [this](HttpSessionConfiguration configuration) {
                                              return std::make_unique<testing::FakeHttpSession>(
                                                  queue, std::move(configuration));
                                          },
                                          [] { return fs::temp_directory_path(); }});
        shell->openLocal(clientPage);
        window->delegate.decideNavigation({clientPage, false, NavigationTarget::unknownFrame});
        window->delegate.navigationStarted();
        window->delegate.navigationFinished();
    }
    ~BridgedShell() {
        downloads->stop();
        shell.reset();
    }

    void post(const Json& body) {
        const FrameFacts page{true, clientPage};
        for (const char* handler : {"mirnDesktop", "mirnDesktopTheme"})
            window->delegate.receiveMessage(handler, page, body);
        for (const char* handler : {"mirnAudio", "mirnLocalFile", "mirnDesktop"})
            window->delegate.receiveReplyMessage(
                handler, page, body, BridgeReply{[](const Json&) {}, [](const std::string&) {}});
        queue.advance(std::chrono::seconds(1));
    }

    testing::FakeMainQueue queue;
    testing::MemoryDefaults defaults;
    std::shared_ptr<testing::RecordingShellClient> client =
        std::make_shared<testing::RecordingShellClient>();
    DesktopLocalFiles localFiles{queue};
    DesktopMusicLibrary library{defaults, queue};
    testing::FakeWebWindow* window = nullptr;
    std::unique_ptr<DesktopWeb> shell;
    std::shared_ptr<DesktopDownloads> downloads;
};

std::string textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace

// The bytes as a message body to every bridge handler: as the JSON value they hold, and as a
// string (the page posts its desktop messages as JSON text).
int bridgeMessage(const std::uint8_t* data, std::size_t size) {
    auto text = textOf(data, size);
    BridgedShell shell;
    if (auto parsed = json::parseBounded(text))
        shell.post(*parsed);
    if (json::isValidUtf8(text))
        shell.post(Json(text));
    return 0;
}

// The bytes as the update manifest: its entry for this platform, its fields and signature checked
// against the build's update key.
int updateManifest(const std::uint8_t* data, std::size_t size) {
    static const auto key = updates::readKey(MIRN_UPDATE_KEY_FILE);
    try {
        auto entry = updates::platformEntry(textOf(data, size));
        updates::verify(entry, key);
        updates::signedText(entry);
    } catch (const updates::UpdateError&) {
    }
    return 0;
}

// The bytes as a download's Content-Disposition header, beside a response URL.
int contentDisposition(const std::uint8_t* data, std::size_t size) {
    HttpResponse response;
    response.status = 200;
    response.url = std::string(build::standardSiteOrigin) + "/api/drive/netease/song/1/file.mp3";
    response.headers.push_back({"Content-Disposition", textOf(data, size)});
    auto name = downloads::fileName(response, "1");
    downloads::suggestedName(response);
    downloads::freeName(fs::temp_directory_path() / "mirn-fuzz-absent" / name);
    return 0;
}

// The bytes as a message to the window's desktop handler, and as a request to each handler that
// answers, read alone: a link for the browser is only ever http or https, an audio request's body
// always an object.
int desktopMessage(const std::uint8_t* data, std::size_t size) {
    auto message = bridge::parseDesktopMessage(std::string(textOf(data, size)));
    const auto* link = message ? std::get_if<bridge::OpenLink>(&*message) : nullptr;
    if (link && !link->url.starts_with("https:") && !link->url.starts_with("http:"))
        std::abort();
    if (auto body = json::parseBounded(textOf(data, size)))
        for (const char* handler : {"mirnAudio", "mirnLocalFile"}) {
            auto request = bridge::parseReplyRequest(handler, *body);
            const auto* audio = request ? std::get_if<bridge::AudioRequest>(&*request) : nullptr;
            if (audio && !audio->body.is_object())
                std::abort();
        }
    return 0;
}

} // namespace mirn::fuzz
