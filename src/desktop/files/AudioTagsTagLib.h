#pragma once

#include <optional>
#include <string>

namespace mirn::localfs {

// The lyrics a local audio file carries in its tags, read with TagLib from the open descriptor
// `fd` (left open): an ID3v2 SYLT frame timed in milliseconds, written as LRC lines; else the
// first ID3v2 USLT frame, the Vorbis comments LYRICS or UNSYNCEDLYRICS (FLAC, Ogg), or MP4's
// "©lyr", as the text they hold (which may itself be LRC). Nothing when the file holds none or
// is not an audio file TagLib reads. Blocks on the disk.
std::optional<std::string> embeddedLyrics(int fd);

} // namespace mirn::localfs
