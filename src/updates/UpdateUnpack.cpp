#include "updates/UpdateUnpack.h"

#include "updates/UpdateArchive.h"
#include "updates/UpdateManifest.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <clocale>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace mirn::updates {

namespace {

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// The reader converts the archive's UTF-8 names to the thread's locale; for the length of an
// unpacking that locale reads UTF-8, whatever the process was started with.
class Utf8Locale {
public:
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

[[noreturn]] void failed() {
    throw UpdateError("更新文件处理失败");
}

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
        auto count = archive_read_data(reader, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0)
            failed();
        unpacked += static_cast<std::uint64_t>(count);
        if (unpacked > largestUnpacked)
            throw UpdateError("更新包展开过大");
        writeAll(file.fd, buffer, static_cast<std::size_t>(count));
    }
    if (::fchmod(file.fd, mode) != 0)
        failed();
}

} // namespace

void unpackPackage(const std::filesystem::path& package, const std::vector<ArchiveEntry>& validated,
                   const std::filesystem::path& destination) {
    std::map<std::string, std::uint32_t> modes;
    for (const auto& each : validated)
        modes[each.name] = each.mode;
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (error)
        failed();
    Utf8Locale utf8;
    std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    archive_read_support_format_zip_streamable(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK)
        failed();
    std::uint64_t unpacked = 0;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* raw = archive_entry_pathname_utf8(entry);
        std::string name = raw ? raw : "";
        // The reader gives folders without the slash the archive names them with.
        if (archive_entry_filetype(entry) == AE_IFDIR && !name.ends_with("/"))
            name += "/";
        auto recorded = modes.find(name);
        if (!allowedEntryName(name) || recorded == modes.end())
            throw UpdateError("更新包文件路径无效");
        bool folder = name.ends_with("/");
        auto type = recorded->second & S_IFMT;
        if (type != 0 && type != (folder ? S_IFDIR : S_IFREG))
            throw UpdateError("更新包文件路径无效");
        auto target = destination / name;
        mode_t mode = recorded->second & 0777;
        if (folder) {
            std::filesystem::create_directories(target, error);
            if (error || ::chmod(target.c_str(), (mode ? mode : 0755) | S_IRWXU) != 0)
                failed();
            continue;
        }
        std::filesystem::create_directories(target.parent_path(), error);
        if (error)
            failed();
        writeFile(reader.get(), target, mode ? mode : 0644, unpacked);
    }
    if (status != ARCHIVE_EOF)
        failed();
}

} // namespace mirn::updates
