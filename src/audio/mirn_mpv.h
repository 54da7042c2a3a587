/* A thin run-time binding to libmpv's client API. libmpv is opened with dlopen from a path the
 * caller chooses; nothing here requires libmpv when the program loads. Main thread only; no
 * locking, no state beyond one record per opened player. */
#ifndef MIRN_MPV_H
#define MIRN_MPV_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mirn_mpv_handle mirn_mpv_handle;

/* A new player from the library at `path`, or NULL when the file cannot be loaded, lacks one of
 * the nine entry points, or mpv_create fails. Nothing stays loaded or allocated on failure. */
mirn_mpv_handle* mirn_mpv_open(const char* path);
int mirn_mpv_option(mirn_mpv_handle* handle, const char* name, const char* value);
int mirn_mpv_initialize(mirn_mpv_handle* handle);
/* `arguments` ends with NULL. */
int mirn_mpv_command(mirn_mpv_handle* handle, const char** arguments);
int mirn_mpv_set(mirn_mpv_handle* handle, const char* name, const char* value);
/* A string owned by libmpv (release it with mirn_mpv_free), or NULL. */
char* mirn_mpv_get(mirn_mpv_handle* handle, const char* name);
void mirn_mpv_free(mirn_mpv_handle* handle, char* data);
/* The next event id without waiting (0 when none). `reason` is the end-file reason for end-file
 * events with data, else -1; `error` the event's (or end-file record's) error code. */
int mirn_mpv_event(mirn_mpv_handle* handle, int* error, int* reason);
/* Destroys the player and unloads the library; NULL does nothing. */
void mirn_mpv_close(mirn_mpv_handle* handle);

#ifdef __cplusplus
}
#endif

#endif
