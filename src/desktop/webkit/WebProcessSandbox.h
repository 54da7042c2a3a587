#pragma once

#include <optional>
#include <string>

namespace mirn {

// WebKitGTK's sandbox for the web process: bubblewrap puts the process in namespaces of its own
// that see only what WebKit binds for it (system libraries, fonts, its data folders and the
// folders it is given), and xdg-dbus-proxy filters what it may say on the session bus. WebKit
// runs both from the paths it was built with, and a web process it cannot start leaves the
// window blank, so the sandbox is switched on only where it can start.
//
// Answers why the sandbox cannot start on this system, or nothing when it can: a tool is
// missing, the system refuses the namespaces (user namespaces switched off), or the user turned
// it off for WebKit. Runs bubblewrap once in the process's life, for a few milliseconds, when the
// first window asks. Main thread.
std::optional<std::string> webProcessSandboxProblem();

} // namespace mirn
