#pragma once

#include "desktop/web/WebWindow.h"
#include "platform/Json.h"
#include "platform/SerialQueue.h"

#include <functional>
#include <string>

namespace mirn::localfs {

// The audio file `ref`'s own lyrics (a path below the open directory `root`, "/" between its
// parts), first found wins: the ".lrc" file beside it (the same name with the extension ".lrc"
// in any case, opened without following a link or leaving `root`), then the lyrics in its tags.
// Answers them as the page takes them: {"lines": [{"time", "text", "translation"?}]} when timed,
// {"text"} when not, null when it has none. Throws DomainError ("Tavrin.LocalLibrary", 1,
// "歌词文件无法读取。") for a lyric file that is too large, not text in a known encoding or holds
// no lyrics, and for tag lyrics that are too large. Blocks on the disk: a background queue's work.
Json ownLyrics(int root, const std::string& ref);

// Runs `read` (an ownLyrics call) on `queue` and answers `reply` on the main thread with its
// value, or with the message of what it threw.
void answerLyrics(SerialQueue& queue, std::function<Json()> read, BridgeReply reply);

} // namespace mirn::localfs
