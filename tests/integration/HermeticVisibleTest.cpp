// The demo's visible mode: a desktop session stands in for the user's (a display and a session
// bus of an unprivileged user); `hermetic-run --visible` runs its command as that user on that
// session, inside the private network where the site hosts answer on loopback.
#include "platform/Json.h"
#include "support/ChildProcess.h"
#include "support/Command.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The uid and gid that the session bus and the script's command run as; the first output line must
// equal it.
constexpr uid_t nobody = 65534;

// Forks and execs `command` through PATH without waiting for it. A child whose exec fails exits
// with 127, and the caller later ends the returned pid with `stopChild`.
pid_t spawn(const std::vector<std::string>& command) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Checks up to 100 times at 50 ms intervals, about five seconds, and then reports whether the path
// exists.
bool waitForSocket(const fs::path& socket) {
    for (int i = 0; i < 100 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(50ms);
    return fs::exists(socket);
}

TEST(HermeticVisibleTest, TheCommandRunsAsTheSessionUserOnItsDesktopWithThePrivateSite) {
    fs::path runtime = fs::temp_directory_path() / "mirn-visible-session";
    // Removing the directory first discards anything left by an earlier run, so the owner and
    // permissions set below apply to a fresh directory.
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    // The private directory belongs to the unprivileged user, with owner-only access, because the
    // bus daemon running as that user creates its socket here.
    ASSERT_EQ(chown(runtime.c_str(), nobody, nobody), 0);
    fs::permissions(runtime, fs::perms::owner_all);
    // X display :77 without TCP; its socket appears at /tmp/.X11-unix/X77, which is awaited below.
    pid_t display = spawn({"Xvfb", ":77", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    // `dbus-daemon` runs in the foreground as uid and gid 65534 with no supplementary groups; its
    // runtime, home and data directories are the private directory, and it listens on runtime/bus.
    pid_t bus = spawn({"env", "XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + runtime.string(),
                       "XDG_DATA_HOME=" + runtime.string(), "setpriv", "--reuid=65534",
                       "--regid=65534", "--clear-groups", "dbus-daemon", "--session", "--nofork",
                       "--nopidfile", "--address=unix:path=" + (runtime / "bus").string()});
    ASSERT_TRUE(waitForSocket("/tmp/.X11-unix/X77"));
    ASSERT_TRUE(waitForSocket(runtime / "bus"));

    // Prints five lines in order: the uid, the three passed-through variables, the panel probe's
    // first line, "bus" if the session bus answers GetId, and the site double's request log
    // fetched over HTTPS. The double started in the background is ended with `kill $!`.
    std::string script =
        "id -u; echo \"$MIRN_HERMETIC_VISIBLE $DISPLAY $PULSE_SERVER\";"
        "env -u WAYLAND_DISPLAY " MIRN_LYRIC_PANEL_PROBE " 2>/dev/null | head -1;"
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus"
        " --method org.freedesktop.DBus.GetId >/dev/null && echo bus;" MIRN_SITE_DOUBLE_PATH
        " --cert \"$MIRN_SITE_CERT\" --key \"$MIRN_SITE_KEY\""
        " --listen 127.0.0.1:443 >/dev/null & sleep 1;"
        "curl -s --cacert \"$MIRN_TEST_CA\" https://radio.brackel.example/__double/requests;"
        "echo; kill $!";
    std::ofstream(runtime / "script") << script;
    // Drops the inside marker and Wayland, names the session's display, bus, runtime directory and
    // sound server, and sets the sudo ids to the session user; stderr is merged in, so failures
    // show among the lines.
    auto lines =
        commandLines("env -u MIRN_HERMETIC_INSIDE -u WAYLAND_DISPLAY DISPLAY=:77"
                     " DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                     (runtime / "bus").string() + " XDG_RUNTIME_DIR=" + runtime.string() +
                     " PULSE_SERVER=unix:" + (runtime / "pulse").string() +
                     " SUDO_UID=65534 SUDO_GID=65534 " MIRN_HERMETIC_RUN_PATH " --visible -- sh " +
                     (runtime / "script").string() + " 2>&1");
    // The bus and the display are stopped before any assertion, so a failing check still leaves
    // neither running.
    stopChild(bus, 3s);
    stopChild(display, 3s);
    fs::remove_all(runtime);

    // The count is checked first, because the indexing below needs all five lines.
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "65534") << "the session's user";
    // The leading "1" is the value of `MIRN_HERMETIC_VISIBLE` inside the visible run.
    EXPECT_EQ(lines[1], "1 :77 unix:" + (runtime / "pulse").string())
        << "display and sound server pass through";
    EXPECT_EQ(json::objectFrom(lines[2]).value("mapped", false), true)
        << "on the session's display";
    EXPECT_EQ(lines[3], "bus");
    // An empty request list shows that the double answered on the site host over loopback with the
    // test's CA.
    EXPECT_EQ(lines[4], "[]") << "the site double answers on the private site host";
}

} // namespace
} // namespace mirn::testing
