#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirn {

// The command name of a running process (what `ps` shows as its name), when it can be read and
// is valid UTF-8.
std::optional<std::string> processCommandName(std::int64_t pid);

} // namespace mirn
