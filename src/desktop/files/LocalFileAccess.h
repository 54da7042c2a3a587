#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mirn::localfs {

// The audio files the page may be handed, and the bounds of every read.
inline constexpr std::uint64_t largestFile = 268435456;
inline constexpr std::uint64_t largestChunk = 262144;

// The extension of the file name `name`, lower-cased; empty when it has none.
std::string lowerExtension(std::string_view name);
// Whether the lower-cased extension of `name` is one of the accepted audio types.
bool acceptedExtension(std::string_view name);

// An open file descriptor, closed when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return m_fd; }
    // Hands the descriptor over to a new owner.
    int release() { return std::exchange(m_fd, -1); }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// How a path below a folder is resolved: by the kernel in one call where it can, or by opening
// one component at a time.
enum class Resolution { kernel, walk };

// Opens `relative` below the directory `root` without following a symbolic link anywhere on the
// way or at its end and without leaving `root` (no "..", no absolute path). `flags` are open(2)
// flags; the descriptor is close-on-exec. Nothing, with errno set, when that cannot be done.
FileDescriptor openBeneath(int root, std::string_view relative, int flags,
                           Resolution how = Resolution::kernel);

// Opens `relative` below `root` for reading as openBeneath does, when it is a regular file;
// `size` gets its size. Nothing for anything else.
FileDescriptor openRegularBeneath(int root, std::string_view relative,
                                  std::uint64_t* size = nullptr);

// Opens `file` for reading when it is a regular file (a FIFO or a device is never waited on),
// telling its size through `size`; nothing when it is not one or cannot be opened.
FileDescriptor openRegular(const std::filesystem::path& file, std::uint64_t* size = nullptr);

// Opens the directory at the absolute `path` when no component of it is a symbolic link.
FileDescriptor openDirectoryWithoutLinks(const std::filesystem::path& path,
                                         Resolution how = Resolution::kernel);

// Reads up to `largestChunk` bytes of the open file from `offset`, `size` being the file's
// recorded size, and answers them in base64. Throws std::system_error when reading fails.
std::string chunk(int fd, std::uint64_t offset, std::uint64_t size);

// The real path: symbolic links, "." and ".." resolved; nothing when it cannot be resolved.
std::optional<std::string> canonicalPath(const std::string& path);

} // namespace mirn::localfs
