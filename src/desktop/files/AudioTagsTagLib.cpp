/*
 * Reads the tags, cover art and embedded lyrics of an open audio file through TagLib. Each public
 * function goes through withFile, which duplicates and rewinds the caller's descriptor and hands
 * TagLib's format-specific File, or null, to a reader. Lyrics prefer an ID3v2 SYLT frame timed in
 * milliseconds, turned into LRC lines, over any plain lyrics property. Covers are looked for per
 * container: FLAC picture blocks and then its ID3v2 tag, Ogg Vorbis and Opus comment pictures, MP4
 * "covr" items, and ID3v2 APIC frames for MPEG and WAV. Only JPEG, PNG, GIF or WebP images no
 * larger than largestCover are kept.
 */
#include "desktop/files/AudioTagsTagLib.h"

#include <attachedpictureframe.h>
#include <cstdio>
#include <fileref.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <string_view>
#include <synchronizedlyricsframe.h>
#include <tfilestream.h>
#include <tpropertymap.h>
#include <unistd.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

namespace mirn::localfs {

namespace {

using TagLib::ID3v2::SynchronizedLyricsFrame;

// The SYLT frame's lines as LRC, when it times them in milliseconds.
std::optional<std::string> synchronisedLyrics(TagLib::ID3v2::Tag* tag) {
    // Only MPEG and WAV files give an ID3v2 tag here; others get no timed lyrics.
    if (!tag)
        return std::nullopt;
    for (auto* frame : tag->frameList("SYLT")) {
        auto* lyrics = dynamic_cast<SynchronizedLyricsFrame*>(frame);
        // Frames timed otherwise or without text are skipped; the first usable frame wins.
        if (!lyrics || lyrics->timestampFormat() != SynchronizedLyricsFrame::AbsoluteMilliseconds ||
            lyrics->synchedText().isEmpty())
            continue;
        std::string text;
        for (const auto& line : lyrics->synchedText()) {
            char time[24];
            // E.g. 83456 ms: 83456 / 60000 = 1 minute, 83456 / 1000 % 60 = 23 seconds, 83456 / 10
            // % 100 = 45 hundredths, giving "[01:23.45]".
            std::snprintf(time, sizeof time, "[%02u:%02u.%02u]", line.time / 60000,
                          line.time / 1000 % 60, line.time / 10 % 100);
            text += time + line.text.to8Bit(true) + "\n";
        }
        return text;
    }
    return std::nullopt;
}

// FLAC's ID3v2 tag is read separately, in coverIn.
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
    // A LYRICS key returns at once while UNSYNCEDLYRICS is only held back, so LYRICS wins wherever
    // the map orders it; keys are compared in upper case and only each key's first value counts.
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

// What the picture's first bytes say it is; empty for anything but the web's still images.
std::string imageType(const TagLib::ByteVector& bytes) {
    // The size check comes first, so a short picture is never read past its end; the offset places
    // the second mark after the first eight bytes.
    auto starts = [&](std::string_view magic, unsigned offset = 0) {
        return bytes.size() >= offset + magic.size() &&
               std::string_view(bytes.data() + offset, magic.size()) == magic;
    };
    if (starts("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (starts("\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (starts("GIF87a") || starts("GIF89a"))
        return "image/gif";
    if (starts("RIFF") && starts("WEBP", 8))
        return "image/webp";
    return {};
}

std::optional<CoverArt> coverOf(const TagLib::ByteVector& bytes) {
    auto type = imageType(bytes);
    // An unrecognised type, or more than largestCover bytes, gives no cover.
    if (type.empty() || bytes.size() > largestCover)
        return std::nullopt;
    return CoverArt{type, std::string(bytes.data(), bytes.size())};
}

// The front cover among `pictures` where one is marked so, else the first that is an image.
template <typename List, typename Front, typename Bytes>
std::optional<CoverArt> pickCover(const List& pictures, Front isFront, Bytes bytesOf) {
    std::optional<CoverArt> first;
    // Pictures that are not usable images are skipped; the first usable one is kept in case none
    // is marked front.
    for (const auto& picture : pictures) {
        auto cover = coverOf(bytesOf(picture));
        if (cover && isFront(picture))
            return cover;
        if (cover && !first)
            first = std::move(cover);
    }
    return first;
}

std::optional<CoverArt> id3v2Cover(TagLib::ID3v2::Tag* tag) {
    using TagLib::ID3v2::AttachedPictureFrame;
    if (!tag)
        return std::nullopt;
    return pickCover(
        tag->frameList("APIC"),
        [](TagLib::ID3v2::Frame* frame) {
            // A frame that is not an attached picture yields empty bytes, which coverOf rejects.
            auto* picture = dynamic_cast<AttachedPictureFrame*>(frame);
            return picture && picture->type() == AttachedPictureFrame::FrontCover;
        },
        [](TagLib::ID3v2::Frame* frame) {
            auto* picture = dynamic_cast<AttachedPictureFrame*>(frame);
            return picture ? picture->picture() : TagLib::ByteVector();
        });
}

std::optional<CoverArt> flacCover(const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
    return pickCover(
        pictures,
        [](TagLib::FLAC::Picture* picture) {
            return picture->type() == TagLib::FLAC::Picture::FrontCover;
        },
        [](TagLib::FLAC::Picture* picture) { return picture->data(); });
}

std::optional<CoverArt> mp4Cover(TagLib::MP4::Tag* tag) {
    if (!tag || !tag->contains("covr"))
        return std::nullopt;
    return pickCover(
        tag->item("covr").toCoverArtList(), [](const TagLib::MP4::CoverArt&) { return false; },
        [](const TagLib::MP4::CoverArt& art) { return art.data(); });
}

TagLib::Ogg::XiphComment* xiphOf(TagLib::File* file) {
    if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file))
        return vorbis->tag();
    if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file))
        return opus->tag();
    return nullptr;
}

// The audio file behind `fd`, read through a descriptor of its own (the stream closes the one it
// is given); `read` gets the file, or nothing when TagLib cannot read it.
template <typename Read> auto withFile(int fd, bool properties, Read read) {
    // The duplicate is what the stream closes, so the caller's descriptor stays open.
    int own = ::dup(fd);
    // The copy shares the file's offset, which an earlier read left anywhere: TagLib recognises
    // the file from where the offset stands.
    if (own >= 0)
        ::lseek(own, 0, SEEK_SET);
    // The second argument opens the stream read only.
    TagLib::FileStream stream(own, true);
    // When the duplicate or the stream fails, the reader gets null, so every reader must handle a
    // null file.
    if (own < 0 || !stream.isOpen())
        return read(nullptr);
    // `properties` false skips reading audio properties, which only the lyrics reader does; Fast
    // keeps the length reading cheap.
    TagLib::FileRef file(&stream, properties, TagLib::AudioProperties::Fast);
    return read(file.isNull() ? nullptr : file.file());
}

// What the file's tags and stream say of it (see audioTags).
Json tagsIn(TagLib::File* file) {
    Json tags = Json::object();
    auto* tag = file ? file->tag() : nullptr;
    // A file without a tag gives an empty object, with no duration either.
    if (!tag)
        return tags;
    auto text = [&](const char* key, const TagLib::String& value) {
        // Values are trimmed, and empty ones are left out rather than stored as "".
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
}

// The file's cover (see audioTagsAndCover).
std::optional<CoverArt> coverIn(TagLib::File* file) {
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        // FLAC's own picture blocks are tried before its ID3v2 tag.
        if (auto cover = flacCover(flac->pictureList()))
            return cover;
        return id3v2Cover(flac->ID3v2Tag());
    }
    if (auto* xiph = xiphOf(file))
        return flacCover(xiph->pictureList());
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file))
        return mp4Cover(mp4->tag());
    // A null file gives no cover.
    return file ? id3v2Cover(id3v2Of(file)) : std::nullopt;
}

} // namespace

std::optional<std::string> embeddedLyrics(int fd) {
    return withFile(fd, false, [](TagLib::File* file) -> std::optional<std::string> {
        if (!file)
            return std::nullopt;
        // Timed lyrics win over any plain lyrics property.
        if (auto timed = synchronisedLyrics(id3v2Of(file)))
            return timed;
        return lyricsProperty(file->properties());
    });
}

TagsAndCover audioTagsAndCover(int fd) {
    return withFile(fd, true, [](TagLib::File* file) {
        return TagsAndCover{tagsIn(file), coverIn(file)};
    });
}

Json audioTags(int fd) {
    // Reads the same tags as audioTagsAndCover, but no cover.
    return withFile(fd, true, tagsIn);
}

} // namespace mirn::localfs
