// Makes an update release from a built desktop bundle: a copy carrying the release's version and
// a seal signed by the update key, the package ZIP, and the signed manifest the site serves.
//
//   mirn-release --bundle <Brackel电台.app> --key <private key PEM> --version <x.y.z> --output
//   <dir>
//
// Writes <dir>/brackel-radio-linux-x86_64.zip and <dir>/radio-updates.json.
#include "platform/Base64.h"
#include "platform/Json.h"
#include "platform/PropertyList.h"
#include "updates/UpdateBundle.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateManifest.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace mirn;

namespace {

// Every error the tool raises; main prints its text after "mirn-release: " and returns 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The key must be exactly updates::keyBits in size, the 3072 named in the message.
Key readPrivateKey(const fs::path& file) {
    std::unique_ptr<FILE, decltype(&std::fclose)> input(std::fopen(file.c_str(), "r"), std::fclose);
    if (!input)
        throw Failure("cannot read the private key " + file.string());
    Key key(PEM_read_PrivateKey(input.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key || EVP_PKEY_get_bits(key.get()) != updates::keyBits)
        throw Failure("the private key is not an RSA key of 3072 bits");
    return key;
}

std::vector<std::uint8_t> publicDer(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    // A negative length from i2d_PublicKey gives an empty vector instead of a read before `out`.
    int length = i2d_PublicKey(key, &out);
    std::vector<std::uint8_t> der(out, out + std::max(length, 0));
    OPENSSL_free(out);
    return der;
}

std::string sign(EVP_PKEY* key, const std::string& text) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    std::size_t length = 0;
    auto data = reinterpret_cast<const unsigned char*>(text.data());
    // The first EVP_DigestSign call only reports the largest signature size. The second writes the
    // signature and sets `length` to its real size, which the resize keeps.
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data, text.size()) != 1)
        throw Failure("cannot sign");
    std::vector<std::uint8_t> signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, data, text.size()) != 1)
        throw Failure("cannot sign");
    signature.resize(length);
    return base64::encode(signature);
}

// The release's copy of the bundle, with its version; the bundle must trust `key`.
fs::path stageBundle(const fs::path& bundle, const fs::path& staging, const std::string& version,
                     EVP_PKEY* key) {
    // The bundle's stored public key must match the given private key byte for byte. The check
    // runs before anything is copied, so a mismatched key leaves `staging` as it was.
    auto trusted = updates::readSmallFile(bundle / "Contents/Resources/update-public.der", 65536);
    auto ours = publicDer(key);
    if (std::string(ours.begin(), ours.end()) != trusted)
        throw Failure("the bundle trusts another update key than the one given");
    auto staged = staging / "Brackel电台.app";
    // Staging is emptied, so a copy from an earlier run cannot mix in. The old seal is dropped
    // because the version change below makes it stale, and seal() writes a new one.
    fs::remove_all(staging);
    fs::create_directories(staging);
    fs::copy(bundle, staged, fs::copy_options::recursive);
    fs::remove_all(staged / "Contents/_CodeSignature");
    auto plist = staged / "Contents/Info.plist";
    auto info = plist::parse(updates::readSmallFile(plist, 1 << 20));
    if (!info || !info->is_object())
        throw Failure("the bundle has no readable Info.plist");
    (*info)["CFBundleShortVersionString"] = version;
    (*info)["CFBundleVersion"] = version;
    std::ofstream(plist, std::ios::binary | std::ios::trunc) << plist::serialize(*info);
    return staged;
}

// `name` with its control bytes written as \xNN.
std::string escaped(const std::string& name) {
    std::string shown;
    for (unsigned char byte : name) {
        // Five bytes hold "\xNN" and its terminator. For example, a newline (0x0a) shows as \x0a.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        shown += byte < 0x20 || byte == 0x7f ? std::string(hex) : std::string(1, char(byte));
    }
    return shown;
}

// Names with control characters cannot be sealed or packed; say which one.
void refuseControlCharacters(const fs::path& bundle) {
    // Names are checked relative to the bundle, as they appear in the seal and the ZIP.
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        auto name = fs::relative(entry.path(), bundle).string();
        if (updates::hasControlCharacter(name))
            throw Failure("the bundle holds a name with a control character: " + escaped(name));
    }
}

// Called after stageBundle rewrites Info.plist, so the seal covers the new version.
void seal(const fs::path& bundle, EVP_PKEY* key) {
    refuseControlCharacters(bundle);
    auto files = updates::bundleFiles(bundle);
    fs::create_directories(bundle / "Contents/_CodeSignature");
    std::ofstream(bundle / updates::sealPath, std::ios::binary)
        << updates::sealDocument(files, sign(key, updates::sealText(files))).dump(1);
}

// Any status other than ARCHIVE_OK, warnings included, stops the release.
void check(archive* writer, int status) {
    if (status != ARCHIVE_OK)
        throw Failure(std::string("cannot write the package: ") + archive_error_string(writer));
}

void addEntry(archive* writer, const fs::path& file, const std::string& name) {
    // lstat describes a link itself rather than its target. Folders get a trailing '/', size 0 and
    // no data.
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0)
        throw Failure("cannot read " + file.string());
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    bool folder = S_ISDIR(status.st_mode);
    archive_entry_set_pathname_utf8(entry.get(), folder ? (name + "/").c_str() : name.c_str());
    archive_entry_set_filetype(entry.get(), folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), status.st_mode & 0777);
    archive_entry_set_size(entry.get(), folder ? 0 : status.st_size);
    archive_entry_set_mtime(entry.get(), status.st_mtime, 0);
    check(writer, archive_write_header(writer, entry.get()));
    if (folder)
        return;
    std::ifstream input(file, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    // The last read of a file that is not a multiple of 64 KiB fails but sets gcount above zero,
    // so those final bytes are still written. The loop ends when gcount is 0.
    while (input.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
           input.gcount() > 0)
        if (archive_write_data(writer, buffer.data(), static_cast<std::size_t>(input.gcount())) < 0)
            throw Failure(std::string("cannot write the package: ") + archive_error_string(writer));
}

// The ZIP of the staged bundle: its folder first, every entry under it with a UTF-8 name and
// its permissions.
void writePackage(const fs::path& staging, const fs::path& package) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   archive_write_free);
    check(writer.get(), archive_write_set_format_zip(writer.get()));
    check(writer.get(), archive_write_set_options(writer.get(), "zip:hdrcharset=UTF-8"));
    check(writer.get(), archive_write_open_filename(writer.get(), package.c_str()));
    auto top = staging / "Brackel电台.app";
    // The bundle folder goes first and everything else is sorted after it, so entry order does not
    // depend on directory iteration. Names are relative to `staging`, so each one starts with the
    // bundle folder.
    std::vector<fs::path> items{top};
    for (const auto& entry : fs::recursive_directory_iterator(top))
        items.push_back(entry.path());
    std::sort(items.begin() + 1, items.end());
    for (const auto& item : items)
        addEntry(writer.get(), item, fs::relative(item, staging).string());
    check(writer.get(), archive_write_close(writer.get()));
}

// Size and hash come from the finished ZIP. The entry is signed with the same signedText the app
// verifies, and it is filed under the platform key.
Json manifest(const fs::path& package, const std::string& version, EVP_PKEY* key) {
    auto size = fs::file_size(package);
    Json entry{{"version", version},
               {"url", updates::packagePath},
               {"bytes", size},
               {"sha256", updates::fileSha256(package)}};
    entry["signature"] = sign(key, updates::signedText(entry));
    return Json{{"platforms", {{updates::platformKey, entry}}}};
}

std::map<std::string, std::string> options(int argc, char** argv) {
    std::map<std::string, std::string> found;
    // Arguments are read in pairs from argv[1]: a last argument with no value is dropped, and a
    // repeated option keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2)
        found[argv[i]] = argv[i + 1];
    for (const char* required : {"--bundle", "--key", "--version", "--output"})
        if (!found.count(required))
            throw Failure(std::string("missing ") + required +
                          "\nusage: mirn-release --bundle <app> --key <private.pem> --version "
                          "<x.y.z> --output <dir>");
    return found;
}

} // namespace

int main(int argc, char** argv) {
    try {
        auto given = options(argc, argv);
        const auto& version = given["--version"];
        // newer() accepts only well-formed three-part versions, so this refuses anything else,
        // 0.0.0 included.
        if (!updates::newer(version, "0.0.0"))
            throw Failure("the version must be three numbers, as 1.2.3");
        auto key = readPrivateKey(given["--key"]);
        fs::path output = given["--output"];
        auto staging = output / ".staging";
        auto staged = stageBundle(given["--bundle"], staging, version, key.get());
        seal(staged, key.get());
        auto package = output / fs::path(updates::packagePath).filename();
        // The old package is removed before writing, so a failed write cannot leave the previous
        // ZIP looking like the new one.
        fs::remove(package);
        writePackage(staging, package);
        // The size is checked before the manifest is written, so an oversized package never gets a
        // manifest.
        if (fs::file_size(package) > static_cast<std::uintmax_t>(updates::largestPackage))
            throw Failure("the package is larger than an update may be");
        updates::writeJsonAtomically(output / "radio-updates.json",
                                     manifest(package, version, key.get()));
        // Staging is removed only on success; on a failure it stays under the output folder.
        fs::remove_all(staging);
        std::cout << package.string() << "\n" << (output / "radio-updates.json").string() << "\n";
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "mirn-release: " << failure.what() << "\n";
        return 1;
    }
}
