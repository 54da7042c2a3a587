#pragma once

#include <string>
#include <vector>

namespace mirn::testing {

// The texts of the X server's mapped top-level windows that a window manager would manage
// (override-redirect menus and tooltips left out): each window's name and the texts of the
// labels GTK draws are not visible to X, so this answers window names only.
std::vector<std::string> managedWindowNames();

} // namespace mirn::testing
