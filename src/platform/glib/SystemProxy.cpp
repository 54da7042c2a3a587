/*
 * Bridges GIO's default proxy resolver to a std::function callback. lookupSystemProxy moves the
 * callback onto the heap and passes it as the async user data. proxyFound takes that ownership
 * back, reduces the resolver's answer to its first entry, and calls the callback once.
 */
#include "platform/glib/SystemProxy.h"

#include "platform/glib/GlibPtr.h"

#include <gio/gio.h>
#include <memory>

namespace mirn {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

void proxyFound(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GOwned<gchar*, g_strfreev> proxies(
        g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, nullptr));
    std::optional<std::string> proxy;
    if (proxies && proxies.get()[0]) {
        std::string first = proxies.get()[0];
        proxy = first == "direct://" ? std::string() : first;
    }
    (*done)(std::move(proxy));
}

} // namespace

void lookupSystemProxy(const std::string& url, Done done) {
    g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), url.c_str(), nullptr, proxyFound,
                                  new Done(std::move(done)));
}

} // namespace mirn
