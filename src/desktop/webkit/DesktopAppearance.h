#pragma once

#include "platform/glib/GlibPtr.h"

#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <memory>
#include <optional>

namespace mirn {

// The desktop's colour scheme and contrast preferences, read from the settings portal
// ("org.freedesktop.appearance") and followed as they change. Until the portal answers, or
// where there is none, GTK's theme name stands in ("…dark…", "HighContrast…").
class DesktopAppearance {
public:
    struct Observers {
        std::function<void()> schemeChanged;
        std::function<void()> contrastChanged;
    };

    // `bus` may be null: then only GTK's theme is read.
    DesktopAppearance(GDBusConnection* bus, Observers observers);
    ~DesktopAppearance();
    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;

    bool prefersDark() const;
    bool highContrast() const;

    // Takes one setting of the portal's appearance namespace, as read or as signalled.
    void take(const char* key, GVariant* value);

private:
    void read(const char* key);

    GRef<GDBusConnection> m_bus;
    Observers m_observers;
    GRef<GCancellable> m_cancellable;
    guint m_subscription = 0;
    std::optional<std::uint32_t> m_colorScheme;
    std::optional<std::uint32_t> m_contrast;
    std::shared_ptr<DesktopAppearance*> m_self;
};

} // namespace mirn
