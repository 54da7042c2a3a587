/*
 * Loads libmpv at run time with dlopen and calls it through function pointers looked up by name.
 * Each player gets one record holding the library handle, the client and those pointers.
 * mirn_mpv_open() fills the record and creates the client; every other call forwards to a stored
 * pointer with the record's client, and mirn_mpv_close() destroys the client, drops the library
 * reference and frees the record.
 */
#include "audio/mirn_mpv.h"

#include <dlfcn.h>
#include <mpv/client.h>
#include <stdlib.h>

typedef mpv_handle* (*create_fn)(void);
typedef int (*initialize_fn)(mpv_handle*);
typedef int (*set_option_string_fn)(mpv_handle*, const char*, const char*);
typedef int (*command_fn)(mpv_handle*, const char**);
typedef int (*set_property_string_fn)(mpv_handle*, const char*, const char*);
typedef char* (*get_property_string_fn)(mpv_handle*, const char*);
typedef void (*free_fn)(void*);
typedef mpv_event* (*wait_event_fn)(mpv_handle*, double);
typedef void (*terminate_destroy_fn)(mpv_handle*);

struct mirn_mpv_handle {
    void* library;
    mpv_handle* client;
    create_fn create;
    initialize_fn initialize;
    set_option_string_fn set_option_string;
    command_fn command;
    set_property_string_fn set_property_string;
    get_property_string_fn get_property_string;
    free_fn free;
    wait_event_fn wait_event;
    terminate_destroy_fn terminate_destroy;
};

/* resolve() stores the i-th symbol in the i-th function-pointer field, so this list and those
   assignments must stay in the same order. */
static const char* const entry_points[] = {
    "mpv_create",  "mpv_initialize",          "mpv_set_option_string",
    "mpv_command", "mpv_set_property_string", "mpv_get_property_string",
    "mpv_free",    "mpv_wait_event",          "mpv_terminate_destroy",
};

/* All or nothing: one missing symbol returns 0 before any field is written; 1 means all nine were
   found. */
static int resolve(mirn_mpv_handle* handle) {
    void* found[9];
    for (int i = 0; i < 9; ++i) {
        found[i] = dlsym(handle->library, entry_points[i]);
        if (!found[i])
            return 0;
    }
    /* POSIX guarantees that object pointers from dlsym convert to function pointers. */
    *(void**)&handle->create = found[0];
    *(void**)&handle->initialize = found[1];
    *(void**)&handle->set_option_string = found[2];
    *(void**)&handle->command = found[3];
    *(void**)&handle->set_property_string = found[4];
    *(void**)&handle->get_property_string = found[5];
    *(void**)&handle->free = found[6];
    *(void**)&handle->wait_event = found[7];
    *(void**)&handle->terminate_destroy = found[8];
    return 1;
}

mirn_mpv_handle* mirn_mpv_open(const char* path) {
    /* Zeroed, so fields not yet set read as null. */
    mirn_mpv_handle* handle = calloc(1, sizeof *handle);
    if (!handle)
        return NULL;
    /* RTLD_NOW resolves every symbol up front, so a broken library fails here; RTLD_LOCAL keeps
       libmpv's symbols out of the global namespace. */
    handle->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle->library) {
        free(handle);
        return NULL;
    }
    if (!resolve(handle) || !(handle->client = handle->create())) {
        dlclose(handle->library);
        free(handle);
        return NULL;
    }
    /* Threads started inside libmpv's own dependencies can outlive mpv_terminate_destroy; a
     * library that really loaded stays mapped for the life of the process so that they never run
     * unmapped code. Failed opens above still leave nothing behind. */
    void* pinned = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
    /* The NOLOAD open only marks the already-loaded library NODELETE and adds a reference; closing
       it here leaves the first reference for mirn_mpv_close(). */
    if (pinned)
        dlclose(pinned);
    return handle;
}

int mirn_mpv_option(mirn_mpv_handle* handle, const char* name, const char* value) {
    return handle->set_option_string(handle->client, name, value);
}

int mirn_mpv_initialize(mirn_mpv_handle* handle) {
    return handle->initialize(handle->client);
}

int mirn_mpv_command(mirn_mpv_handle* handle, const char** arguments) {
    return handle->command(handle->client, arguments);
}

int mirn_mpv_set(mirn_mpv_handle* handle, const char* name, const char* value) {
    return handle->set_property_string(handle->client, name, value);
}

char* mirn_mpv_get(mirn_mpv_handle* handle, const char* name) {
    return handle->get_property_string(handle->client, name);
}

void mirn_mpv_free(mirn_mpv_handle* handle, char* data) {
    if (data)
        handle->free(data);
}

int mirn_mpv_event(mirn_mpv_handle* handle, int* error, int* reason) {
    /* A zero timeout polls without blocking; when the queue is empty the event id is 0, which is
       where Engine stops reading. */
    mpv_event* event = handle->wait_event(handle->client, 0);
    *error = event->error;
    *reason = -1;
    /* Only end-file events carry a record with a reason, and that record's error replaces the
       event-level one. */
    if (event->event_id == MPV_EVENT_END_FILE && event->data) {
        const mpv_event_end_file* end = event->data;
        *reason = (int)end->reason;
        *error = end->error;
    }
    return (int)event->event_id;
}

/* The client is destroyed first, while the library's code is still mapped, and only then is the
   library reference dropped. */
void mirn_mpv_close(mirn_mpv_handle* handle) {
    if (!handle)
        return;
    if (handle->client)
        handle->terminate_destroy(handle->client);
    if (handle->library)
        dlclose(handle->library);
    free(handle);
}
