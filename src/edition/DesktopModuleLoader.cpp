/*
 * Loads the desktop module from a shared library and checks it before use. The file must exist and
 * open with dlopen. It must export the entry function, which must return an entry with a create
 * function and the same build stamp as this program. Any failure closes the library and returns a
 * DesktopModule whose problem is a user-visible sentence. Success keeps the library open and
 * yields the entry, which factory then wraps.
 */
#include "edition/DesktopModuleLoader.h"

#include "BuildSettings.h"

#include <cstring>
#include <dlfcn.h>
#include <system_error>

namespace mirn {

namespace {

DesktopModule failure(std::string problem) {
    return DesktopModule{nullptr, std::move(problem)};
}

} // namespace

DesktopModule DesktopModule::load(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return failure("找不到桌面版模块 " + file.string() + "。");
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return failure("桌面版模块无法载入：" + std::string(dlerror()) + "。");
    using EntryPoint = const DesktopModuleEntry* (*)();
    auto entryPoint = reinterpret_cast<EntryPoint>(dlsym(handle, desktopModuleEntryName));
    const DesktopModuleEntry* entry = entryPoint ? entryPoint() : nullptr;
    if (!entry || !entry->create) {
        dlclose(handle);
        return failure("桌面版模块 " + file.string() + " 缺少入口 " + desktopModuleEntryName +
                       "。");
    }
    // A null stamp counts as a mismatch; the stamp is copied before dlclose because the string may
    // live in the library being closed.
    if (!entry->stamp || std::strcmp(entry->stamp, build::moduleStamp) != 0) {
        std::string stamp = entry->stamp ? entry->stamp : "";
        dlclose(handle);
        return failure("桌面版模块 " + file.string() + " 来自另一个构建（" + stamp + "）。");
    }
    return DesktopModule{entry, {}};
}

DesktopShellFactory DesktopModule::factory(DesktopShellServices services) const {
    auto create = entry->create;
    return [create, services](std::shared_ptr<DesktopShellClient> client) {
        return create(services, std::move(client));
    };
}

} // namespace mirn
