/*
 * Opens its own connection to the default X display, walks the root window's direct children, and
 * keeps those that are viewable and not override-redirect; when no display can be opened the list
 * is empty.
 */
#include "support/DisplayWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mirn::testing {

std::vector<std::string> managedWindowNames() {
    std::vector<std::string> names;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return names;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable || attributes.override_redirect)
                continue;
            char* name = nullptr;
            XFetchName(display, children[i], &name);
            // A window without a name still counts as an empty string, so the list has one entry
            // for each such window.
            names.emplace_back(name ? name : "");
            if (name)
                XFree(name);
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return names;
}

} // namespace mirn::testing
