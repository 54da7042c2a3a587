#pragma once

#include "app/Helper.h"
#include "platform/Bundle.h"

namespace mirn {

// The platform's parts as the application runs with them, for the application in `bundle`.
struct EditionPlatform {
    MainQueue& mainQueue;
    Defaults& defaults;
    Application& application;
    const Bundle& bundle;
};

// The helper core's services: libcurl sessions on the main queue, the AppIndicator tray item, the
// GTK floating lyrics panel, MPRIS media controls, and the desktop's alerts, clipboard, links and
// terminal. The desktop shell is left to the caller.
HelperServices standardHelperServices(const EditionPlatform& platform);

// What the desktop shell gets from the platform: the same queue, clock, defaults, links, alerts
// and the bundle's resources.
DesktopShellServices standardShellServices(const EditionPlatform& platform);

} // namespace mirn
