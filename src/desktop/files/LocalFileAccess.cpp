/*
 * Opens files and directories below a chosen folder without following symbolic links or leaving
 * it, and reads them back in bounded base64 chunks. openBeneath does the resolving: it asks the
 * kernel's openat2 to resolve the path beneath the root, and walks the path one component at a
 * time only when that call is missing. openRegularBeneath and openDirectoryWithoutLinks are built
 * on it. FileDescriptor owns each descriptor, so every early return closes whatever was opened.
 */
#include "desktop/files/LocalFileAccess.h"

#include "platform/Base64.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace mirn::localfs {
namespace {

// Compared against the lower-cased extension, so "Song.FLAC" matches "flac".
constexpr std::array<std::string_view, 13> extensions{
    "mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "oga", "ogg", "opus", "caf", "alac", "wma"};

int openKernel(int root, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    // RESOLVE_BENEATH refuses any resolution that ends outside `root`, and RESOLVE_NO_SYMLINKS
    // refuses a link on every component, not only the last one as O_NOFOLLOW does.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
}

// One component at a time, each opened without following a link; ".." never appears.
int openWalk(int root, std::string_view relative, int flags) {
    // Holds the directory currently walked through; moving the next one in closes the previous, so
    // at most one intermediate descriptor is open at a time.
    FileDescriptor directory;
    int at = root;
    while (true) {
        auto slash = relative.find('/');
        std::string part(relative.substr(0, slash));
        // An empty part comes from "a//b" or a trailing "/", and it is refused like "." and "..".
        if (part.empty() || part == "." || part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (slash == std::string_view::npos)
            return openat(at, part.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
        // Intermediate components must open as directories without following a link, so a link or
        // a file in the middle of the path fails here.
        FileDescriptor next(
            openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return -1;
        directory = std::move(next);
        at = directory.get();
        relative.remove_prefix(slash + 1);
    }
}

} // namespace

// The self check keeps `x = std::move(x)` from closing the descriptor it would then keep.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string lowerExtension(std::string_view name) {
    auto dot = name.rfind('.');
    auto slash = name.rfind('/');
    // A dot before the last slash belongs to a directory, so "a.b/c" has no extension; "Track.MP3"
    // gives "mp3".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "";
    std::string extension(name.substr(dot + 1));
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

bool acceptedExtension(std::string_view name) {
    auto extension = lowerExtension(name);
    return !extension.empty() &&
           std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

FileDescriptor openBeneath(int root, std::string_view relative, int flags, Resolution how) {
    if (relative.empty() || relative.front() == '/') {
        errno = EXDEV;
        return FileDescriptor();
    }
    if (how == Resolution::kernel) {
        int fd = openKernel(root, std::string(relative), flags);
        // Only ENOSYS, meaning the kernel has no openat2, falls back to the walk; any other
        // failure, such as an escape or a link, is final.
        if (fd >= 0 || errno != ENOSYS)
            return FileDescriptor(fd);
    }
    return FileDescriptor(openWalk(root, relative, flags));
}

FileDescriptor openRegularBeneath(int root, std::string_view relative, std::uint64_t* size) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG check then turns
    // the FIFO away.
    auto file = openBeneath(root, relative, O_RDONLY | O_NONBLOCK);
    struct stat facts {};
    if (!file || fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode))
        return FileDescriptor();
    if (size)
        *size = static_cast<std::uint64_t>(facts.st_size);
    return file;
}

FileDescriptor openRegular(const std::filesystem::path& file, std::uint64_t* size) {
    FileDescriptor fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat facts {};
    if (!fd || fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode))
        return FileDescriptor();
    if (size)
        *size = static_cast<std::uint64_t>(facts.st_size);
    return fd;
}

FileDescriptor openDirectoryWithoutLinks(const std::filesystem::path& path, Resolution how) {
    auto text = path.string();
    if (text.empty() || text.front() != '/') {
        errno = EINVAL;
        return FileDescriptor();
    }
    // There is nothing to resolve beneath "/" itself, and the relative path would be empty, which
    // openBeneath refuses.
    if (text == "/")
        return FileDescriptor(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileDescriptor top(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top)
        return top;
    return openBeneath(top.get(), std::string_view(text).substr(1), O_RDONLY | O_DIRECTORY, how);
}

std::string chunk(int fd, std::uint64_t offset, std::uint64_t size) {
    // With size 300000 and offset 100000, 200000 bytes are wanted; offset 0 on a larger file is
    // capped at largestChunk; an offset at or past the size wants none.
    auto wanted = std::min<std::uint64_t>(size > offset ? size - offset : 0, largestChunk);
    std::vector<std::uint8_t> bytes(wanted);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto got = pread(fd, bytes.data() + filled, bytes.size() - filled,
                         static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "read");
        // A zero read means end of file, so a file that shrank after `size` was taken yields fewer
        // bytes instead of looping forever.
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return base64::encode(bytes);
}

// realpath writes at most PATH_MAX bytes into `resolved`; a missing component or any other failure
// gives nothing.
std::optional<std::string> canonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

} // namespace mirn::localfs
