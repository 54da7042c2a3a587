#!/usr/bin/python3
"""The helper edition inside the desktops Debian ships, read from the shells themselves.

Runs inside hermetic-run (root, private mount and network namespaces, the site double's
certificate, a sound server). Each desktop gets a session of its own: a fresh session bus, runtime
and home folders, the shell started headless, the helper edition started against the site double
and paired, a song relayed by the site with timed lyrics. What a listener sees is then read from
the shell: GNOME Shell's Eval and screenshot interfaces (unsafe mode), the StatusNotifierWatcher
and the X properties of Xfce's window manager.

Usage: desktop_shells.py [--pictures DIR] BUILD_DIR [DESKTOP...]
         (gnome, gnome-appindicator, gnome-native, gnome-desktop, xfce, plasma; all of them by
          default)
Prints one table row per desktop and check; exits 1 when any check failed.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HELPER_ID = "brackel.MirnAudioHelper"
HELPER_TITLE = "Brackel音频 Helper"
DESKTOP_ID = "brackel.MirnRecords"
DESKTOP_TITLE = "Brackel电台"
PANEL_TITLE = "Brackel悬浮歌词"
FIRST_LINE = "故事的小黄花"
CONTROL = "https://127.0.0.1:443/__double"
# Where pictures of what each desktop shows are kept (--pictures DIR); none by default.
PICTURES = None
# Small enough to stand over the panel's end and stay on the screen: XWayland routes clicks by
# its own idea of where a window is, which a window manager that moves or clamps it does not
# always update.
PROBE_SIZE = (300, 110)


def wait_until(what, predicate, seconds=20.0, step=0.2):
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = predicate()
        except (GLib.Error, OSError, subprocess.CalledProcessError, ValueError, KeyError):
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(step)


def site(method, command, body=None):
    args = ["curl", "-sS", "--cacert", os.environ["MIRN_TEST_CA"], "-X", method]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "-d", json.dumps(body)]
    return subprocess.run(args + [CONTROL + "/" + command], check=True, capture_output=True,
                           text=True).stdout


def contrast(first, second):
    def luminance(rgb):
        def channel(c):
            c /= 255.0
            return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
        r, g, b = (channel(c) for c in rgb)
        return 0.2126 * r + 0.7152 * g + 0.0722 * b
    high, low = sorted((luminance(first), luminance(second)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def text_contrast(png_path):
    """The contrast of text against its background in a picture of a label: the background is
    the colour of the picture's edge, the text the pixel furthest from it in luminance."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(png_path)
    width, height = pixbuf.get_width(), pixbuf.get_height()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    data = pixbuf.get_pixels()

    def pixel(x, y):
        at = y * stride + x * channels
        return tuple(data[at:at + 3])
    background = pixel(0, 0)
    best = 1.0
    for y in range(height):
        for x in range(width):
            best = max(best, contrast(background, pixel(x, y)))
    return best


class Session:
    """One desktop's private session: bus, runtime and home folders, and the processes started
    in it, stopped together."""

    def __init__(self, name, build):
        self.name = name
        self.build = build
        self.root = tempfile.mkdtemp(prefix="shell-%s-" % name, dir=os.environ["MIRN_HERMETIC_RUN"])
        self.env = dict(os.environ)
        runtime = os.path.join(self.root, "runtime")
        home = os.path.join(self.root, "home")
        for folder in (runtime, home):
            os.makedirs(folder, mode=0o700)
        self.env.update({
            "XDG_RUNTIME_DIR": runtime, "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "GSETTINGS_BACKEND": "keyfile", "NO_AT_BRIDGE": "1",
        })
        self.env.pop("GTK_A11Y", None)
        self.processes = []
        bus = os.path.join(runtime, "bus")
        self.start("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=unix:path=" + bus])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
        wait_until("the session bus", lambda: os.path.exists(bus), 10)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def log(self, what):
        return os.path.join(self.root, what + ".log")

    def start(self, what, args, env=None):
        out = open(self.log(what), "ab")
        process = subprocess.Popen(args, env=env or self.env, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        self.processes.append(process)
        return process

    def run(self, args, env=None):
        return subprocess.run(args, env=env or self.env, check=True, capture_output=True,
                              text=True).stdout

    def call(self, name, path, interface, method, args=None, reply=None, timeout=5000):
        return self.bus.call_sync(name, path, interface, method, args,
                                  GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, timeout, None).unpack()

    def property(self, name, path, interface, key):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, key)), "(v)")[0]

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if not self.bus.is_closed():
            self.bus.close_sync(None)

    # --- the helper edition ---------------------------------------------------------------

    def install_entries(self):
        self.run([os.path.join(self.build, "..", "..", "tools", "install", "install-desktop-entries"),
                  os.path.join(self.build, "bundles")])

    def write_defaults(self, values):
        folder = self.env["XDG_CONFIG_HOME"]
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, HELPER_ID + ".json"), "w") as out:
            json.dump(values, out)

    def helper_binary(self):
        return os.path.join(self.build, "bundles", HELPER_TITLE + ".app", "Contents", "MacOS",
                            "MirnAudioHelper")

    def start_helper(self, env):
        before = {r["code"] for r in json.loads(site("GET", "native/registrations") or "[]")}
        self.helper = self.start("helper", [self.helper_binary()], env)

        def new_code():
            for registration in json.loads(site("GET", "native/registrations")):
                if registration["code"] not in before:
                    return registration["code"]
            return None
        self.code = wait_until("the helper's pairing code", new_code, 20)
        site("POST", "native/claim", {"code": self.code, "account": "listener-" + self.name})

    def relay_song(self):
        lines = [{"time": 0, "text": FIRST_LINE}, {"time": 600, "text": "从出生那年就飘着"}]
        site("POST", "native/commands", {"code": self.code, "commands": [
            {"sequence": 1, "action": "browser-start", "track": "w1", "title": "晴天",
             "artist": "周杰伦"},
            {"sequence": 2, "action": "browser-progress", "track": "w1", "position": 0,
             "duration": 269, "paused": False, "clockMode": "event"},
            {"sequence": 3, "action": "lyrics", "track": "w1", "lines": lines}]})

    def media_controls_line(self):
        player = "org.mpris.MediaPlayer2." + HELPER_ID
        metadata = self.property(player, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                                 "Metadata")
        return metadata.get("xesam:asText", "")

    def tray_items(self):
        watcher = "org.kde.StatusNotifierWatcher"
        return self.property(watcher, "/StatusNotifierWatcher", watcher,
                             "RegisteredStatusNotifierItems")

    def tray_title(self):
        name, path = self.tray_items()[0].split("/", 1)
        return self.property(name, "/" + path, "org.kde.StatusNotifierItem", "Title")

    def start_singing(self, env):
        """The helper started with the floating lyrics on and locked, paired, and a song with
        timed lyrics relayed by the site."""
        self.write_defaults({"floatingLyricsEnabled": True, "floatingLyricsLocked": True})
        self.start_helper(env)
        self.relay_song()

    def helper_said(self, text):
        with open(self.log("helper"), encoding="utf-8", errors="replace") as log:
            return text in log.read()


# --- GNOME Shell -------------------------------------------------------------------------------

FIND_INDICATOR = """
const item = Object.entries(Main.panel.statusArea)
    .find(([key]) => key.startsWith("appindicator") && key.includes("brackel"));
const indicator = item ? item[1] : null;
const labels = [];
const walk = (actor) => {
    if (actor instanceof imports.gi.St.Label && actor.visible && actor.text)
        labels.push(actor);
    actor.get_children().forEach(walk);
};
if (indicator) walk(indicator);
"""

FIND_WINDOW = """
const windowTitled = (title) => global.get_window_actors().map((a) => a.meta_window)
    .find((w) => w.get_title() === title);
const rectOf = (r) => [r.x, r.y, r.width, r.height];
"""


class GnomeShell(Session):
    """GNOME Shell 43 on Wayland, headless with a virtual monitor, in unsafe mode so that Eval
    and the screenshot interface answer; with or without Debian's AppIndicator extension."""

    def __init__(self, name, build, appindicator):
        super().__init__(name, build)
        self.appindicator = appindicator
        env = dict(self.env, XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME")
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
            env.pop(key, None)
        extensions = "['ubuntu-appindicators@ubuntu.com']" if appindicator else "@as []"
        self.run(["gsettings", "set", "org.gnome.shell", "enabled-extensions", extensions], env)
        self.install_entries()
        self.start("gnome-shell", ["gnome-shell", "--wayland", "--headless", "--unsafe-mode",
                                   "--virtual-monitor", "1280x800"], env)
        wait_until("GNOME Shell's Eval", lambda: self.eval("return 1") == 1, 30)
        # A session starts in the overview, once the start-up animation is over; the listener
        # leaves it for the desktop.
        wait_until("the session's start", lambda: self.eval(
            "return !Main.layoutManager._startingUp && Main.overview.visible && "
            "!Main.overview.animationInProgress"), 30)
        self.click(640, 400)
        wait_until("the overview to close", lambda: self.eval(
            "return !Main.overview.visible && !Main.overview.animationInProgress"))
        # What gnome-session hands every client: Xwayland's display and its key.
        self.client_env = dict(env, WAYLAND_DISPLAY="wayland-0")
        for key in ("DISPLAY", "XAUTHORITY"):
            self.client_env[key] = wait_until(
                key, lambda: self.eval("return imports.gi.GLib.getenv('%s')" % key), 20)

    def eval(self, body):
        ok, result = self.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                               GLib.Variant("(s)", ("(() => { %s })()" % body,)), "(bs)")
        if not ok:
            raise ValueError(result)
        return json.loads(result) if result else None

    def picture(self, name):
        """The whole screen as the shell shows it, kept under PICTURES."""
        if PICTURES:
            self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                      "org.gnome.Shell.Screenshot", "Screenshot",
                      GLib.Variant("(bbs)", (False, False, os.path.join(PICTURES, name))),
                      "(bs)")

    def screenshot(self, x, y, width, height):
        path = os.path.join(self.root, "area-%d-%d.png" % (x, y))
        self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                  "org.gnome.Shell.Screenshot", "ScreenshotArea",
                  GLib.Variant("(iiiibs)", (x, y, width, height, False, path)), "(bs)")
        return path

    def tray_label(self):
        return self.eval(FIND_INDICATOR + "return labels.map((l) => l.text).join(' ');")

    def label_contrast(self):
        box = self.eval(FIND_INDICATOR + """
            if (!labels.length) return null;
            const [x, y] = labels[0].get_transformed_position();
            const [w, h] = labels[0].get_transformed_size();
            return [x, y, w, h].map(Math.round);""")
        return text_contrast(self.screenshot(*box)) if box else 0

    def tray_menu(self):
        """The titles of the tray menu as the shell shows them, once opened."""
        self.eval(FIND_INDICATOR + "indicator.menu.open(false); return true;")
        titles = wait_until("the tray menu's items", lambda: self.eval(FIND_INDICATOR + """
            return indicator.menu._getMenuItems()
                .map((i) => i.label ? i.label.text : "").filter((t) => t);"""), 10)
        self.eval(FIND_INDICATOR + "indicator.menu.close(false); return true;")
        return titles

    def activate(self, entry):
        """Opens an application as the app grid does, at the time of a click on its icon."""
        self.eval("imports.gi.Shell.AppSystem.get_default().lookup_app('%s').activate_full("
                  "-1, global.display.get_current_time_roundtrip()); return true;" % entry)

    def window(self, title):
        return self.eval(FIND_WINDOW + """
            const w = windowTitled(%s);
            if (!w) return null;
            const focus = global.display.focus_window;
            const order = global.display.sort_windows_by_stacking(global.display.list_all_windows());
            const tabs = global.display.get_tab_list(imports.gi.Meta.TabList.NORMAL, null);
            return {frame: rectOf(w.get_frame_rect()), workArea: rectOf(w.get_work_area_current_monitor()),
                    focused: focus === w, above: !focus || order.indexOf(w) > order.indexOf(focus),
                    skipTaskbar: w.is_skip_taskbar(), inSwitcher: tabs.includes(w),
                    wayland: w.get_client_type() === imports.gi.Meta.WindowClientType.WAYLAND,
                    shown: !w.minimized && w.showing_on_its_workspace()};""" % json.dumps(title))

    def place(self, title, x, y):
        self.eval(FIND_WINDOW + "windowTitled(%s).move_frame(true, %d, %d); return true;"
                  % (json.dumps(title), x, y))

    def focus(self, title):
        self.eval(FIND_WINDOW + "windowTitled(%s).activate(global.get_current_time()); return true;"
                  % json.dumps(title))

    def picked(self, x, y):
        """The window that takes a click at (x, y), as the shell picks it."""
        return self.eval("""
            let actor = global.stage.get_actor_at_pos(imports.gi.Clutter.PickMode.REACTIVE, %d, %d);
            while (actor && !actor.meta_window) actor = actor.get_parent();
            return actor ? actor.meta_window.get_title() : null;""" % (x, y))

    def click(self, x, y):
        """A press and release of the primary button at (x, y), from a virtual pointer; each
        step is its own turn of the shell's loop, at its own time."""
        pointer = """
            const Clutter = imports.gi.Clutter;
            if (!global.mirnPointer)
                global.mirnPointer = Clutter.get_default_backend().get_default_seat()
                    .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
            const now = imports.gi.GLib.get_monotonic_time();
            global.mirnPointer.%s;
            return true;"""
        self.eval(pointer % ("notify_absolute_motion(now, %d, %d)" % (x, y)))
        for state in ("PRESSED", "RELEASED"):
            time.sleep(0.4)
            self.eval(pointer % ("notify_button(now, 1, "
                                 "Clutter.ButtonState.%s)" % state))


# --- the checks --------------------------------------------------------------------------------

class Table:
    def __init__(self):
        self.rows = []

    def check(self, desktop, what, passed, detail=""):
        self.rows.append((desktop, what, passed, detail))
        print("%-20s %-44s %-4s %s" % (desktop, what, "ok" if passed else "FAIL", detail),
              flush=True)

    def attempt(self, desktop, what, step):
        """Runs `step`, which answers (passed, detail); an exception is a failed row."""
        try:
            passed, detail = step()
        except Exception as error:  # noqa: BLE001 - every failure is a row of the table
            passed, detail = False, "%s: %s" % (type(error).__name__, error)
        self.check(desktop, what, passed, detail)
        return passed

    def failed(self):
        return [row for row in self.rows if not row[2]]


def probe(session, env, backend, title, at=(0, 0)):
    """A window that records the presses it gets, asked to stand at `at` (an X11 window places
    itself; the shell moves a Wayland one)."""
    record = os.path.join(session.root, title + ".presses")
    open(record, "w").close()
    session.start(title, [os.path.join(HERE, "probe_window.py"), title, record, str(at[0]),
                          str(at[1]), str(PROBE_SIZE[0]), str(PROBE_SIZE[1])],
                  dict(env, GDK_BACKEND=backend))
    return record


def probe_spot(panel):
    """Where a probe covers the panel's left end and shows beside it."""
    x, y, _, _ = panel["frame"]
    return x - 100, y - 60


def presses(record):
    with open(record) as lines:
        return len(lines.read().splitlines())


def click_through(table, desktop, shell, probe_title, record, panel):
    """A click on the locked panel reaches the window below it."""
    def step():
        x, y, width, height = panel["frame"]
        left, top = probe_spot(panel)
        if shell.window(probe_title).get("wayland"):
            shell.place(probe_title, left, top)
        shell.focus(probe_title)
        time.sleep(0.5)
        # The pointer's way to the window works: a click beside the panel reaches it.
        for _ in range(3):
            before = presses(record)
            shell.click(x - 50, y + 20)
            time.sleep(0.5)
            if presses(record) > before:
                break
        else:
            raise TimeoutError("a click beside the panel (it went to %s; %s at %s, panel at %s)"
                               % (shell.picked(x - 50, y + 20), probe_title,
                                  shell.window(probe_title)["frame"], panel["frame"]))
        before = presses(record)
        shell.click(x + 50, y + 20)
        reached = wait_until("the click on the panel (it went to %s)" % shell.picked(x + 50, y + 20),
                             lambda: presses(record) > before, 3)
        return reached, "the window below took the press"
    return table.attempt(desktop, "locked panel lets a click through to " + probe_title, step)


def panel_checks(table, desktop, shell):
    panel = wait_until("the floating panel", lambda: shell.window(PANEL_TITLE), 20)
    table.attempt(desktop, "panel inside the work area", lambda: (
        _inside(panel["frame"], panel["workArea"]),
        "panel %s in %s" % (panel["frame"], panel["workArea"])))
    table.attempt(desktop, "panel out of the task list and switcher", lambda: (
        panel["skipTaskbar"] and not panel["inSwitcher"],
        "skip taskbar %s, in the switcher %s" % (panel["skipTaskbar"], panel["inSwitcher"])))
    return panel


def _inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def check_gnome(table, build, appindicator):
    desktop = "GNOME 43" + (" + AppIndicator" if appindicator else "")
    shell = GnomeShell("gnome-ai" if appindicator else "gnome", build, appindicator)
    try:
        env = dict(shell.client_env)
        if not appindicator:
            # Started by something that did not pass XWayland's key on (a service manager's
            # unit): the agent finds it where GNOME Shell keeps it.
            del env["XAUTHORITY"]
        shell.start_singing(env)
        spot = probe_spot(wait_until("the floating panel", lambda: shell.window(PANEL_TITLE), 20))
        x11 = probe(shell, shell.client_env, "x11", "probe-x11", spot)
        wayland = probe(shell, shell.client_env, "wayland", "probe-wayland")
        wait_until("the probe windows", lambda: shell.window("probe-x11") and
                   shell.window("probe-wayland"), 20)
        if appindicator:
            table.attempt(desktop, "menu reachable (tray)", lambda: (
                "悬浮歌词" in shell.tray_menu(), "the shell's menu shows the status menu"))
            label = wait_until("the tray label", lambda: shell.tray_label() == FIRST_LINE and
                               shell.tray_label(), 15)
            table.check(desktop, "lyric line readable in the tray", label == FIRST_LINE,
                        "label %r" % label)
            ratio = shell.label_contrast()
            table.check(desktop, "tray line contrast >= 4.5:1", ratio >= 4.5, "%.1f:1" % ratio)
            shell.picture("desktop-gnome-appindicator.png")
        else:
            table.attempt(desktop, "no tray is said", lambda: (wait_until(
                "the helper's note", lambda: shell.helper_said("no tray shows the status item"),
                10), "on standard error"))

            def control_window():
                # The listener was busy in another window; then opens the app from the grid.
                shell.focus("probe-x11")
                time.sleep(0.5)
                shell.activate(HELPER_ID + ".desktop")
                window = wait_until("the control window, shown and focused", lambda: (
                    lambda w: w if w and w["shown"] and w["focused"] else None)(
                        shell.window(HELPER_TITLE)), 10)
                return True, "shown and focused at %s" % window["frame"]
            table.attempt(desktop, "menu reachable (control window, app grid)", control_window)
            shell.picture("desktop-gnome-control-window.png")
        panel = panel_checks(table, desktop, shell)
        table.check(desktop, "panel on XWayland (kept above)", not panel["wayland"])
        shell.focus("probe-wayland")
        table.attempt(desktop, "panel above the focused window", lambda: (
            shell.window(PANEL_TITLE)["above"], ""))
        click_through(table, desktop, shell, "probe-x11", x11, panel)
        click_through(table, desktop, shell, "probe-wayland", wayland, panel)
        table.attempt(desktop, "media controls carry the line", lambda: (
            shell.media_controls_line() == FIRST_LINE, "xesam:asText"))
        no_criticals(table, desktop, shell)
    finally:
        shell.stop()


def check_gnome_native(table, build):
    """The agent made to run as a native Wayland client of GNOME Shell (GDK_BACKEND=wayland):
    the panel still shows (it cannot stay above other windows there, which the menu says) and
    nothing warns, though no tray takes the item."""
    desktop = "GNOME 43 (native)"
    shell = GnomeShell("gnome-native", build, False)
    try:
        shell.start_helper(dict(shell.client_env, GDK_BACKEND="wayland"))
        shell.relay_song()
        panel = wait_until("the floating panel", lambda: shell.window(PANEL_TITLE), 20)
        table.check(desktop, "panel shows as a Wayland window", panel["wayland"])
        table.attempt(desktop, "no tray is said", lambda: (
            shell.helper_said("no tray shows the status item"), "on standard error"))
        time.sleep(2)
        no_criticals(table, desktop, shell)
    finally:
        shell.stop()


def standard_site(build):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("MIRN_STANDARD_SITE:"):
                return line.split("=", 1)[1].strip()
    raise KeyError("MIRN_STANDARD_SITE")


def check_desktop_edition(table, build):
    """The desktop edition opened again from GNOME's app grid (stock GNOME: no tray) comes
    forward: when another window covers it, and when it was closed to the background."""
    desktop = "GNOME 43 (desktop ed.)"
    shell = GnomeShell("gnome-desktop", build, False)
    try:
        config = shell.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, DESKTOP_ID + ".json"), "w") as out:
            json.dump({"siteOrigin": standard_site(build)}, out)
        binary = os.path.join(build, "bundles", DESKTOP_TITLE + ".app", "Contents", "MacOS",
                              "MirnAudioHelper")
        shell.start("desktop-edition", [binary], shell.client_env)
        window = wait_until("the desktop edition's window", lambda: shell.eval(
            FIND_WINDOW + "const w = global.get_window_actors().map((a) => a.meta_window)"
            ".find((w) => w.get_wm_class() === 'MirnAudioHelper' && !w.is_skip_taskbar());"
            "return w ? w.get_title() : null;"), 60)
        probe(shell, shell.client_env, "x11", "probe-x11")
        wait_until("the probe window", lambda: shell.window("probe-x11"), 20)

        def comes_forward(how):
            shell.focus("probe-x11")
            time.sleep(0.5)
            shell.activate(DESKTOP_ID + ".desktop")
            shown = wait_until("the window, shown and focused", lambda: (
                lambda w: w if w and w["shown"] and w["focused"] else None)(shell.window(window)),
                10)
            return True, "%s: shown and focused at %s" % (how, shown["frame"])
        table.attempt(desktop, "opened again while covered: comes forward",
                      lambda: comes_forward("covered"))

        def closed_then_opened():
            shell.eval(FIND_WINDOW + "windowTitled(%s).delete(global.get_current_time());"
                       "return true;" % json.dumps(window))
            wait_until("the window to close to the background",
                       lambda: not (shell.window(window) or {}).get("shown"), 10)
            return comes_forward("closed to the background")
        table.attempt(desktop, "opened again after closing: shows again", closed_then_opened)
    finally:
        shell.stop()


def no_criticals(table, desktop, shell):
    with open(shell.log("helper"), encoding="utf-8", errors="replace") as log:
        criticals = [line for line in log.read().splitlines() if "CRITICAL" in line]
    table.check(desktop, "no GTK criticals", not criticals, "; ".join(criticals[:2]))


# --- KDE Plasma --------------------------------------------------------------------------------

KWIN_PROBE = """
const area = workspace.clientArea(KWin.PlacementArea, workspace.activeScreen, workspace.currentDesktop);
const windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
print("%s " + JSON.stringify({area: [area.x, area.y, area.width, area.height],
    active: workspace.activeClient ? workspace.activeClient.caption : null,
    windows: windows.map((w) => ({caption: w.caption, resourceClass: String(w.resourceClass),
        frame: [w.frameGeometry.x, w.frameGeometry.y, w.frameGeometry.width, w.frameGeometry.height],
        layer: w.layer, skipTaskbar: w.skipTaskbar, skipSwitcher: w.skipSwitcher}))}));
"""


class Plasma(Session):
    """KDE Plasma 5.27 on Wayland: kwin_wayland headless with a virtual output and XWayland,
    plasmashell with its bottom panel, and kded's StatusNotifierWatcher as a Plasma session
    loads it. What KWin sees is read through a KWin script."""

    def __init__(self, build):
        super().__init__("plasma", build)
        # kwin_wayland carries a file capability that a namespace cannot grant; a copy has none.
        kwin = os.path.join(self.root, "kwin_wayland")
        shutil.copy("/usr/bin/kwin_wayland", kwin)
        env = dict(self.env, XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="KDE",
                   KDE_FULL_SESSION="true", QT_QPA_PLATFORM="wayland")
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
            env.pop(key, None)
        self.scripts = 0
        self.kwin = self.start("kwin", [kwin, "--virtual", "--width", "1280", "--height", "800", "--xwayland",
                            "--socket", "wayland-kde"], env)
        runtime = self.env["XDG_RUNTIME_DIR"]
        wait_until("KWin", lambda: os.path.exists(os.path.join(runtime, "wayland-kde")), 20)
        env["WAYLAND_DISPLAY"] = "wayland-kde"
        self.start("kded", ["kded5"], env)
        self.start("plasmashell", ["plasmashell"], env)
        wait_until("kded", lambda: self.has_owner("org.kde.kded5"), 20)
        self.call("org.kde.kded5", "/kded", "org.kde.kded5", "loadModule",
                  GLib.Variant("(s)", ("statusnotifierwatcher",)), "(b)")
        wait_until("Plasma's tray", lambda: self.property(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), 30)
        display, key = wait_until("XWayland", self.xwayland, 20)
        self.client_env = dict(env, DISPLAY=display)
        self.client_env.pop("QT_QPA_PLATFORM")
        if key:
            self.client_env["XAUTHORITY"] = key
        wait_until("Plasma's panel", lambda: any(
            w["caption"] == "Plasma" for w in self.kwin_state()["windows"]), 20)

    def xwayland(self):
        """KWin's XWayland display and its key, from the server's command line."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                    args = cmdline.read().decode(errors="replace").split("\0")
            except OSError:
                continue
            if parent == self.kwin.pid and os.path.basename(args[0]) == "Xwayland":
                display = next((a for a in args if a.startswith(":")), None)
                key = args[args.index("-auth") + 1] if "-auth" in args else None
                return (display, key) if display else None
        return None

    def kwin_state(self):
        self.scripts += 1
        marker = "MIRN-STATE-%d" % self.scripts
        path = os.path.join(self.root, marker + ".js")
        with open(path, "w") as out:
            out.write(KWIN_PROBE % marker)
        script = self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                           GLib.Variant("(ss)", (path, marker)), "(i)")[0]
        self.call("org.kde.KWin", "/%d" % script, "org.kde.kwin.Script", "run")

        def printed():
            with open(self.log("kwin"), encoding="utf-8", errors="replace") as log:
                for line in log:
                    if marker + " " in line:
                        return json.loads(line.split(marker + " ", 1)[1])
            return None
        state = wait_until("KWin's answer", printed, 10)
        self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                  GLib.Variant("(s)", (marker,)), "(b)")
        return state

    def window(self, title):
        state = self.kwin_state()
        for w in state["windows"]:
            if w["caption"] == title or (title == PANEL_TITLE and
                                        w["resourceClass"] == "MirnAudioHelper"):
                return dict(w, workArea=state["area"], inSwitcher=not w["skipSwitcher"],
                            active=state["active"])
        return None



def tray_checks(table, desktop, shell):
    """A StatusNotifierItem host that draws no labels: the item is in its tray, and the line is
    in the item's title, its tooltip."""
    table.attempt(desktop, "menu reachable (tray)", lambda: (
        any("brackel" in item for item in shell.tray_items()),
        "the tray hosts the item: %s" % shell.tray_items()))
    table.attempt(desktop, "lyric line in the tray's tooltip", lambda: (wait_until(
        "the item's title", lambda: FIRST_LINE in shell.tray_title(), 10),
        "the host shows no labels; its tooltip is the item's title"))


def check_plasma(table, build):
    desktop = "KDE Plasma 5.27"
    shell = Plasma(build)
    try:
        shell.start_singing(shell.client_env)
        probe(shell, shell.client_env, "x11", "probe-x11")
        wait_until("the probe window", lambda: shell.window("probe-x11"), 20)
        tray_checks(table, desktop, shell)
        panel = panel_checks(table, desktop, shell)
        table.attempt(desktop, "panel above the focused window", lambda: (
            panel["layer"] > shell.window("probe-x11")["layer"],
            "KWin layer %s over %s" % (panel["layer"], shell.window("probe-x11")["layer"])))
        table.attempt(desktop, "media controls carry the line", lambda: (
            shell.media_controls_line() == FIRST_LINE, "xesam:asText"))
        no_criticals(table, desktop, shell)
    finally:
        shell.stop()


def prepare_namespace():
    """What a seat gives a session and this namespace lacks: no logind (GNOME Shell takes the
    machine's seat files for one), a system bus of its own."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/systemd"], check=True)
    os.makedirs("/run/dbus", exist_ok=True)
    subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile",
                      "--address=unix:path=/run/dbus/system_bus_socket"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until("the system bus", lambda: os.path.exists("/run/dbus/system_bus_socket"), 10)


def main():
    global PICTURES
    args = sys.argv[1:]
    if "--pictures" in args:
        at = args.index("--pictures")
        PICTURES = os.path.abspath(args[at + 1])
        os.makedirs(PICTURES, exist_ok=True)
        del args[at:at + 2]
    build = os.path.abspath(args[0])
    wanted = args[1:] or ["gnome", "gnome-appindicator", "gnome-native", "gnome-desktop",
                              "xfce", "plasma"]
    prepare_namespace()
    os.environ["BUILD"] = build
    double = subprocess.Popen([os.path.join(build, "tools", "site-double"), "--cert",
                               os.environ["MIRN_SITE_CERT"], "--key", os.environ["MIRN_SITE_KEY"],
                               "--listen", "127.0.0.1:443", "--listen", "[::1]:1984"],
                              stdout=subprocess.DEVNULL)
    wait_until("the site double", lambda: site("GET", "native/registrations"), 10)
    table = Table()
    try:
        for desktop in wanted:
            if desktop == "gnome-desktop":
                check_desktop_edition(table, build)
            elif desktop == "gnome-native":
                check_gnome_native(table, build)
            elif desktop.startswith("gnome"):
                check_gnome(table, build, desktop == "gnome-appindicator")
            elif desktop == "xfce":
                check_xfce(table, build)
            elif desktop == "plasma":
                check_plasma(table, build)
    finally:
        double.terminate()
        double.wait()
    failed = table.failed()
    if failed:
        print("desktop_shells: %d checks failed" % len(failed))
    return 1 if failed else 0



# --- Xfce --------------------------------------------------------------------------------------

XFCE_PANEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="40"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist"/>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
"""


class Xfce(Session):
    """Xfce 4.18 on X11: xfwm4 and a panel along the bottom with a task list and the
    notification area (which hosts StatusNotifierItems), on a display of its own."""

    DISPLAY = ":97"

    def __init__(self, build):
        super().__init__("xfce", build)
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(config)
        with open(os.path.join(config, "xfce4-panel.xml"), "w") as out:
            out.write(XFCE_PANEL)
        self.start("xvfb", ["Xvfb", self.DISPLAY, "-nolock", "-screen", "0", "1280x800x24",
                            "-nolisten", "tcp"])
        self.env.update(DISPLAY=self.DISPLAY, XDG_CURRENT_DESKTOP="XFCE",
                        XDG_SESSION_TYPE="x11")
        self.env.pop("WAYLAND_DISPLAY", None)
        wait_until("Xvfb", lambda: os.path.exists("/tmp/.X11-unix/X97"), 10)
        self.start("xfwm4", ["xfwm4"])
        wait_until("xfwm4", lambda: self.root_property("_NET_SUPPORTING_WM_CHECK"), 20)
        self.start("xfce4-panel", ["xfce4-panel"])
        wait_until("the panel's tray", lambda: self.has_owner("org.kde.StatusNotifierWatcher"), 20)
        self.client_env = self.env

    def root_property(self, name):
        out = self.run(["xprop", "-root", name])
        return None if "not found" in out or "no such atom" in out else out.split("=", 1)[-1]

    def window_id(self, title):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                             env=self.env, capture_output=True, text=True).stdout.split()
        return int(out[0]) if out else None

    def window(self, title):
        wid = self.window_id(title)
        if wid is None:
            return None
        geometry = self.run(["xdotool", "getwindowgeometry", "--shell", str(wid)])
        values = dict(line.split("=", 1) for line in geometry.split())
        x, y = int(values["X"]), int(values["Y"])
        width, height = int(values["WIDTH"]), int(values["HEIGHT"])
        state = self.run(["xprop", "-id", str(wid), "_NET_WM_STATE"])
        area = [int(v) for v in self.root_property("_NET_WORKAREA").split(",")[:4]]
        stacking = [int(v, 16) for v in
                    self.root_property("_NET_CLIENT_LIST_STACKING").split("#", 1)[-1].split(",")]
        active = self.root_property("_NET_ACTIVE_WINDOW").split("#", 1)[-1].strip()
        active = int(active.split(",")[0], 16) if active else 0
        index = stacking.index(wid) if wid in stacking else -1
        return {"frame": [x, y, width, height], "workArea": area,
                "skipTaskbar": "_NET_WM_STATE_SKIP_TASKBAR" in state,
                "inSwitcher": "_NET_WM_STATE_SKIP_PAGER" not in state,
                "above": active not in stacking or index > stacking.index(active),
                "focused": active == wid, "id": wid}

    def place(self, title, x, y):
        self.run(["xdotool", "windowmove", str(self.window_id(title)), str(x), str(y)])

    def focus(self, title):
        self.run(["xdotool", "windowactivate", "--sync", str(self.window_id(title))])

    def click(self, x, y):
        self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        time.sleep(0.3)
        self.run(["xdotool", "click", "1"])

    def picked(self, x, y):
        self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        where = self.run(["xdotool", "getmouselocation", "--shell"]).replace("\n", " ")
        return "%s (probe %s, panel %s)" % (where, self.window_id("probe-x11"),
                                            self.window_id(PANEL_TITLE))


    def picture(self, name):
        if PICTURES:
            self.run(["/usr/bin/python3", "-c", ROOT_PICTURE, os.path.join(PICTURES, name)])


# The X display's whole screen saved as a PNG (GDK 3 reads the root window).
ROOT_PICTURE = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(
    sys.argv[1], "png", [], [])
"""


def check_xfce(table, build):
    desktop = "Xfce 4.18 (X11)"
    shell = Xfce(build)
    try:
        shell.start_singing(shell.client_env)
        panel = wait_until("the floating panel", lambda: shell.window(PANEL_TITLE), 20)
        x11 = probe(shell, shell.client_env, "x11", "probe-x11", probe_spot(panel))
        wait_until("the probe window", lambda: shell.window("probe-x11"), 20)
        tray_checks(table, desktop, shell)
        panel = panel_checks(table, desktop, shell)
        shell.focus("probe-x11")
        table.attempt(desktop, "panel above the focused window", lambda: (
            shell.window(PANEL_TITLE)["above"], ""))
        shell.picture("desktop-xfce.png")
        click_through(table, desktop, shell, "probe-x11", x11, panel)
        table.attempt(desktop, "media controls carry the line", lambda: (
            shell.media_controls_line() == FIRST_LINE, "xesam:asText"))
        no_criticals(table, desktop, shell)
    finally:
        shell.stop()


if __name__ == "__main__":
    sys.exit(main())
