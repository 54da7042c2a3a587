// Must not compile: the GLib owners are offered alone, not the rest of the GLib backend.
#include "platform/glib/MainQueueGLib.h"
