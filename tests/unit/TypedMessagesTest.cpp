// The site's commands and the page's window messages read into typed values: every known shape,
// the fields each keeps, and what is unknown or malformed.
#include "desktop/web/BridgeMessages.h"
#include "site/SiteCommands.h"

#include <gtest/gtest.h>

namespace mirn {
namespace {

// Folds the two-level variant into one number. A Playback action gives 10 plus its own alternative
// index, and any other action gives its index in the outer variant. Load, pause, resume, seek,
// stop and unknown therefore become 10 to 15.
std::size_t siteKind(const site::Command& command) {
    if (const auto* playback = std::get_if<site::Playback>(&command.action))
        return 10 + playback->index();
    return command.action.index();
}

TEST(SiteCommands, EachActionReadsAsItsOwnType) {
    struct Case {
        const char* json;
        std::size_t kind;
    };
    // Outer index 0 is Playback itself, so the other actions start at 1. An unrecognised command
    // still counts as playback: a wrong-case action, a numeric action, a missing action, an array
    // or a bare string all give 15.
    const std::size_t load = 10, pause = 11, resume = 12, seek = 13, stop = 14, unknown = 15,
                      lyrics = 1, browserStart = 2, browserProgress = 3, browserStop = 4;
    const Case cases[] = {
        {R"({"action":"load","track":"a","path":"/p"})", load},
        {R"({"action":"pause"})", pause},
        {R"({"action":"resume"})", resume},
        {R"({"action":"seek","position":3})", seek},
        {R"({"action":"stop"})", stop},
        {R"({"action":"lyrics","track":"a","lines":[]})", lyrics},
        {R"({"action":"browser-start","track":"a"})", browserStart},
        {R"({"action":"browser-progress","track":"a","position":1})", browserProgress},
        {R"({"action":"browser-stop","track":"a"})", browserStop},
        {R"({"action":"LOAD"})", unknown},
        {R"({"action":7})", unknown},
        {R"({})", unknown},
        {R"([1,2])", unknown},
        {R"("load")", unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(siteKind(site::parseCommand(Json::parse(c.json))), c.kind) << c.json;
}

TEST(SiteCommands, FieldsKeepWhatTheyHoldAndLeaveOutWhatIsMalformed) {
    // A full load: every field of the right type is kept, including a non-ASCII title and a
    // fractional position.
    auto load = std::get<site::Load>(std::get<site::Playback>(
        site::parseCommand(Json::parse(R"({"action":"load","sequence":4,"track":"t","title":"晴天",
            "path":"/api/drive/native/stream/x","position":12.5,"paused":false})"))
            .action));
    EXPECT_EQ(load.track, "t");
    EXPECT_EQ(load.title, "晴天");
    EXPECT_EQ(load.path, "/api/drive/native/stream/x");
    EXPECT_EQ(load.position, 12.5);
    EXPECT_EQ(load.paused, false);

    // Fields of the wrong type are dropped rather than converted. The numeric track leaves the
    // empty string, the missing path leaves no value, and the string "no" is not read as a paused
    // value.
    auto bare = std::get<site::Load>(
        site::parsePlayback(Json::parse(R"({"action":"load","track":5,"paused":"no"})")).playback);
    EXPECT_EQ(bare.track, "");
    EXPECT_FALSE(bare.path);
    EXPECT_FALSE(bare.paused);

    struct SeekCase {
        const char* json;
        std::optional<double> position;
    };
    // A seek position is accepted only as a number from 0 to 86400 inclusive. 86401, -1 and the
    // string "3" each give no position at all rather than a clamped one.
    for (const auto& c : {SeekCase{R"({"action":"seek","position":0})", 0.0},
                          SeekCase{R"({"action":"seek","position":86400})", 86400.0},
                          SeekCase{R"({"action":"seek","position":86401})", std::nullopt},
                          SeekCase{R"({"action":"seek","position":-1})", std::nullopt},
                          SeekCase{R"({"action":"seek","position":"3"})", std::nullopt}})
        EXPECT_EQ(std::get<site::Seek>(site::parsePlayback(Json::parse(c.json)).playback).position,
                  c.position)
            << c.json;

    struct SequenceCase {
        const char* json;
        std::optional<std::int64_t> sequence;
    };
    // The sequence is kept only as a whole number, so 9.5 and "9" are dropped; it is read for
    // non-playback commands such as lyrics too.
    for (const auto& c : {SequenceCase{R"({"action":"pause","sequence":9})", 9},
                          SequenceCase{R"({"action":"pause","sequence":9.5})", std::nullopt},
                          SequenceCase{R"({"action":"pause","sequence":"9"})", std::nullopt},
                          SequenceCase{R"({"action":"lyrics","sequence":3})", 3}})
        EXPECT_EQ(site::parseCommand(Json::parse(c.json)).sequence, c.sequence) << c.json;
}

// parsePlayback alone knows none of the page-side actions; each comes back as UnknownAction
// carrying the action text unchanged.
TEST(SiteCommands, TheEngineKnowsOnlyPlayback) {
    for (const char* action : {"lyrics", "browser-start", "browser-progress", "browser-stop"}) {
        auto playback = site::parsePlayback(Json{{"action", action}}).playback;
        ASSERT_TRUE(std::holds_alternative<site::UnknownAction>(playback)) << action;
        EXPECT_EQ(std::get<site::UnknownAction>(playback).action, action);
    }
}

// Each field is kept only when its JSON type matches. Duration given as a string and waiting given
// as the number 1 are dropped. Rate 2 reads as 2.0, and false booleans are kept as false.
TEST(SiteCommands, BrowserProgressKeepsEachFieldOnlyWhenItHasItsType) {
    auto progress = site::parseBrowserProgress(Json::parse(
        R"({"track":"t","position":1.5,"rate":2,"duration":"x","ageMs":40,"paused":false,
            "waiting":1,"seeking":true,"anchor":false,"clockMode":"event"})"));
    EXPECT_EQ(progress.track, "t");
    EXPECT_EQ(progress.position, 1.5);
    EXPECT_EQ(progress.rate, 2.0);
    EXPECT_FALSE(progress.duration);
    EXPECT_EQ(progress.ageMs, 40.0);
    EXPECT_EQ(progress.paused, false);
    EXPECT_FALSE(progress.waiting);
    EXPECT_EQ(progress.seeking, true);
    EXPECT_EQ(progress.anchor, false);
    EXPECT_EQ(progress.clockMode, "event");
}

TEST(BridgeMessages, EachMessageReadsAsItsOwnTypeAndTheRestIsDropped) {
    struct Case {
        std::string text;
        std::optional<std::size_t> kind;
    };
    // Indices into the variant returned by parseDesktopMessage. The plain words ready and back
    // share the page alternative, and both download actions share one alternative.
    const std::size_t ready = 0, list = 1, page = 2, settings = 3, link = 4, update = 5, layout = 6,
                      preferences = 7, download = 8;
    // Plain words match by exact text, and quit is not among them. These give no message: file and
    // javascript links, a link carrying user information, a number where a string belongs,
    // unclosed or non-object JSON, an unknown or missing action, empty text, and text padded past
    // maximumDesktopMessageBytes.
    const Case cases[] = {
        {"local-audio-ready", ready},
        {"downloads-list", list},
        {"ready", page},
        {"back", page},
        {"quit", std::nullopt},
        {R"({"action":"desktop-command","command":"about"})", settings},
        {R"({"action":"desktop-command","command":3})", std::nullopt},
        {R"({"action":"open-link","url":"https://example.org/a"})", link},
        {R"({"action":"open-link","url":"file:///etc/passwd"})", std::nullopt},
        {R"({"action":"open-link","url":"https://user:pw@example.org/"})", std::nullopt},
        {R"x({"action":"open-link","url":"javascript:alert(1)"})x", std::nullopt},
        {R"({"action":"app-update","command":"check"})", update},
        {R"({"action":"glass-layout","regions":[]})", layout},
        {R"({"action":"glass-preferences","transparency":30})", preferences},
        {R"({"action":"glass-preferences","transparency":"30"})", std::nullopt},
        {R"({"action":"download","kind":"song","id":"1"})", download},
        {R"({"action":"download-control","id":"x","control":"cancel"})", download},
        {R"({"action":"something-else","kind":"song","id":"1"})", std::nullopt},
        {R"({"kind":"song","id":"1"})", std::nullopt},
        {R"({"action":"download")", std::nullopt},
        {R"([{"action":"download"}])", std::nullopt},
        {R"({"action":"download","pad":")" + std::string(bridge::maximumDesktopMessageBytes, 'x') +
             R"("})",
         std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto message = bridge::parseDesktopMessage(c.text);
        // Compares the variant index, or nullopt when nothing was parsed; failure output is cut to
        // 80 characters because one case is very long.
        EXPECT_EQ(message ? std::optional(message->index()) : std::nullopt, c.kind)
            << c.text.substr(0, 80);
    }
    // A plain http link is accepted as well, and its url is kept exactly as given.
    auto opened =
        bridge::parseDesktopMessage(R"({"action":"open-link","url":"http://a.example/"})");
    EXPECT_EQ(std::get<bridge::OpenLink>(*opened).url, "http://a.example/");
}

TEST(BridgeMessages, AnsweredRequestsReadByHandlerPathAndSize) {
    struct Case {
        std::string handler;
        Json body;
        std::optional<std::size_t> kind;
    };
    // Indices into the reply request variant. mirnAudio gives audio. mirnLocalFile gives library
    // when a method is present and file when an id is present.
    const std::size_t audio = 0, library = 1, file = 2;
    const std::string big(bridge::maximumAudioBodyBytes, 'x');
    // A mirnAudio request needs an object with the status, command or outputs path and an object
    // body. Each of these gives nothing: the poll path, a missing body, a body given as a string,
    // a body holding a string of maximumAudioBodyBytes characters, an array document, a bare
    // string to mirnLocalFile, and an unknown handler.
    const Case cases[] = {
        {"mirnAudio", {{"path", "/api/drive/native/status"}, {"body", Json::object()}}, audio},
        {"mirnAudio",
         {{"path", "/api/drive/native/command"}, {"body", {{"action", "stop"}}}},
         audio},
        {"mirnAudio", {{"path", "/api/drive/native/outputs"}, {"body", {{"mode", "web"}}}}, audio},
        {"mirnAudio", {{"path", "/api/drive/native/poll"}, {"body", Json::object()}}, std::nullopt},
        {"mirnAudio", {{"path", "/api/drive/native/status"}}, std::nullopt},
        {"mirnAudio", {{"path", "/api/drive/native/status"}, {"body", "{}"}}, std::nullopt},
        {"mirnAudio",
         {{"path", "/api/drive/native/status"}, {"body", {{"pad", big}}}},
         std::nullopt},
        {"mirnAudio", Json::array({"/api/drive/native/status"}), std::nullopt},
        {"mirnLocalFile", {{"method", "scan"}}, library},
        {"mirnLocalFile", {{"id", "f1"}}, file},
        {"mirnLocalFile", "f1", std::nullopt},
        {"mirnOther", {{"id", "f1"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto request = bridge::parseReplyRequest(c.handler, c.body);
        EXPECT_EQ(request ? std::optional(request->index()) : std::nullopt, c.kind)
            << c.handler << " " << c.body.dump().substr(0, 80);
    }
    auto status = bridge::parseReplyRequest(
        "mirnAudio", {{"path", "/api/drive/native/command"}, {"body", {{"action", "stop"}}}});
    // The audio request keeps the inner body object, not the whole envelope with its path.
    EXPECT_EQ(std::get<bridge::AudioRequest>(*status).body, (Json{{"action", "stop"}}));
}

} // namespace
} // namespace mirn
