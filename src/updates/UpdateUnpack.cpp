/*
 * Unpacks an already validated ZIP package into a folder, using libarchive, which is loaded with
 * dlopen the first time it is needed. unpackPackage turns the validated list into a name-to-mode
 * map, and then streams the entries in order. Each entry is checked against that map and the
 * allowed-name rule before anything is written. Files go through writeFile, which keeps one
 * running byte count for the whole package. While the reader is alive, a Utf8Locale holds the
 * thread's locale at UTF-8.
 */
#include "updates/UpdateUnpack.h"

#include "updates/UpdateArchive.h"
#include "updates/UpdateManifest.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <clocale>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace mirn::updates {

namespace {

[[noreturn]] void failed() {
    throw UpdateError("更新文件处理失败");
}

// libarchive, opened the first time a package is unpacked: only an update needs it, so a running
// application does not carry it (with the XML and Unicode libraries it pulls in) from its start.
struct ArchiveLibrary {
    decltype(&::archive_read_new) readNew;
    decltype(&::archive_read_support_format_zip_streamable) supportZip;
    decltype(&::archive_read_open_filename) openFilename;
    decltype(&::archive_read_next_header) nextHeader;
    decltype(&::archive_read_data) readData;
    decltype(&::archive_read_free) readFree;
    decltype(&::archive_entry_pathname_utf8) pathnameUtf8;
    decltype(&::archive_entry_filetype) filetype;

    static const ArchiveLibrary& get() {
        // A function-local static is initialised once. A failed load is therefore remembered and
        // every later call fails without trying dlopen again. The handle is never closed, so the
        // bound pointers stay valid for the life of the process.
        static const std::optional<ArchiveLibrary> library = load();
        if (!library)
            failed();
        return *library;
    }

private:
    static std::optional<ArchiveLibrary> load() {
        void* handle = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return std::nullopt;
        // The generic lambda casts dlsym's result to the exact pointer type of the field it is
        // given. The && chain below stops at the first missing symbol.
        auto bind = [handle](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(handle, name));
            return function != nullptr;
        };
        ArchiveLibrary library{};
        bool bound = bind(library.readNew, "archive_read_new") &&
                     bind(library.supportZip, "archive_read_support_format_zip_streamable") &&
                     bind(library.openFilename, "archive_read_open_filename") &&
                     bind(library.nextHeader, "archive_read_next_header") &&
                     bind(library.readData, "archive_read_data") &&
                     bind(library.readFree, "archive_read_free") &&
                     bind(library.pathnameUtf8, "archive_entry_pathname_utf8") &&
                     bind(library.filetype, "archive_entry_filetype");
        if (!bound)
            return std::nullopt;
        return library;
    }
};

struct ReaderFree {
    // Any reader here was made through the loaded library, so get() returns it again and does not
    // fail.
    void operator()(archive* reader) const { ArchiveLibrary::get().readFree(reader); }
};

// The reader converts the archive's UTF-8 names to the thread's locale; for the length of an
// unpacking that locale reads UTF-8, whatever the process was started with.
class Utf8Locale {
public:
    // If newlocale fails, nothing is changed and the destructor does nothing. uselocale answers
    // the thread's earlier locale, which may be LC_GLOBAL_LOCALE, so that it can be put back.
    Utf8Locale() : m_locale(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (m_locale)
            m_previous = uselocale(m_locale);
    }
    ~Utf8Locale() {
        if (m_locale) {
            uselocale(m_previous);
            freelocale(m_locale);
        }
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t m_locale;
    locale_t m_previous = nullptr;
};

class OpenFile {
public:
    explicit OpenFile(int fd) : fd(fd) {}
    ~OpenFile() {
        if (fd >= 0)
            ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
};

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // A partial write advances the pointer and loops. EINTR retries. A result of 0 is treated
        // as a failure so the loop cannot spin forever.
        auto written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            failed();
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Writes the entry's data to a new file at `target`, counting every byte against the limit.
void writeFile(archive* reader, const std::filesystem::path& target, mode_t mode,
               std::uint64_t& unpacked) {
    OpenFile file(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.fd < 0)
        failed();
    char buffer[64 * 1024];
    for (;;) {
        auto count = ArchiveLibrary::get().readData(reader, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0)
            failed();
        // The count grows before the write, so the chunk that crosses largestUnpacked is never
        // written.
        unpacked += static_cast<std::uint64_t>(count);
        if (unpacked > largestUnpacked)
            throw UpdateError("更新包展开过大");
        writeAll(file.fd, buffer, static_cast<std::size_t>(count));
    }
    // The mode passed to open is reduced by the umask, so fchmod sets the exact bits afterwards.
    if (::fchmod(file.fd, mode) != 0)
        failed();
}

} // namespace

void unpackPackage(const std::filesystem::path& package, const std::vector<ArchiveEntry>& validated,
                   const std::filesystem::path& destination) {
    std::map<std::string, std::uint32_t> modes;
    // Should a name appear twice in the validated list, the later mode wins.
    for (const auto& each : validated)
        modes[each.name] = each.mode;
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (error)
        failed();
    const auto& library = ArchiveLibrary::get();
    Utf8Locale utf8;
    // Declared after utf8, so the reader is freed before the locale is restored.
    std::unique_ptr<archive, ReaderFree> reader(library.readNew());
    library.supportZip(reader.get());
    if (library.openFilename(reader.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK)
        failed();
    std::uint64_t unpacked = 0;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = library.nextHeader(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* raw = library.pathnameUtf8(entry);
        // A null name becomes empty and must still pass both checks below.
        std::string name = raw ? raw : "";
        // The reader gives folders without the slash the archive names them with.
        if (library.filetype(entry) == AE_IFDIR && !name.ends_with("/"))
            name += "/";
        auto recorded = modes.find(name);
        if (!allowedEntryName(name) || recorded == modes.end())
            throw UpdateError("更新包文件路径无效");
        bool folder = name.ends_with("/");
        auto type = recorded->second & S_IFMT;
        // A mode with no type bits (0) is accepted. Otherwise a folder needs S_IFDIR and a file
        // needs S_IFREG. For example, a recorded 0120777 (a symbolic link) is refused.
        if (type != 0 && type != (folder ? S_IFDIR : S_IFREG))
            throw UpdateError("更新包文件路径无效");
        auto target = destination / name;
        // Masking with 0777 drops the set-id and sticky bits.
        mode_t mode = recorded->second & 0777;
        if (folder) {
            std::filesystem::create_directories(target, error);
            // S_IRWXU keeps the folder writable for its own later entries: a recorded 0555 becomes
            // 0755, and a recorded 0 becomes 0755.
            if (error || ::chmod(target.c_str(), (mode ? mode : 0755) | S_IRWXU) != 0)
                failed();
            continue;
        }
        std::filesystem::create_directories(target.parent_path(), error);
        if (error)
            failed();
        writeFile(reader.get(), target, mode ? mode : 0644, unpacked);
    }
    // The loop also ends on ARCHIVE_WARN or a fatal status, and only a clean end of archive counts
    // as success.
    if (status != ARCHIVE_EOF)
        failed();
}

} // namespace mirn::updates
