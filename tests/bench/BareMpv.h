#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds from creating a player to a loaded file with its audio output open; -1 when it
 * failed. `options` holds name, value pairs and ends with NULL. */
double bare_mpv_load_ms(const char* url, const char* const* options);

#ifdef __cplusplus
}
#endif
