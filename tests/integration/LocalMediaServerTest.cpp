// The server the page's audio element streams local files from, asked over real loopback HTTP.
#include "desktop/files/LocalMediaServer.h"

#include "support/RunLoop.h"

#include <atomic>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>

namespace mirn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using localfs::FileDescriptor;
using localfs::LocalMediaServer;

struct Answer {
    long status = 0;
    std::string body;
    std::string contentRange;
    std::string contentType;
    std::string contentLength;
};

// Libcurl's write callback, appending each body chunk to the string passed as write data;
// returning the full `size * count` tells curl every byte was taken, and a smaller return would
// abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// Libcurl calls this once per header line, the status line and the closing blank line included,
// and it keeps three headers by an exact, case-sensitive prefix match; a header sent in another
// case stays empty.
size_t header(char* data, size_t size, size_t count, void* into) {
    auto& answer = *static_cast<Answer*>(into);
    std::string line(data, size * count);
    auto take = [&](const char* name, std::string& field) {
        // `rfind(name, 0) == 0` is a prefix test, and the length cuts the trailing CR LF, so
        // "Content-Type: audio/flac\r\n" gives "audio/flac".
        if (line.rfind(name, 0) == 0)
            field = line.substr(std::strlen(name),
                                line.find_last_not_of("\r\n") + 1 - std::strlen(name));
    };
    take("Content-Range: ", answer.contentRange);
    take("Content-Type: ", answer.contentType);
    take("Content-Length: ", answer.contentLength);
    return size * count;
}

// One request from another thread while this one runs the server's main loop.
Answer ask(const std::string& url, const std::string& range = "", const char* method = "GET") {
    Answer answer;
    // Atomic because the client thread sets it while this thread reads it in the loop's predicate.
    std::atomic<bool> done = false;
    std::thread client([&] {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
        // A custom "HEAD" alone still leaves curl waiting for a body; NOBODY makes it stop after
        // the headers.
        curl_easy_setopt(curl, CURLOPT_NOBODY, std::string(method) == "HEAD" ? 1L : 0L);
        if (!range.empty())
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        // The status is read only after a finished transfer, so on a refused connection or the 10
        // s timeout it stays 0 and the assertions on it fail.
        if (curl_easy_perform(curl) == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        curl_easy_cleanup(curl);
        done = true;
        // Wakes the default main context so `runLoopUntil` checks `done` now rather than at its
        // next event.
        g_main_context_wakeup(nullptr);
    });
    // The server answers on this thread's main loop, so joining first would block the loop that
    // must serve the request; the 15 s limit outlasts curl's own 10 s timeout.
    runLoopUntil([&] { return done.load(); }, 15s);
    client.join();
    return answer;
}

class LocalMediaServerTest : public ::testing::Test {
protected:
    // A fixed folder, emptied in SetUp, so files left by an earlier run cannot change a result.
    fs::path folder = fs::temp_directory_path() / "mirn-media-server";
    LocalMediaServer server;

    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // A file of `size` bytes, each its offset modulo 251.
    std::string write(const char* name, std::size_t size) {
        // Since 251 is prime, a body shifted by any amount under 251 bytes no longer matches, so
        // misplaced ranges show.
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i % 251);
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return bytes;
    }

    std::string grant(const char* name) {
        // The server gets the open descriptor, not the path; `grant` then yields "" when the
        // server refuses it, which fails the URL check in the test.
        FileDescriptor file(open((folder / name).c_str(), O_RDONLY | O_CLOEXEC));
        auto url = server.grant(std::move(file), name);
        return url.value_or("");
    }
};

TEST_F(LocalMediaServerTest, ServesTheGrantedFileWholeOrByRangeAndNothingElse) {
    // Larger than one write of the response, so the body streams in parts.
    auto bytes = write("歌.flac", 3 * 1024 * 1024 + 17);
    auto url = grant("歌.flac");
    // Loopback address, any port, and a 36-character token of upper-case hex digits and hyphens.
    ASSERT_TRUE(std::regex_match(url, std::regex("http://127\\.0\\.0\\.1:\\d+/[0-9A-F-]{36}")))
        << url;
    auto size = std::to_string(bytes.size());

    auto whole = ask(url);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.contentType, "audio/flac");
    // Compared with `==` rather than EXPECT_EQ so a failure prints only the size, not megabytes of
    // bytes.
    EXPECT_TRUE(whole.body == bytes) << whole.body.size();

    struct Case {
        std::string range;
        long status;
        std::string contentRange;
        std::string body;
    };
    // For the suffix range "-32": the file is 3145745 bytes, so `tail` is 3145713 and the answer
    // should be "bytes 3145713-3145744/3145745".
    auto tail = bytes.size() - 32;
    for (const auto& [range, status, contentRange, body] : std::vector<Case>{
             {"10-19", 206, "bytes 10-19/" + size, bytes.substr(10, 10)},
             {"1048570-", 206, "bytes 1048570-" + std::to_string(bytes.size() - 1) + "/" + size,
              bytes.substr(1048570)},
             {"-32", 206,
              "bytes " + std::to_string(tail) + "-" + std::to_string(bytes.size() - 1) + "/" + size,
              bytes.substr(tail)},
             {size + "-", 416, "bytes */" + size, ""},
         }) {
        auto answer = ask(url, range);
        EXPECT_EQ(answer.status, status) << range;
        EXPECT_EQ(answer.contentRange, contentRange) << range;
        EXPECT_TRUE(answer.body == body) << range << ": " << answer.body.size() << " bytes";
    }

    auto head = ask(url, "", "HEAD");
    EXPECT_EQ(head.status, 200);
    // HEAD carries the full length in its headers though no body is read.
    EXPECT_EQ(head.contentLength, size);
    EXPECT_EQ(ask(url, "", "POST").status, 405);
    auto base = url.substr(0, url.rfind('/') + 1);
    // An unknown token, none, a path of the disk: not found; an encoded way out: refused.
    for (const auto& [path, status] : std::vector<std::pair<std::string, long>>{
             {"00000000-0000-4000-8000-000000000000", 404},
             {"", 404},
             {(folder / "歌.flac").string(), 404},
             {"..%2F..%2Fetc%2Fpasswd", 400},
         })
        EXPECT_EQ(ask(base + path).status, status) << path;
}

TEST_F(LocalMediaServerTest, KeepsTheNewestFewGrantsAndTheFileAsItWasOpened) {
    std::vector<std::string> urls;
    // Runs `kept + 1` times, one grant more than the server holds; file `i` has `100 + i` bytes,
    // so a body's size tells which file was served.
    for (std::size_t i = 0; i <= LocalMediaServer::kept; ++i) {
        auto name = std::to_string(i) + ".wav";
        write(name.c_str(), 100 + i);
        urls.push_back(grant(name.c_str()));
    }
    EXPECT_EQ(ask(urls.front()).status, 404) << "the oldest grant went";
    // The second grant, now the oldest kept, still serves its 101 bytes.
    EXPECT_EQ(ask(urls[1]).body.size(), 101u);

    // The name now leads elsewhere; the grant still plays the file it was given.
    auto last = std::to_string(LocalMediaServer::kept) + ".wav";
    // The name is taken away and reused for other content; the grant's answer keeps the size of
    // the descriptor opened at grant time, and a type from the ".wav" name it was granted under.
    fs::rename(folder / last, folder / "moved.wav");
    std::ofstream(folder / last) << "something else";
    auto answer = ask(urls.back());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), 100 + LocalMediaServer::kept);
    EXPECT_EQ(answer.contentType, "audio/wav");
}

} // namespace
} // namespace mirn::testing
