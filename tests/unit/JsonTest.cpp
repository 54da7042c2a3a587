/*
 * Checks the helpers that read outside JSON. objectFrom turns text into an object, or into an
 * empty one when the text is anything else. parseBounded refuses text nested too deep or too
 * large. The typed readers (integer, numberWithin, string, boolean, arrayOfObjects) return an
 * empty optional unless the key holds exactly the wanted kind. Each test runs a table of inputs
 * against expected results and streams the input, so a failure names the case.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>

using mirn::Json;
namespace json = mirn::json;

TEST(JsonChecks, ObjectFromTextIsEmptyForAnythingButAnObject) {
    // Only one complete top-level object survives. Arrays, bare strings, null, empty or invalid
    // text, and an object followed by trailing text all give an empty object, so callers never see
    // a non-object.
    const std::vector<std::pair<std::string, Json>> cases = {
        {R"({"token":"t","code":"12345678"})", Json{{"token", "t"}, {"code", "12345678"}}},
        {"", Json::object()},
        {"not json", Json::object()},
        {"[1,2]", Json::object()},
        {"\"text\"", Json::object()},
        {"null", Json::object()},
        {"{\"a\":1} trailing", Json::object()},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(json::objectFrom(text), expected) << text;
}

namespace {
// Wraps the value in depth - 1 arrays, so the text nests depth levels counting the outer object;
// nested(3) gives {"a":[[1]]}. depth must be at least 1.
std::string nested(std::size_t depth, const std::string& inner = "1") {
    return "{\"a\":" + std::string(depth - 1, '[') + inner + std::string(depth - 1, ']') + "}";
}
} // namespace

TEST(JsonChecks, OutsideTextIsBoundedInDepthAndSize) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {nested(json::maximumDepth), true},
        {nested(json::maximumDepth + 1), false},
        {nested(100000), false},
        // Brackets inside strings, escaped quotes among them, do not nest.
        {"{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", true},
        {"{\"a\":" + std::string(json::maximumTextBytes, ' ') + "1}", false},
    };
    // Both entry points must agree: any text parseBounded refuses also gives an empty object from
    // objectFrom.
    for (const auto& [text, accepted] : cases) {
        EXPECT_EQ(json::parseBounded(text).has_value(), accepted) << text.substr(0, 40);
        EXPECT_EQ(json::objectFrom(text).empty(), !accepted) << text.substr(0, 40);
    }
    // nestsWithin counts only openers left after closers, and the leading ]]] do not go below
    // zero. So {} reaches depth 1, while [[ reaches 2 and breaks the limit of 1.
    EXPECT_TRUE(json::nestsWithin("]]]{}", 1)) << "stray closers never go below zero";
    EXPECT_FALSE(json::nestsWithin("]]][[", 1));
}

TEST(JsonChecks, IntegerAcceptsWholeNumbersOnly) {
    const auto object = Json::parse(R"({"int": 5, "negative": -3, "whole": 6.0, "fraction": 6.5,
        "bool": true, "string": "7", "huge": 1e300, "big": 9223372036854775807,
        "tooBig": 9223372036854775808, "null": null})");
    // Whole-valued doubles such as 6.0 count, but fractions, booleans, numeric strings, null and
    // values outside int64 do not; 9223372036854775807 is INT64_MAX, and one more is refused.
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
        {"int", 5},     {"negative", -3}, {"whole", 6},    {"fraction", {}},
        {"bool", {}},   {"string", {}},   {"huge", {}},    {"big", INT64_MAX},
        {"tooBig", {}}, {"null", {}},     {"missing", {}},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(json::integer(object, key), expected) << key;
}

TEST(JsonChecks, NumbersWithinARangeAreFiniteAndInclusive) {
    const auto object = Json::parse(R"({"zero": 0, "max": 86400, "over": 86400.001,
        "below": -0.5, "mid": 12.25, "bool": false, "text": "1"})");
    const std::vector<std::pair<const char*, std::optional<double>>> cases = {
        {"zero", 0.0},  {"max", 86400.0}, {"over", {}}, {"below", {}},
        {"mid", 12.25}, {"bool", {}},     {"text", {}}, {"missing", {}},
    };
    // Both ends of the range are inclusive, so 0 and 86400 pass while 86400.001 and -0.5 fall just
    // outside; non-numbers give nothing.
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(json::numberWithin(object, key, 0, 86400), expected) << key;
}

TEST(JsonChecks, StringsBooleansAndArraysOfObjects) {
    const auto object = Json::parse(R"({"s": "歌词", "b": false, "n": 1,
        "commands": [{"sequence": 1}, {"sequence": 2}], "mixed": [{"a": 1}, 2]})");
    EXPECT_EQ(json::string(object, "s"), "歌词");
    EXPECT_FALSE(json::string(object, "n"));
    EXPECT_EQ(json::boolean(object, "b"), false);
    EXPECT_FALSE(json::boolean(object, "n"));
    ASSERT_TRUE(json::arrayOfObjects(object, "commands"));
    EXPECT_EQ(json::arrayOfObjects(object, "commands")->size(), 2u);
    // An array with any element that is not an object is refused whole.
    EXPECT_FALSE(json::arrayOfObjects(object, "mixed"));
    // Passing a non-object gives an empty result instead of a failure.
    EXPECT_FALSE(json::string(Json::array({1}), "s"));
}

TEST(JsonChecks, Utf8LengthCountsBytes) {
    EXPECT_EQ(json::utf8Length("abc"), 3u);
    // Each of these two characters takes three bytes in UTF-8, so the length is 6, not 2; 0xFF and
    // 0xFE never occur in valid UTF-8.
    EXPECT_EQ(json::utf8Length("歌词"), 6u);
    EXPECT_TRUE(json::isValidUtf8("歌词"));
    EXPECT_FALSE(json::isValidUtf8("\xff\xfe"));
}
