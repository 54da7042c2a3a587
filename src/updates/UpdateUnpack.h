#pragma once

#include "updates/UpdateArchive.h"

#include <filesystem>
#include <vector>

namespace mirn::updates {

// Unpacks the package (a ZIP whose central directory validateArchive accepted as `validated`)
// into `destination`, made if missing, reading the entries as their local headers name them. It
// does not trust that check alone: an entry is refused ("更新包文件路径无效") when its name is not
// allowed or was not in the validated directory (a local header may name another path), or when
// the directory records it as anything but a file or a folder; unpacking stops ("更新包展开过大")
// as soon as the bytes really written pass the limit, whatever the sizes declared. Entries take
// the permission bits the directory records (never set-id bits); nothing is written through a
// link or over an existing file. Other failures: "更新文件处理失败".
void unpackPackage(const std::filesystem::path& package, const std::vector<ArchiveEntry>& validated,
                   const std::filesystem::path& destination);

} // namespace mirn::updates
