#pragma once

#include <chrono>
#include <glib.h>

namespace mirn::testing {

// Runs the GLib default main context until `done` answers true or `limit` passes; answers
// whether it did (its last answer, so a condition that flickers is not asked twice). The loop
// blocks between events, so nothing spins.
template <typename Predicate> bool runLoopUntil(Predicate done, std::chrono::milliseconds limit) {
    bool expired = false;
    guint guard = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    bool held = false;
    while (!(held = done()) && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(guard);
    return held;
}

} // namespace mirn::testing
