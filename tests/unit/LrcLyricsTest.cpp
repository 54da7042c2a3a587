// LRC files as listeners write them, and the encodings they come in.
#include "lyrics/LrcLyrics.h"

#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

// "time text / translation" per line, for compact expectations.
std::vector<std::string> shown(const LrcLyrics& lyrics) {
    std::vector<std::string> lines;
    for (const auto& line : lyrics.lines) {
        char time[32];
        // Times are printed with two decimals, so expectations such as "70.00" compare as text
        // rather than as doubles.
        std::snprintf(time, sizeof time, "%.2f", line.time);
        lines.push_back(std::string(time) + " " + line.text +
                        (line.translation.empty() ? "" : " / " + line.translation));
    }
    return lines;
}

TEST(LrcLyricsTest, LinesAsPeopleWriteThem) {
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> lines;
    };
    // Each time tag on a line gives its own row, and rows come out sorted by time. A second row at
    // a used time becomes the first one's translation, and further ones are dropped. The offset is
    // in milliseconds and subtracted: +500 turns 2.00 into 1.50, and 0.20 stops at 0.00. Minutes
    // may pass 59 (75 × 60 = 4500), but seconds may not, and signs or letters in a tag are
    // refused.
    const std::vector<Case> cases = {
        {"metadata ignored, CRLF",
         "[ti:晴天]\r\n[ar:周杰伦]\r\n[00:01.50]故事的小黄花\r\n",
         {"1.50 故事的小黄花"}},
        {"several times on one line",
         "[00:10.00][01:10.00]副歌\n[00:20]间奏",
         {"10.00 副歌", "20.00 间奏", "70.00 副歌"}},
        {"out of order",
         "[00:30.00]三\n[00:10.00]一\n[00:20.00]二",
         {"10.00 一", "20.00 二", "30.00 三"}},
        {"same time twice: a translation",
         "[00:05.00]风吹过\n[00:05.00]The wind\n[00:05.00]third",
         {"5.00 风吹过 / The wind"}},
        {"positive offset shows lines sooner",
         "[offset:+500]\n[00:02.00]a\n[00:00.20]b",
         {"0.00 b", "1.50 a"}},
        {"negative offset, later", "[offset:-1000]\n[00:02.00]a", {"3.00 a"}},
        {"three fraction digits and a colon", "[00:01.250]a\n[00:02:50]b", {"1.25 a", "2.50 b"}},
        {"minutes past an hour", "[75:00.00]long", {"4500.00 long"}},
        {"bad tags are not times",
         "[00:61.00]bad\n[aa:bb]x\n[-1:00]neg\n[00:+1]plus\n[00:01]ok",
         {"1.00 ok"}},
        {"spaces trimmed, empty lines kept", "[00:01.00]  a  \n[00:02.00]", {"1.00 a", "2.00 "}},
    };
    for (const auto& each : cases) {
        auto lyrics = LrcLyrics::parse(each.file);
        ASSERT_TRUE(lyrics) << each.name;
        EXPECT_EQ(shown(*lyrics), each.lines) << each.name;
        // Timed files leave text empty; text holds only lyrics without times.
        EXPECT_EQ(lyrics->text, "") << each.name;
    }
}

TEST(LrcLyricsTest, WordTimesAreTakenOutOfTheText) {
    // Word tags are taken out of the text, and each word starts at its tag minus the offset:
    // <00:01.60> with offset 100 gives 1.5. A space stays with the word before it.
    auto lyrics =
        LrcLyrics::parse("[offset:100]\n[00:01.00]<00:01.00>故事<00:01.60>的 <00:02.10>小黄花");
    ASSERT_TRUE(lyrics);
    ASSERT_EQ(lyrics->lines.size(), 1u);
    const auto& line = lyrics->lines[0];
    EXPECT_EQ(line.text, "故事的 小黄花");
    ASSERT_EQ(line.words.size(), 3u);
    EXPECT_DOUBLE_EQ(line.words[1].time, 1.5);
    EXPECT_EQ(line.words[1].text, "的 ");
    EXPECT_EQ(line.words[2].text, "小黄花");
    EXPECT_EQ(lyrics->payload("t")["lines"][0]["words"][1], (Json{{"time", 1.5}, {"text", "的 "}}))
        << "the payload times the words for the panel";
    // Angle brackets that hold no time stay in the text as written.
    EXPECT_EQ(LrcLyrics::parse("[00:01.00]a <b> c")->lines[0].text, "a <b> c") << "not a time";
}

TEST(LrcLyricsTest, TextWithoutTimesIsUnsynchronisedAndNothingIsRefused) {
    auto plain = LrcLyrics::parse("[ar:歌手]\n\n第一行\r\n第二行\n\n");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->lines.empty());
    // Tag-only and blank lines are dropped and CRLF is trimmed; the remaining lines join with one
    // newline.
    EXPECT_EQ(plain->text, "第一行\n第二行");
    // A file with neither time tags nor plain lines gives no lyrics at all.
    for (const char* nothing : {"", "\n\n", "[ti:只有标题]\n[ar:歌手]"})
        EXPECT_FALSE(LrcLyrics::parse(nothing)) << nothing;
}

TEST(LrcLyricsTest, ThePayloadIsWhatTheTimelineTakes) {
    auto lyrics = LrcLyrics::parse("[00:02.00]风\n[00:02.00]wind\n[00:03.00]雨");
    // The translation key appears only on rows that have one.
    EXPECT_EQ(lyrics->payload("local-1"), Json::parse(R"({"track": "local-1", "lines": [
                  {"time": 2.0, "text": "风", "translation": "wind"},
                  {"time": 3.0, "text": "雨"}]})"));
}

TEST(LrcLyricsTest, EncodingsListenersFilesComeIn) {
    const std::string utf8 = "[00:01.00]晴天";
    // "[00:01.00]晴天" in GBK (晴 C7E7, 天 CCEC), UTF-16LE and UTF-16BE with their marks.
    const std::string gbk = "[00:01.00]\xC7\xE7\xCC\xEC";
    std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
    for (char c : std::string("[00:01.00]")) {
        utf16le += std::string{c, '\0'};
        utf16be += std::string{'\0', c};
    }
    utf16le += std::string("\x74\x66\x29\x59", 4);
    utf16be += std::string("\x66\x74\x59\x29", 4);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Every encoding must decode to the same UTF-8 text, and a leading byte order mark is removed.
    for (const auto& each : std::vector<Case>{{"UTF-8", utf8},
                                              {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8},
                                              {"GBK", gbk},
                                              {"UTF-16LE", utf16le},
                                              {"UTF-16BE", utf16be}})
        EXPECT_EQ(decodeLyricFile(each.bytes), utf8) << each.name;
    // largestLyricFile bounds the raw input in bytes; one byte past it is refused.
    EXPECT_FALSE(decodeLyricFile(std::string(largestLyricFile + 1, 'a'))) << "too large";
    // An odd byte count after the UTF-16 mark cannot form whole units.
    EXPECT_FALSE(decodeLyricFile(std::string("\xFF\xFE\x00", 3))) << "half a UTF-16 unit";
    EXPECT_FALSE(decodeLyricFile("\x81\x20")) << "neither UTF-8 nor GB18030";
}

} // namespace
} // namespace mirn::testing
