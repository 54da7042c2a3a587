// "--self-test-updates" from the built desktop bundle with a release made by the release tool,
// and with its manifest, its package or its seal tampered with.
#include "platform/Json.h"
#include "unit/UpdateKeys.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateManifest.h"

#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace mirn::testing {
namespace {

namespace fs = std::filesystem;

// All the test's files sit under this one temporary folder, which each test removes before it
// starts and again when it ends.
const fs::path root = fs::temp_directory_path() / "mirn-update-self-test";
// makeRelease is given root / "release" as its destination, so the package and manifest it writes
// land at these two paths.
const fs::path package = root / "release/brackel-radio-linux-x86_64.zip";
const fs::path manifest = root / "release/radio-updates.json";
// The exact standard output of a fully successful self-test; each test compares the whole output,
// so one extra or missing character fails it.
const std::string passLine =
    "PASS native update signature/tamper rejection/UTF-8 ZIP/extraction/executable "
    "permissions/bundle codesign/isolated replacement and rollback; no running app replaced\n";

// Runs the bundle's helper on an archive and a manifest file, drops its standard error, and
// answers its standard output with its exit status, or -1 when popen failed or the helper did not
// exit normally.
std::pair<std::string, int> selfTest(const fs::path& archive, const fs::path& entries) {
    auto command = std::string("'") + MIRN_BUNDLES_DIR +
                   "/Brackel电台.app/Contents/MacOS/MirnAudioHelper' --self-test-updates '" +
                   archive.string() + "' '" + entries.string() + "' 2>/dev/null";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 512> buffer{};
    // fgets reads at most 511 characters per call, so a longer line comes in pieces that join
    // unchanged.
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe))
        output += buffer.data();
    int status = pipe ? ::pclose(pipe) : -1;
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Reads the released manifest, up to 65536 bytes, and dereferences the parse, so the file must
// parse.
Json releasedManifest() {
    return *json::parseBounded(updates::readSmallFile(manifest, 65536));
}

// A manifest for `archive` signed by the development key, as the release tool writes it.
void signManifestFor(const fs::path& archive, const fs::path& written) {
    // The private key lies beside the file MIRN_UPDATE_KEY_FILE names.
    auto key = readKey(fs::path(MIRN_UPDATE_KEY_FILE).parent_path() / "update-private.pem");
    // Size and hash are taken from `archive` itself, so the manifest matches a rewritten package
    // exactly and any failure comes from what is inside it.
    Json entry{{"version", "9.0.0"},
               {"url", updates::packagePath},
               {"bytes", fs::file_size(archive)},
               {"sha256", updates::fileSha256(archive)}};
    // The signature covers the entry's text before the signature field is added to it.
    entry["signature"] = sign(key.get(), updates::signedText(entry));
    // The entry goes under platforms → platformKey, the same path the tampering test edits.
    updates::writeJsonAtomically(written, Json{{"platforms", {{updates::platformKey, entry}}}});
}

// The package again with the entry `name`'s contents passed through `change`.
void rewritePackage(const fs::path& written, const std::string& name,
                    const std::function<std::string(std::string)>& change) {
    // The entries' names are UTF-8: libarchive converts them in this thread's locale.
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    // uselocale changes only this thread's locale; `previous` is put back once the copy is
    // written.
    locale_t previous = uselocale(utf8);
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                  archive_read_free);
    archive_read_support_format_zip(reader.get());
    // Always reads the released package, not `written`, so each rewrite starts from the untouched
    // release.
    ASSERT_EQ(archive_read_open_filename(reader.get(), package.c_str(), 1 << 16), ARCHIVE_OK);
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   archive_write_free);
    archive_write_set_format_zip(writer.get());
    // Entry names are written with a UTF-8 header charset, which keeps the bundle's Chinese name
    // intact.
    archive_write_set_options(writer.get(), "zip:hdrcharset=UTF-8");
    ASSERT_EQ(archive_write_open_filename(writer.get(), written.c_str()), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    // Copies the entries in order until the end of the archive or the first header that fails to
    // read.
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        std::string data;
        std::array<char, 65536> buffer{};
        la_ssize_t got = 0;
        while ((got = archive_read_data(reader.get(), buffer.data(), buffer.size())) > 0)
            data.append(buffer.data(), static_cast<std::size_t>(got));
        // Only an entry whose UTF-8 path equals `name` exactly is changed; when none matches,
        // every entry's contents are copied as they are.
        if (archive_entry_pathname_utf8(entry) == name)
            data = change(data);
        // The header takes the new size before it is written: appending "\n" makes an entry one
        // byte longer than the size it was read with.
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        ASSERT_EQ(archive_write_header(writer.get(), entry), ARCHIVE_OK);
        archive_write_data(writer.get(), data.data(), data.size());
    }
    // Closing finishes writing the archive before the thread's locale is restored.
    archive_write_close(writer.get());
    uselocale(previous);
    freelocale(utf8);
}

// The untouched release passes with status 0; then the manifest, the package and the seal are each
// tampered with in turn, and each must fail with status 1 and its own message.
TEST(UpdateSelfTestTest, AReleasePassesAndEveryTamperingFails) {
    fs::remove_all(root);
    ASSERT_TRUE(
        makeRelease(fs::path(MIRN_BUNDLES_DIR) / "Brackel电台.app", "9.0.0", root / "release"));
    EXPECT_EQ(selfTest(package, manifest), std::make_pair(passLine, 0));

    auto changed = releasedManifest();
    // Only the version changes after signing, so the signature no longer matches the signed text.
    changed["platforms"][updates::platformKey]["version"] = "9.0.1";
    updates::writeJsonAtomically(root / "version.json", changed);
    EXPECT_EQ(selfTest(package, root / "version.json"),
              std::make_pair(std::string("FAIL update package: 更新签名校验失败\n"), 1));

    // One appended newline changes the package's size and hash, so the released manifest no longer
    // describes it.
    rewritePackage(root / "program.zip", "Brackel电台.app/Contents/Info.plist",
                   [](std::string text) { return text + "\n"; });
    EXPECT_EQ(selfTest(root / "program.zip", manifest),
              std::make_pair(std::string("FAIL update package: 更新文件校验失败\n"), 1))
        << "a package other than the signed one";
    // A fresh signed manifest gets the altered package past the manifest checks, so the failure
    // must come from Info.plist not matching the hash recorded in the seal.
    signManifestFor(root / "program.zip", root / "program.json");
    EXPECT_EQ(selfTest(root / "program.zip", root / "program.json"),
              std::make_pair(std::string("FAIL update package: 更新文件处理失败\n"), 1))
        << "a signed manifest, but a file that does not match the seal";

    // Info.plist stays as released while the seal's recorded hash for it becomes 64 'a's, the
    // length of a hex SHA-256.
    rewritePackage(root / "seal.zip", "Brackel电台.app/Contents/_CodeSignature/CodeResources",
                   [](std::string text) {
                       // CodeResources is parsed as JSON here and the result is dereferenced, so
                       // it must parse.
                       auto seal = *json::parseBounded(text);
                       seal["files"]["Contents/Info.plist"] = std::string(64, 'a');
                       return seal.dump();
                   });
    signManifestFor(root / "seal.zip", root / "seal.json");
    EXPECT_EQ(selfTest(root / "seal.zip", root / "seal.json"),
              std::make_pair(std::string("FAIL update package: 更新文件处理失败\n"), 1))
        << "a seal changed after signing";
    fs::remove_all(root);
}

// A file name holding a newline must make the release tool refuse the bundle before it packs
// anything.
TEST(UpdateSelfTestTest, TheReleaseToolRefusesANameWithAControlCharacter) {
    fs::remove_all(root);
    // The bundle is copied first so the odd file never enters the built bundle.
    auto copy = root / "bundle/Brackel电台.app";
    fs::create_directories(copy.parent_path());
    fs::copy(fs::path(MIRN_BUNDLES_DIR) / "Brackel电台.app", copy, fs::copy_options::recursive);
    // The file is named "a", a newline, "b".
    std::ofstream(copy / "Contents/Resources/a\nb") << "odd";
    EXPECT_FALSE(makeRelease(copy, "9.0.0", root / "release"));
    EXPECT_FALSE(fs::exists(package)) << "nothing packed";
    fs::remove_all(root);
}

} // namespace
} // namespace mirn::testing
