/* A pointer device made through the compositor's virtual pointer protocol, driven from standard
 * input: "move X Y" puts it at X, Y of a 1280 by 800 output, "click" presses and releases the
 * left button. Each command is answered "ok" once the compositor has taken it. */
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

/* Filled by the registry callback during the first round trip. */
static struct wl_seat* seat;
static struct zwlr_virtual_pointer_manager_v1* manager;

static void announced(void* data, struct wl_registry* registry, uint32_t name,
                      const char* interface, uint32_t version) {
    (void)data;
    (void)version;
    /* Version 1 of each global is bound. */
    if (strcmp(interface, wl_seat_interface.name) == 0)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

/* Globals that go away are ignored. */
static void removed(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {announced, removed};

/* The round trip waits until the compositor has processed every request sent so far, so "ok" means
   the command took effect. */
static void answer(struct wl_display* display) {
    wl_display_roundtrip(display);
    printf("ok\n");
    fflush(stdout);
}

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display)
        return 2;
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);
    /* Exit 2 means no display, 3 means the compositor lacks a seat or the virtual pointer manager. */
    if (!seat || !manager)
        return 3;
    struct zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
    /* The first "ok" says the pointer exists, before any command is read. */
    answer(display);
    char line[128];
    /* Event timestamps only need to increase; each event takes the next one. */
    uint32_t time = 1;
    while (fgets(line, sizeof line, stdin)) {
        unsigned x = 0, y = 0;
        if (sscanf(line, "move %u %u", &x, &y) == 2) {
            /* Coordinates are relative to a 1280 by 800 extent, so "move 640 400" puts the pointer
               at the output's centre. */
            zwlr_virtual_pointer_v1_motion_absolute(pointer, time++, x, y, 1280, 800);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (strncmp(line, "click", 5) == 0) {
            /* Press and release each end with a frame, so they arrive as two separate pointer
               events. */
            zwlr_virtual_pointer_v1_button(pointer, time++, BTN_LEFT,
                                           WL_POINTER_BUTTON_STATE_PRESSED);
            zwlr_virtual_pointer_v1_frame(pointer);
            zwlr_virtual_pointer_v1_button(pointer, time++, BTN_LEFT,
                                           WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        }
        /* Every line is answered, even one that matches no command; a line longer than 127
           characters is read as several. */
        answer(display);
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_disconnect(display);
    return 0;
}
