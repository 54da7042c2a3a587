// The page's maintenance tools that need the native side: the web caches' size and their
// clearing, the network check of the current site, and images from the clipboard for the chat.
#include "desktop/web/DesktopWeb.h"
#include "desktop/web/PageScripts.h"
#include "desktop/web/SiteProbe.h"
#include "platform/Base64.h"
#include "platform/curl/HttpSessionCurl.h"

#include <system_error>

namespace mirn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t cacheEntryLimit = 100000;
constexpr const char* noClipboardImage = "剪贴板中没有可发送的图片。";
constexpr const char* clipboardImageLimits = "图片须为不超过 20 MB、1600 万像素的图片。";

// A link anywhere between the folder and the root makes its size meaningless.
bool linkOnTheWay(const fs::path& folder) {
    for (auto path = folder; path.has_relative_path(); path = path.parent_path()) {
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(path, error)))
            return true;
    }
    return false;
}

// Adds the folder's regular files to `bytes`; false when the size cannot be known.
bool addFolderBytes(const fs::path& folder, std::size_t& entries, std::uint64_t& bytes) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error)))
        return true;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (++entries > cacheEntryLimit)
            return false;
        auto status = walk->symlink_status(error);
        if (error)
            return false;
        if (fs::is_symlink(status))
            walk.disable_recursion_pending();
        else if (fs::is_regular_file(status))
            bytes += walk->file_size(error);
        if (error)
            return false;
    }
    return !error;
}

// Whether the context the page gave names a room and an account.
std::optional<Json> chatPayload(const ScriptOutcome& context) {
    auto room = context.failed ? std::nullopt : json::string(context.value, "room");
    auto account = context.failed ? std::nullopt : json::string(context.value, "account");
    if (!room || !account)
        return std::nullopt;
    return Json{{"room", *room}, {"account", *account}};
}

} // namespace

std::unique_ptr<HttpSession> DesktopWeb::makeSession(HttpSessionConfiguration configuration) {
    if (m_services.makeSession)
        return m_services.makeSession(std::move(configuration));
    return std::make_unique<HttpSessionCurl>(m_services.mainQueue, std::move(configuration));
}

std::string DesktopWeb::coverArtUrl(const std::string& id) const {
    return m_features.coverArtUrl ? m_features.coverArtUrl(id) : std::string();
}

std::optional<std::string> DesktopWeb::sandboxNote() const {
    auto problem = m_window->sandboxProblem();
    if (!problem)
        return std::nullopt;
    return "网页未在沙盒中运行（" + *problem + "）";
}

void DesktopWeb::clearApplicationCache() {
    if (m_closing)
        return;
    show();
    m_window->callAsync(pagescripts::cacheFocus, Json::object());
}

void DesktopWeb::cacheStorage(bool clear) {
    if (m_closing || m_cacheCleaning)
        return;
    m_cacheCleaning = true;
    auto folders = m_window->cacheFolders();
    auto measure = [folders] { return webCacheBytes(folders); };
    m_utilityQueue.async(
        measure, weakly([clear, measure](DesktopWeb& self, std::optional<std::uint64_t> before) {
            if (self.m_closing)
                return;
            if (!clear) {
                self.publishCache(before, std::nullopt, false);
                return;
            }
            self.m_window->clearCacheData(self.weakly([before, measure](DesktopWeb& self) {
                if (self.m_closing)
                    return;
                self.m_utilityQueue.async(
                    measure,
                    self.weakly([before](DesktopWeb& self, std::optional<std::uint64_t> after) {
                        self.publishCache(after, before, true);
                    }));
            }));
        }));
}

void DesktopWeb::publishCache(std::optional<std::uint64_t> bytes,
                              std::optional<std::uint64_t> before, bool cleared) {
    if (m_closing)
        return;
    m_cacheCleaning = false;
    Json state{{"estimated", true}};
    if (bytes) {
        state["bytes"] = *bytes;
        if (cleared && before)
            state["cleared"] = *before >= *bytes ? *before - *bytes : 0;
    }
    m_window->callAsync(pagescripts::cacheReceive, Json{{"state", state}});
}

std::optional<std::uint64_t> DesktopWeb::webCacheBytes(const std::vector<fs::path>& folders) {
    if (folders.empty())
        return std::nullopt;
    std::size_t entries = 0;
    std::uint64_t bytes = 0;
    for (const auto& folder : folders)
        if (linkOnTheWay(folder) || !addFolderBytes(folder, entries, bytes))
            return std::nullopt;
    return bytes;
}

// One request to the current site's session path, in a session of its own that follows no
// redirect; the report goes to the page only while the site is still the same.
void DesktopWeb::diagnoseNetwork() {
    if (m_closing)
        return;
    auto origin = m_client->origin();
    std::shared_ptr<HttpSession> session = makeSession(siteprobe::configuration(6s, 7s));
    session->dataTask(siteprobe::request(origin),
                      [&queue = m_services.mainQueue, session, origin,
                       report = weakly([origin](DesktopWeb& self, const HttpResult& result) {
                           if (!self.m_closing && self.m_client->origin() == origin)
                               self.m_window->callAsync(
                                   pagescripts::networkReceive,
                                   Json{{"report", siteprobe::report(result)}});
                       })](HttpResult result) {
                          siteprobe::finishLater(queue, session);
                          report(result);
                      });
}

void DesktopWeb::pasteChatImage(bool requireImage) {
    if (m_closing || m_auxiliary || !isClientPage(m_window->currentUrl()))
        return;
    m_window->callAsync(pagescripts::clipboardContext, Json::object(),
                        weakly([requireImage](DesktopWeb& self, ScriptOutcome context) {
                            if (!self.m_closing)
                                self.deliverChatImage(requireImage, context);
                        }));
}

// With a chat open, the clipboard's image (or why there is none) goes to the page; without one,
// or without an image for a menu paste, the paste is the web view's own.
void DesktopWeb::deliverChatImage(bool requireImage, const ScriptOutcome& context) {
    auto payload = chatPayload(context);
    if (!payload) {
        if (!requireImage)
            m_window->editingCommand("Paste");
        return;
    }
    auto image = m_window->clipboardImage();
    if (image.kind == ClipboardImage::Kind::none && !requireImage) {
        m_window->editingCommand("Paste");
        return;
    }
    if (image.kind == ClipboardImage::Kind::png)
        (*payload)["data"] = base64::encode(image.png);
    else
        (*payload)["error"] =
            image.kind == ClipboardImage::Kind::refused ? clipboardImageLimits : noClipboardImage;
    m_window->callAsync(pagescripts::clipboardReceive, Json{{"image", *payload}});
}

} // namespace mirn
