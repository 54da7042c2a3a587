/*
 * Tests the property-list parser and serializer, the check that picks the desktop edition from an
 * info dictionary, and how Bundle is found from an executable path. The parser tests cover each
 * value kind, entities, comments, self-closing elements, malformed input, and a nesting limit
 * shared with json::maximumDepth. The Bundle test builds a temporary .app tree, then asks for its
 * root, identifier, info, resources and frameworks directory.
 */
#include "platform/Bundle.h"

#include "desktop/web/DesktopWeb.h"
#include "platform/PropertyList.h"

#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using mirn::Json;

TEST(PropertyList, ReadsTheKindsAnInfoDictionaryUses) {
    // The root dict becomes a JSON object. Entities are decoded, the XML comment is skipped, and
    // the self-closing string and dict become an empty string and an empty object.
    auto parsed = mirn::plist::parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <!-- a comment -->
    <key>CFBundleIdentifier</key><string>brackel.MirnRecords</string>
    <key>CFBundleName</key><string>Brackel电台 &amp; &lt;more&gt;</string>
    <key>MirnDesktopApp</key><true/>
    <key>Off</key><false/>
    <key>Count</key><integer>-42</integer>
    <key>Ratio</key><real>0.25</real>
    <key>Empty</key><string/>
    <key>List</key><array><string>a</string><dict/></array>
</dict>
</plist>)");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["CFBundleIdentifier"], "brackel.MirnRecords");
    EXPECT_EQ((*parsed)["CFBundleName"], "Brackel电台 & <more>");
    EXPECT_EQ((*parsed)["MirnDesktopApp"], true);
    EXPECT_EQ((*parsed)["Off"], false);
    EXPECT_EQ((*parsed)["Count"], -42);
    // Checks that a real stays a floating-point number and is not narrowed to an integer.
    EXPECT_TRUE((*parsed)["Ratio"].is_number_float());
    EXPECT_EQ((*parsed)["Empty"], "");
    EXPECT_EQ((*parsed)["List"], Json::array({"a", Json::object()}));
}

TEST(PropertyList, RejectsMalformedDocumentsAndRoundTrips) {
    // In order, these are refused: empty text, a key with no value, a non-numeric integer, an
    // unknown entity, and a root that is not plist.
    for (const char* bad : {"", "<plist><dict><key>a</key></dict></plist>",
                            "<plist><dict><key>a</key><integer>x</integer></dict></plist>",
                            "<plist><string>a &bogus; b</string></plist>", "<dict></dict>"})
        EXPECT_FALSE(mirn::plist::parse(bad)) << bad;
    // Builds depth empty arrays nested inside one another, within the plist element.
    auto arrays = [](int depth) {
        std::string text = "<plist>";
        for (int i = 0; i < depth; ++i)
            text += "<array>";
        for (int i = 0; i < depth; ++i)
            text += "</array>";
        return text + "</plist>";
    };
    // Exactly maximumDepth levels are accepted and one more is refused, so the limit counts levels
    // inclusively.
    EXPECT_TRUE(mirn::plist::parse(arrays(int(mirn::json::maximumDepth))));
    EXPECT_FALSE(mirn::plist::parse(arrays(int(mirn::json::maximumDepth) + 1)));
    EXPECT_FALSE(mirn::plist::parse(arrays(100000))) << "deep nesting is refused, not recursed";
    // Round trip: the integer 3 and the real 1.5 have to come back as the same kinds, and the
    // non-ASCII name unchanged.
    Json value = {{"name", "Brackel音频 Helper"}, {"flag", true}, {"n", 3}, {"list", {1.5, "x"}}};
    EXPECT_EQ(mirn::plist::parse(mirn::plist::serialize(value)), value);
}

// Only the JSON boolean true selects the desktop edition. The string "true", the number 1, false
// and a missing key all give false.
TEST(DesktopEditionFlag, OnlyABooleanTrueSelectsTheDesktopEdition) {
    const std::vector<std::pair<Json, bool>> cases = {
        {Json{{"MirnDesktopApp", true}}, true},
        {Json{{"MirnDesktopApp", false}}, false},
        {Json{{"MirnDesktopApp", "true"}}, false},
        {Json{{"MirnDesktopApp", 1}}, false},
        {Json::object(), false},
    };
    for (const auto& [info, expected] : cases)
        EXPECT_EQ(mirn::infoSelectsDesktopEdition(info), expected) << info.dump();
}

TEST(Bundle, IsFoundFromTheExecutableAndAnswersItsResources) {
    // mkdtemp overwrites the XXXXXX in place, so the pattern has to be a writable array and not a
    // literal.
    char pattern[] = "/tmp/mirn-bundle-test.XXXXXX";
    fs::path root = fs::path(::mkdtemp(pattern)) / "Brackel电台.app";
    fs::create_directories(root / "Contents/MacOS");
    fs::create_directories(root / "Contents/Resources/Client");
    std::ofstream(root / "Contents/Info.plist")
        << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>brackel.MirnRecords</string><key>MirnDesktopApp</key><true/></dict></plist>";
    std::ofstream(root / "Contents/Resources/Client/netease.html") << "<html></html>";

    // The executable does not need to exist. containing walks up from Contents/MacOS to the .app
    // directory.
    auto bundle = mirn::Bundle::containing(root / "Contents/MacOS/MirnAudioHelper");
    EXPECT_EQ(bundle.url(), root);
    EXPECT_EQ(bundle.identifier(), "brackel.MirnRecords");
    EXPECT_TRUE(mirn::infoSelectsDesktopEdition(bundle.info()));
    // resource takes a name, an extension and a subdirectory of Resources. It answers the path
    // only when the file exists, so the absent bridge.js gives nothing.
    EXPECT_EQ(bundle.resource("netease", "html", "Client"),
              root / "Contents/Resources/Client/netease.html");
    EXPECT_FALSE(bundle.resource("bridge", "js"));
    // The frameworks path is answered even though the directory was never created.
    EXPECT_EQ(bundle.privateFrameworksDirectory(), root / "Contents/Frameworks");

    // A path outside any .app still gives a Bundle object, but one that is not an application
    // bundle and has no identifier.
    auto loose = mirn::Bundle::containing("/usr/local/bin/MirnAudioHelper");
    EXPECT_FALSE(loose.isApplicationBundle());
    EXPECT_FALSE(loose.identifier());
    fs::remove_all(root.parent_path());
}

TEST(Bundle, TestProgramOutsideABundleIsTheHelperEdition) {
    // The test binary does not run from a bundle, so the desktop web edition is off.
    EXPECT_FALSE(mirn::DesktopWeb::enabled());
}
