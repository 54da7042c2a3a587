/*
 * Follows the desktop's colour-scheme and contrast preferences through the settings portal on
 * D-Bus. The constructor subscribes to SettingChanged for the appearance namespace and starts an
 * asynchronous Read of each key. Replies and signals both end in `take`, which unwraps the value,
 * stores a uint32 and calls the matching observer only when the stored value changed. Callbacks
 * hold a weak pointer to a shared cell that points at the object, so any that arrive after
 * destruction find nothing to lock. While no portal value is known, the two queries read GTK's
 * theme name.
 */
#include "desktop/webkit/DesktopAppearance.h"

#include <cstring>
#include <gtk/gtk.h>
#include <string>

namespace mirn {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr int portalTimeoutMs = 3000;
constexpr std::uint32_t preferDark = 1;
constexpr std::uint32_t higherContrast = 1;

using Weak = std::weak_ptr<DesktopAppearance*>;

std::string lowerThemeName() {
    GUnique<char> theme;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme.get() : "";
    // Lowercased so that theme names such as "Adwaita-Dark" or "HighContrast" match the lowercase
    // searches below.
    for (auto& c : name)
        c = static_cast<char>(g_ascii_tolower(c));
    return name;
}

// The portal's "Read" wraps the value in one variant more than "ReadOne" and the signal do.
GVariantOwned unwrapped(GVariantOwned value) {
    // Strips every variant layer, so Read's v(v(u)) and the signal's v(u) both end as the bare u.
    while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
        value.reset(g_variant_get_variant(value.get()));
    return value;
}

void settingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                    GVariant* parameters, gpointer data) {
    // Fails to lock once the object is gone, so a late signal is dropped.
    auto self = static_cast<Weak*>(data)->lock();
    if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const char* space = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // "&s" borrows the strings from `parameters`; "v" hands back a new reference, which `owned`
    // releases after `take`.
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    GVariantOwned owned(value);
    if (std::strcmp(space, appearanceNamespace) == 0)
        (*self)->take(key, value);
}

struct PendingRead {
    Weak owner;
    std::string key;
};

void readDone(GObject* bus, GAsyncResult* result, gpointer data) {
    // Owned here, so the PendingRead is freed on every path, including cancellation and error.
    std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
    // A cancelled, timed-out or failed call gives a null reply; the key then stays unknown and the
    // theme-name fallback remains.
    GVariantOwned reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    auto self = pending->owner.lock();
    if (reply && self && g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(v)"))) {
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        GVariantOwned owned(value);
        (*self)->take(pending->key.c_str(), value);
    }
}

} // namespace

DesktopAppearance::DesktopAppearance(GDBusConnection* bus, Observers observers)
    : m_bus(GRef<GDBusConnection>::retain(bus)), m_observers(std::move(observers)),
      m_cancellable(GRef<GCancellable>::adopt(g_cancellable_new())),
      m_self(std::make_shared<DesktopAppearance*>(this)) {
    if (!bus)
        return;
    // The user data is a heap Weak, freed by the destroy notifier when the subscription ends.
    m_subscription = g_dbus_connection_signal_subscribe(
        bus, portalName, settingsInterface, "SettingChanged", portalPath, appearanceNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, settingChanged, new Weak(m_self),
        [](gpointer data) { delete static_cast<Weak*>(data); });
    read("color-scheme");
    read("contrast");
}

DesktopAppearance::~DesktopAppearance() {
    // Cancelling makes outstanding reads complete with an error, so readDone still runs and frees
    // its PendingRead, without touching this object.
    g_cancellable_cancel(m_cancellable.get());
    if (m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void DesktopAppearance::read(const char* key) {
    g_dbus_connection_call(m_bus.get(), portalName, portalPath, settingsInterface, "Read",
                           g_variant_new("(ss)", appearanceNamespace, key), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, portalTimeoutMs, m_cancellable.get(), readDone,
                           new PendingRead{m_self, key});
}

void DesktopAppearance::take(const char* key, GVariant* value) {
    // Takes its own reference, because each caller releases its copy of `value` right after this
    // returns.
    auto owned = unwrapped(GVariantOwned(g_variant_ref(value)));
    GVariant* inner = owned.get();
    bool isScheme = std::strcmp(key, "color-scheme") == 0;
    bool isContrast = std::strcmp(key, "contrast") == 0;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) && (isScheme || isContrast)) {
        // Example: a first color-scheme of 1 fills the empty store, and the observer fires; a
        // repeated 1 changes nothing and stays silent.
        auto& stored = isScheme ? m_colorScheme : m_contrast;
        auto number = g_variant_get_uint32(inner);
        bool changed = stored != number;
        stored = number;
        auto& observer = isScheme ? m_observers.schemeChanged : m_observers.contrastChanged;
        if (changed && observer)
            observer();
    }
}

bool DesktopAppearance::prefersDark() const {
    // A stored 0 is treated like no answer and falls back to the theme name; any nonzero value
    // other than 1 reads as not dark.
    if (m_colorScheme && *m_colorScheme != 0)
        return *m_colorScheme == preferDark;
    return lowerThemeName().find("dark") != std::string::npos;
}

bool DesktopAppearance::highContrast() const {
    // Unlike the scheme, any stored contrast value settles the answer, and 0 gives false without
    // looking at the theme.
    if (m_contrast)
        return *m_contrast == higherContrast;
    return lowerThemeName().find("highcontrast") != std::string::npos;
}

} // namespace mirn
