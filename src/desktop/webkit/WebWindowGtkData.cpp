// The web view's caches and the clipboard's images.
#include "desktop/webkit/DesktopClipboard.h"
#include "desktop/webkit/WebWindowGtkState.h"

namespace mirn {
namespace {

// The caches only: memory, disk and the pages' fetch caches. Cookies and storage are kept.
constexpr auto cacheDataTypes = static_cast<WebKitWebsiteDataTypes>(
    WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
    WEBKIT_WEBSITE_DATA_DOM_CACHE);

void cacheCleared(GObject* manager, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
    (*done)();
}

} // namespace

// Where WebKitGTK writes its network cache and its cache storage under the cache folder.
std::vector<std::filesystem::path> WebWindowGtk::cacheFolders() const {
    return {m_state->cacheDirectory / "WebKitCache", m_state->cacheDirectory / "CacheStorage"};
}

void WebWindowGtk::clearCacheData(std::function<void()> done) {
    auto* manager = webkit_web_view_get_website_data_manager(m_state->web);
    webkit_website_data_manager_clear(manager, cacheDataTypes, 0, nullptr, cacheCleared,
                                      new std::function<void()>(std::move(done)));
}

ClipboardImage WebWindowGtk::clipboardImage() {
    return DesktopClipboard::read();
}

} // namespace mirn
