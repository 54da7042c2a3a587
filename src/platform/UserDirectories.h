#pragma once

#include <filesystem>

namespace mirn::userdirs {

// The XDG base directories, each falling back to its documented default under $HOME.
std::filesystem::path configHome();
std::filesystem::path dataHome();
std::filesystem::path cacheHome();
// The user's Downloads folder (XDG user directories), else "~/Downloads".
std::filesystem::path downloads();
// $TMPDIR, else /tmp.
std::filesystem::path temporary();

} // namespace mirn::userdirs
