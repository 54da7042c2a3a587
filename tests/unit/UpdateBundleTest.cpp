// The checks of an unpacked bundle: identity and version, no links, and a seal signed by the
// update key that lists exactly its files.
#include "updates/UpdateBundle.h"

#include "unit/UpdateKeys.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateManifest.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

namespace fs = std::filesystem;

class UpdateBundleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key = newKey(3072).release();
        otherKey = newKey(3072).release();
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(key);
        EVP_PKEY_free(otherKey);
    }

    void SetUp() override {
        fs::remove_all(bundle);
        fs::create_directories(bundle / "Contents/MacOS");
        fs::create_directories(bundle / "Contents/_CodeSignature");
        info("brackel.MirnRecords", "2.0.1");
        std::ofstream(bundle / "Contents/MacOS/MirnAudioHelper") << "program";
    }
    void TearDown() override { fs::remove_all(bundle); }

    void info(const std::string& identifier, const std::string& version) {
        writeBundleInfo(bundle, identifier, version);
    }
    void seal(EVP_PKEY* signer) { sealBundle(bundle, signer); }
    std::string failure(const std::string& version = "2.0.1") {
        try {
            updates::validateBundle(bundle, version, publicDer(key));
            return "";
        } catch (const updates::UpdateError& error) {
            return error.what();
        }
    }

    inline static EVP_PKEY* key = nullptr;
    inline static EVP_PKEY* otherKey = nullptr;
    const fs::path bundle = fs::temp_directory_path() / "mirn-sealed" / "Brackel电台.app";
};

TEST_F(UpdateBundleTest, ASealedBundleOfTheRightVersionPasses) {
    seal(key);
    EXPECT_EQ(failure(), "");
    EXPECT_EQ(failure("2.0.0"), "更新包版本或应用身份不匹配");
    info("brackel.MirnAudioHelper", "2.0.1");
    EXPECT_EQ(failure(), "更新包版本或应用身份不匹配");
}

TEST_F(UpdateBundleTest, LinksChangesAndForeignSealsAreRefused) {
    seal(otherKey);
    EXPECT_EQ(failure(), "更新文件处理失败") << "signed by another key";
    seal(key);
    std::ofstream(bundle / "Contents/MacOS/MirnAudioHelper") << "changed";
    EXPECT_EQ(failure(), "更新文件处理失败") << "a changed file";
    seal(key);
    std::ofstream(bundle / "Contents/extra") << "unlisted";
    EXPECT_EQ(failure(), "更新文件处理失败") << "an unlisted file";
    fs::remove(bundle / "Contents/extra");
    fs::remove(bundle / "Contents/MacOS/MirnAudioHelper");
    EXPECT_EQ(failure(), "更新文件处理失败") << "a listed file gone";
    std::ofstream(bundle / "Contents/MacOS/MirnAudioHelper") << "changed";
    EXPECT_EQ(failure(), "") << "as sealed again";
    fs::create_symlink("/etc/passwd", bundle / "Contents/link");
    EXPECT_EQ(failure(), "更新包含不允许的链接");
    fs::remove(bundle / "Contents/link");
    fs::remove(bundle / updates::sealPath);
    EXPECT_EQ(failure(), "更新文件处理失败") << "no seal";
}

// A seal whose lines could be split anew: two signed files gone, and one file named so that its
// path and digest, written as lines, read as the lost files' lines. The framed text tells the two
// lists apart, and a name with a line break is refused on its own.
TEST_F(UpdateBundleTest, ASealReSplitAcrossALineBreakIsRefused) {
    std::ofstream(bundle / "Contents/MacOS/x") << "resource";
    seal(key);
    auto original = updates::bundleFiles(bundle);
    ASSERT_EQ(original.size(), 3u);
    const auto& [program, programDigest] = original[1];
    const auto& [resource, resourceDigest] = original[2];
    auto oddName = program + "\n" + resourceDigest + " " + resource;
    auto signature =
        json::string(
            json::parseBounded(updates::readSmallFile(bundle / updates::sealPath, 1 << 20)).value(),
            "signature")
            .value();
    fs::create_directories((bundle / oddName).parent_path());
    fs::rename(bundle / program, bundle / oddName);
    fs::remove(bundle / resource);
    updates::SealedFiles forged{original[0], {oddName, programDigest}};
    std::ofstream(bundle / updates::sealPath, std::ios::trunc)
        << updates::sealDocument(forged, signature).dump();

    EXPECT_NE(updates::sealText(forged), updates::sealText(original));
    EXPECT_EQ(failure(), "更新文件处理失败");
    EXPECT_THROW(updates::bundleFiles(bundle), updates::UpdateError) << "a name with a line break";
}

} // namespace
} // namespace mirn::testing
