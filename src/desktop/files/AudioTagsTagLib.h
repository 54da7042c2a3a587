#pragma once

#include "platform/Json.h"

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

} // namespace mirn::localfs
