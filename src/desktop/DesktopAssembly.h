#pragma once

#include "app/DesktopShell.h"
#include "desktop/webkit/WebWindowGtk.h"
#include "platform/Bundle.h"

#include <functional>
#include <memory>

namespace mirn {

// The shell's window for the application in `bundle`: data and caches in the bundle's XDG
// folders, the web process extension in its frameworks.
WebWindowEnvironment windowEnvironment(MainQueue& mainQueue, const Bundle& bundle);

// The desktop edition's shell for the application in `bundle`: the web shell in a WebKitGTK
// window placed by `where`, with the page's local files, music library, downloads and updater.
// `windowMade` sees the window once it exists.
std::unique_ptr<DesktopShell>
assembleDesktopShell(const DesktopShellServices& services,
                     std::shared_ptr<DesktopShellClient> client, const Bundle& bundle,
                     const WebWindowEnvironment& where,
                     std::function<void(WebWindowGtk&)> windowMade = {});

} // namespace mirn
