#include "desktop/files/AudioTagsTagLib.h"

#include <cstdio>
#include <fileref.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <synchronizedlyricsframe.h>
#include <tfilestream.h>
#include <tpropertymap.h>
#include <unistd.h>
#include <wavfile.h>

namespace mirn::localfs {

namespace {

using TagLib::ID3v2::SynchronizedLyricsFrame;

// The SYLT frame's lines as LRC, when it times them in milliseconds.
std::optional<std::string> synchronisedLyrics(TagLib::ID3v2::Tag* tag) {
    if (!tag)
        return std::nullopt;
    for (auto* frame : tag->frameList("SYLT")) {
        auto* lyrics = dynamic_cast<SynchronizedLyricsFrame*>(frame);
        if (!lyrics || lyrics->timestampFormat() != SynchronizedLyricsFrame::AbsoluteMilliseconds ||
            lyrics->synchedText().isEmpty())
            continue;
        std::string text;
        for (const auto& line : lyrics->synchedText()) {
            char time[24];
            std::snprintf(time, sizeof time, "[%02u:%02u.%02u]", line.time / 60000,
                          line.time / 1000 % 60, line.time / 10 % 100);
            text += time + line.text.to8Bit(true) + "\n";
        }
        return text;
    }
    return std::nullopt;
}

TagLib::ID3v2::Tag* id3v2Of(TagLib::File* file) {
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
        return mpeg->ID3v2Tag();
    if (auto* wave = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
        return wave->ID3v2Tag();
    return nullptr;
}

// The first non-empty lyrics property: "LYRICS" (ID3v2 USLT, Vorbis comments, MP4 "©lyr"),
// "LYRICS:<description>" (a described USLT), then "UNSYNCEDLYRICS".
std::optional<std::string> lyricsProperty(const TagLib::PropertyMap& properties) {
    std::optional<std::string> unsynced;
    for (const auto& [key, values] : properties) {
        if (values.isEmpty() || values.front().isEmpty())
            continue;
        auto name = key.upper();
        if (name == "LYRICS" || name.startsWith("LYRICS:"))
            return values.front().to8Bit(true);
        if (name == "UNSYNCEDLYRICS" && !unsynced)
            unsynced = values.front().to8Bit(true);
    }
    return unsynced;
}

// The audio file behind `fd`, read through a descriptor of its own (the stream closes the one it
// is given); `read` gets the file, or nothing when TagLib cannot read it.
template <typename Read> auto withFile(int fd, bool properties, Read read) {
    int own = ::dup(fd);
    TagLib::FileStream stream(own, true);
    if (own < 0 || !stream.isOpen())
        return read(nullptr);
    TagLib::FileRef file(&stream, properties, TagLib::AudioProperties::Fast);
    return read(file.isNull() ? nullptr : file.file());
}

} // namespace

std::optional<std::string> embeddedLyrics(int fd) {
    return withFile(fd, false, [](TagLib::File* file) -> std::optional<std::string> {
        if (!file)
            return std::nullopt;
        if (auto timed = synchronisedLyrics(id3v2Of(file)))
            return timed;
        return lyricsProperty(file->properties());
    });
}

Json audioTags(int fd) {
    return withFile(fd, true, [](TagLib::File* file) {
        Json tags = Json::object();
        auto* tag = file ? file->tag() : nullptr;
        if (!tag)
            return tags;
        auto text = [&](const char* key, const TagLib::String& value) {
            auto utf8 = value.stripWhiteSpace().to8Bit(true);
            if (!utf8.empty())
                tags[key] = utf8;
        };
        text("title", tag->title());
        text("artist", tag->artist());
        text("album", tag->album());
        if (tag->track() > 0)
            tags["track"] = tag->track();
        if (auto* audio = file->audioProperties(); audio && audio->lengthInMilliseconds() > 0)
            tags["duration"] = audio->lengthInMilliseconds() / 1000.0;
        return tags;
    });
}

} // namespace mirn::localfs
