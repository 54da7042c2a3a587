#include "desktop/webkit/WebProcessSandbox.h"

#include <cstdlib>
#include <glib.h>
#include <unistd.h>

namespace mirn {

namespace {

// Where WebKitGTK looks for its sandbox tools (fixed when it is built; Debian's paths).
constexpr const char* bubblewrap = "/usr/bin/bwrap";
constexpr const char* dbusProxy = "/usr/bin/xdg-dbus-proxy";
// WebKit's own switch: set to anything but "0", WebKit starts the web process unconfined.
constexpr const char* webkitSwitch = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// Whether bubblewrap can make the namespaces WebKit asks for: a new session in namespaces of
// its own (user where allowed, mount, PID, network, IPC, UTS, cgroup) over a read-only root.
bool namespacesAllowed() {
    const char* argv[] = {
        bubblewrap,  "--unshare-all", "--die-with-parent", "--new-session", "--ro-bind", "/", "/",
        "/bin/true", nullptr};
    int status = 0;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr, &status, nullptr))
        return false;
    return g_spawn_check_wait_status(status, nullptr);
}

std::optional<std::string> probedProblem() {
    const char* switched = std::getenv(webkitSwitch);
    if (switched && *switched && std::string(switched) != "0")
        return std::string("已由环境变量 ") + webkitSwitch + " 关闭";
    if (::access(bubblewrap, X_OK) != 0 || ::access(dbusProxy, X_OK) != 0)
        return "系统缺少 bubblewrap 或 xdg-dbus-proxy";
    if (!namespacesAllowed())
        return "系统不允许创建沙盒所需的命名空间";
    return std::nullopt;
}

} // namespace

std::optional<std::string> webProcessSandboxProblem() {
    // The system does not change its mind while the application runs: every window asks once.
    static const auto problem = probedProblem();
    return problem;
}

} // namespace mirn
