/*
 * Injects input through the X server's XTEST extension on GDK's default display, which must be an
 * X display. clickOnDisplay moves the pointer and clicks. pressKeyOnDisplay focuses a toplevel and
 * a widget in it, then types a key with an optional modifier held. settleDisplay runs before and
 * after the keystrokes so focus is in place first and the resulting events are dispatched
 * afterwards.
 */
#include "support/PointerClick.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace mirn::testing {

void clickOnDisplay(int x, int y) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Screen -1 moves the pointer on the current screen.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

void pressKeyOnDisplay(void* window, void* widget, unsigned long keysym, unsigned long modifier) {
    auto* toplevel = GTK_WINDOW(window);
    gtk_window_present(toplevel);
    gtk_widget_grab_focus(GTK_WIDGET(widget));
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(toplevel));
    // The X focus can only be set once the toplevel is realized and has a GdkWindow.
    if (surface)
        XSetInputFocus(display, GDK_WINDOW_XID(surface), RevertToParent, CurrentTime);
    settleDisplay();
    // A modifier of 0 gives keycode 0, which the checks below skip.
    KeyCode held = modifier ? XKeysymToKeycode(display, modifier) : 0;
    KeyCode key = XKeysymToKeycode(display, keysym);
    if (held)
        XTestFakeKeyEvent(display, held, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    if (held)
        XTestFakeKeyEvent(display, held, False, CurrentTime);
    XFlush(display);
    settleDisplay();
}

void settleDisplay() {
    gdk_display_sync(gdk_display_get_default());
    // Non-blocking iterations dispatch everything already queued, then return.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

} // namespace mirn::testing
