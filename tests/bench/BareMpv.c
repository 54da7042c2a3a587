/* Bare libmpv, for comparison with the engine: the same stream with the options the caller
 * gives (output, header, certificate checks), timed from creating the player to the moment the
 * file is loaded and the audio output is open. */
#include "bench/BareMpv.h"

#include <mpv/client.h>
#include <string.h>
#include <time.h>

static double seconds_now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int output_open(mpv_handle* mpv) {
    char* ao = mpv_get_property_string(mpv, "current-ao");
    int open = ao && ao[0] != '\0';
    mpv_free(ao);
    return open;
}

double bare_mpv_load_ms(const char* url, const char* const* options) {
    double start = seconds_now();
    mpv_handle* mpv = mpv_create();
    if (!mpv)
        return -1;
    for (const char* const* option = options; option[0] && option[1]; option += 2)
        mpv_set_option_string(mpv, option[0], option[1]);
    if (mpv_initialize(mpv) < 0) {
        mpv_terminate_destroy(mpv);
        return -1;
    }
    const char* command[] = {"loadfile", url, NULL};
    mpv_command(mpv, command);
    double elapsed = -1;
    int loaded = 0;
    while (seconds_now() - start < 20) {
        mpv_event* event = mpv_wait_event(mpv, loaded ? 0.001 : 1.0);
        if (event->event_id == MPV_EVENT_END_FILE || event->event_id == MPV_EVENT_SHUTDOWN)
            break;
        if (event->event_id == MPV_EVENT_FILE_LOADED)
            loaded = 1;
        if (loaded && output_open(mpv)) {
            elapsed = (seconds_now() - start) * 1000;
            break;
        }
    }
    mpv_terminate_destroy(mpv);
    return elapsed;
}
