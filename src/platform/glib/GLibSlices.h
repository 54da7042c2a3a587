#pragma once

namespace mirn {

// GLib before 2.76 serves its small blocks from a slab allocator of its own with caches per
// thread; in this agent they held about 1.4 MB more than the same blocks taken from malloc, which
// later GLib releases use for them anyway. GLib reads the choice ("G_SLICE") while its library
// starts, before `main`, so on such a GLib the program starts itself again once, in place (same
// process), with "G_SLICE=always-malloc". A value the user set stands. Returns only when there
// is nothing to do or the new start failed (the program then runs on as it is).
void takeGLibSlicesFromMalloc(char** argv);

} // namespace mirn
