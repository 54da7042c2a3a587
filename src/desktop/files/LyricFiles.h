#pragma once

#include "desktop/web/WebWindow.h"
#include "platform/Json.h"
#include "platform/SerialQueue.h"

#include <functional>
#include <string>

namespace mirn::localfs {

// The lyrics in the ".lrc" file beside the audio file `ref` (a path below the open directory
// `root`, "/" between its parts): the same name with the extension ".lrc" in any case, opened
// without following a link or leaving `root`. Answers them as the page takes them:
// {"lines": [{"time", "text", "translation"?}]} when timed, {"text"} when not, null when there is
// no such file. Throws DomainError ("Tavrin.LocalLibrary", 1, "歌词文件无法读取。") for one that is
// too large, not text in a known encoding, or holds no lyrics. Blocks on the disk: a background
// queue's work.
Json lyricsBeside(int root, const std::string& ref);

// Runs `read` (a lyricsBeside call) on `queue` and answers `reply` on the main thread with its
// value, or with the message of what it threw.
void answerLyrics(SerialQueue& queue, std::function<Json()> read, BridgeReply reply);

} // namespace mirn::localfs
