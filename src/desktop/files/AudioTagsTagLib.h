#pragma once

#include "platform/Json.h"

#include <cstddef>
#include <optional>
#include <string>

namespace mirn::localfs {

// What a local audio file's tags and stream say of it, for the library's rows: {"title",
// "artist", "album", "track", "duration"} (seconds), each only when the file has it; an empty
// object when TagLib cannot read the file. Read from the open descriptor `fd` (left open).
// Blocks on the disk.
Json audioTags(int fd);

// The lyrics a local audio file carries in its tags, read with TagLib from the open descriptor
// `fd` (left open): an ID3v2 SYLT frame timed in milliseconds, written as LRC lines; else the
// first ID3v2 USLT frame, the Vorbis comments LYRICS or UNSYNCEDLYRICS (FLAC, Ogg), or MP4's
// "©lyr", as the text they hold (which may itself be LRC). Nothing when the file holds none or
// is not an audio file TagLib reads. Blocks on the disk.
std::optional<std::string> embeddedLyrics(int fd);

// A picture a file carries in its tags.
struct CoverArt {
    // "image/jpeg", "image/png", "image/gif" or "image/webp", from the picture's own bytes.
    std::string type;
    std::string bytes;
};

struct TagsAndCover {
    Json tags;
    std::optional<CoverArt> cover;
};

// In one read of the open descriptor `fd` (left open): its tags as audioTags answers them, and
// the cover it carries (the front cover where it marks one, else its first picture) from ID3v2
// APIC (MP3, WAV), FLAC and Vorbis comment pictures (FLAC, Ogg), MP4 "covr" — none for a file
// without one, a picture larger than `largestCover` or not in a type above. Blocks on the disk.
TagsAndCover audioTagsAndCover(int fd);

inline constexpr std::size_t largestCover = 4 * 1024 * 1024;

} // namespace mirn::localfs
