/*
 * Declares the three self-tests the module hands out in its entry table: a page probe that reports
 * what a script answered, and two checks.
 */
#pragma once

#include "app/DesktopShell.h"
#include "desktop/webkit/WebWindowGtk.h"

namespace mirn {

// The self-test modes' work inside the module; see `DesktopModuleEntry`.
PageProbe probeDesktopPage(const DesktopShellServices& services,
                           std::shared_ptr<DesktopShellClient> client,
                           const PageProbeRequest& request);
// Nothing means the check passed; otherwise the text names the step that failed.
std::optional<std::string> checkDesktopWindow(const DesktopShellServices& services,
                                              std::shared_ptr<DesktopShellClient> client);
std::optional<std::string> checkPlaybackSave(const DesktopShellServices& services,
                                             std::shared_ptr<DesktopShellClient> client,
                                             const std::string& clientUrl);

} // namespace mirn
