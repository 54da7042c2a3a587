#include "platform/glib/SystemProxy.h"

#include <gio/gio.h>
#include <memory>

namespace mirn {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

void proxyFound(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, nullptr);
    std::optional<std::string> proxy;
    if (proxies && proxies[0])
        proxy = std::string(proxies[0]) == "direct://" ? std::string() : std::string(proxies[0]);
    g_strfreev(proxies);
    (*done)(std::move(proxy));
}

} // namespace

void lookupSystemProxy(const std::string& url, Done done) {
    g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), url.c_str(), nullptr, proxyFound,
                                  new Done(std::move(done)));
}

} // namespace mirn
