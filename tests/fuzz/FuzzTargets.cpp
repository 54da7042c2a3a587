/*
 * Defines fuzz targets that run a real Helper, parser or decoder on raw bytes. Helper targets
 * build a FakeHelper on fake services, answer its HTTP exchanges by path and drive the fake queue
 * so that timers and posted work run. Targets with rules of their own abort when a parsed value
 * breaks them.
 */
#include "fuzz/FuzzTargets.h"

#include "BuildSettings.h"
#include "app/Helper.h"
#include "fakes/FakeHelperWorld.h"
#include "lyrics/LrcLyrics.h"
#include "lyrics/MenuLyricTimeline.h"
#include "platform/Overloaded.h"
#include "platform/PropertyList.h"
#include "platform/posix/DefaultsFile.h"
#include "site/SiteCommands.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateManifest.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace mirn::fuzz {

namespace {

std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A helper on fakes, as the unit tests make it; the desktop edition has a fake shell and a
// confirmed site.
struct FakeHelper : testing::FakeHelperWorld {
    // The shell is installed before the helper is made from the services, launch precedes choosing
    // a site, and the queue is drained last so the helper is settled.
    explicit FakeHelper(bool desktop) {
        auto made = services({});
        if (desktop)
            useDesktopShell(made);
        helper = Helper::create(std::move(made));
        helper->applicationDidFinishLaunching();
        if (desktop)
            helper->selectDesktopSite(build::ipv6SiteOrigin);
        queue.runUntilIdle();
    }

    void answer(std::string_view path, int status, std::string body) {
        // With no fake session or no open exchange for the path, nothing is completed, but queued
        // work still runs.
        if (auto exchange = http ? http->open(path) : nullptr)
            http->completeRaw(exchange, status, std::move(body));
        queue.runUntilIdle();
    }

    std::shared_ptr<Helper> helper;
};

} // namespace

// A registration, then the bytes as the answer to the poll, then a tick or two.
int sitePollReply(const std::uint8_t* data, std::size_t size) {
    FakeHelper fake(false);
    // Registration is answered first, before the fuzzed bytes answer the poll path.
    fake.answer("/api/drive/native/register", 200, R"({"token":"t","code":"12345678"})");
    fake.answer("/api/drive/native/poll", 200, std::string(textOf(data, size)));
    // Half a second lets timers the reply started fire before the menu is rebuilt from the new
    // state.
    fake.queue.advance(std::chrono::milliseconds(500));
    fake.helper->refreshMenu();
    return 0;
}

// The bytes as the body of each local-road path, paired first.
int localRoad(const std::uint8_t* data, std::size_t size) {
    FakeHelper fake(true);
    fake.answer("/api/drive/native/register", 200, R"({"token":"t","code":"12345678"})");
    Json body = json::objectFrom(textOf(data, size));
    for (const char* path :
         {"/api/drive/native/command", "/api/drive/native/status", "/api/drive/native/outputs"})
        fake.helper->localAudio(path, body);
    fake.helper->lyricFrame();
    fake.queue.advance(std::chrono::milliseconds(250));
    return 0;
}

int lyricsPayload(const std::uint8_t* data, std::size_t size) {
    MenuLyricTimeline timeline;
    Json payload = json::objectFrom(textOf(data, size));
    // A payload without a string `track` field is filed under track "t", and the frames then ask
    // for whatever track the timeline holds.
    timeline.replace(payload, json::string(payload, "track").value_or("t"));
    for (double position : {0.0, 1.5, 60.0, 86400.0})
        timeline.frame(timeline.track(), position, 120);
    return 0;
}

// The bytes as a lyric file beside a local track: decoded, parsed, and handed to the timeline as
// its payload.
int lyricFile(const std::uint8_t* data, std::size_t size) {
    auto text = decodeLyricFile(textOf(data, size));
    auto lyrics = text ? LrcLyrics::parse(*text) : std::nullopt;
    if (lyrics) {
        MenuLyricTimeline timeline;
        timeline.replace(lyrics->payload("t"), "t");
        timeline.frame("t", 1.0, 120);
    }
    return 0;
}

int launchLink(const std::uint8_t* data, std::size_t size) {
    Helper::launchOrigin(std::string(textOf(data, size)));
    return 0;
}

int propertyList(const std::uint8_t* data, std::size_t size) {
    // Serialising a parsed list and parsing it again tests the writer on every shape the parser
    // accepts.
    if (auto parsed = plist::parse(textOf(data, size)))
        plist::parse(plist::serialize(*parsed));
    return 0;
}

int defaultsFile(const std::uint8_t* data, std::size_t size) {
    // One file per process, named with its pid, so parallel fuzzing processes do not overwrite
    // each other's input.
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("mirn-fuzz-defaults-" + std::to_string(::getpid()) + ".json");
    // Any `.corrupt` file left beside it by an earlier input is removed so each run starts alike.
    std::filesystem::remove(file.string() + ".corrupt");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    auto store = DefaultsFile::atPath(file);
    // Each key is read as every kind, so mismatched kinds in the file are exercised for each key.
    for (const char* key : {"siteOrigin", "floatingLyricsLines", "tavrinLocalMusicFolders",
                            "floatingLyricsFontSize", "menuLyricsEnabled"}) {
        store->string(key);
        store->integer(key);
        store->number(key);
        store->boolean(key);
        store->data(key);
    }
    return 0;
}

int updatePackage(const std::uint8_t* data, std::size_t size) {
    try {
        // Rejection by UpdateError is an expected outcome; any other exception escapes and shows
        // as a crash.
        updates::validateArchive({data, size});
    } catch (const updates::UpdateError&) {
    }
    return 0;
}

int jsonChecks(const std::uint8_t* data, std::size_t size) {
    auto text = textOf(data, size);
    json::nestsWithin(text, json::maximumDepth);
    Json object = json::objectFrom(text);
    // Every key is read through each typed reader, so each value also meets readers of the wrong
    // kind.
    for (const auto& [key, value] : object.items()) {
        json::string(object, key);
        json::boolean(object, key);
        json::integer(object, key);
        json::finiteNumber(object, key);
        json::numberWithin(object, key, 0, 86400);
        json::arrayOfObjects(object, key);
    }
    json::compact(object);
    return 0;
}

// The bytes as one command of the site's queue: whatever it reads as keeps its fields within
// what their owners accept.
int siteCommand(const std::uint8_t* data, std::size_t size) {
    auto parsed = json::parseBounded(textOf(data, size));
    if (!parsed)
        return 0;
    auto command = site::parseCommand(*parsed);
    // An absent value passes; both bounds are inclusive, so a seek to exactly 86400 is allowed.
    auto within = [](std::optional<double> value, double lowest, double highest) {
        return !value || (*value >= lowest && *value <= highest);
    };
    auto seekOutOfRange = [&](const site::Playback& playback) {
        const auto* seek = std::get_if<site::Seek>(&playback);
        return seek && !within(seek->position, 0, 86400);
    };
    // Only a seek outside its range, or a lyrics payload that is not an object, counts as broken;
    // every other command kind passes.
    bool broken =
        std::visit(Overloaded{
                       [&](const site::Playback& playback) { return seekOutOfRange(playback); },
                       [&](const site::Lyrics& lyrics) { return !lyrics.payload.is_object(); },
                       [](const auto&) { return false; },
                   },
                   command.action);
    if (broken)
        std::abort();
    return 0;
}

} // namespace mirn::fuzz
