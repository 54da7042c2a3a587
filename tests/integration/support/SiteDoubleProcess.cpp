/*
 * Runs the site double as a child process and talks to it over HTTPS with libcurl. The constructor
 * makes a fresh temporary directory for the request record, then spawns the double with the
 * hermetic certificate, key and listen addresses for both built-in origins. It blocks until the
 * double prints "ready" on standard output. fetch sends any request to the standard origin and
 * parses the JSON reply, and control, script, requests, requestsTo, reset and pairedToken are
 * built on it. The destructor stops the child and deletes the directory.
 */
#include "support/SiteDoubleProcess.h"

#include "BuildSettings.h"
#include "platform/Url.h"
#include "support/ChildProcess.h"

#include <cstdlib>
#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the child inherits this process's hermetic environment.
extern char** environ;

namespace mirn::testing {

namespace {
// Throws when the variable is unset or empty.
std::string requireEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set: run inside hermetic-run");
    return value;
}

// Standard site on IPv4 loopback, IPv6 site on IPv6 loopback, as the hermetic hosts file maps them.
std::string listenAddress(const char* origin, const char* loopback) {
    auto url = Url::parse(origin);
    if (!url)
        throw std::runtime_error(std::string("bad built-in origin ") + origin);
    return std::string(loopback) + ":" + std::to_string(url->port.value_or(443));
}

// Output is accumulated across reads, so "ready" is found even when it arrives split. Each poll
// waits at most 10 seconds, and end of file or a read error means the child exited.
void waitForReadyLine(int fd) {
    std::string seen;
    char buffer[256];
    for (;;) {
        pollfd descriptor{fd, POLLIN, 0};
        if (::poll(&descriptor, 1, 10000) <= 0)
            throw std::runtime_error("site double did not start: " + seen);
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("site double exited: " + seen);
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("ready") != std::string::npos)
            return;
    }
}

// libcurl write callback; returning the full size tells libcurl every byte was taken.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}
} // namespace

SiteDoubleProcess::SiteDoubleProcess() {
    char pattern[] = "/tmp/mirn-site-double.XXXXXX";
    m_directory = ::mkdtemp(pattern);
    m_recordFile = m_directory / "requests.jsonl";
    std::vector<std::string> args = {
        MIRN_SITE_DOUBLE_PATH,
        "--cert",
        requireEnvironment("MIRN_SITE_CERT"),
        "--key",
        requireEnvironment("MIRN_SITE_KEY"),
        "--record",
        m_recordFile.string(),
        "--listen",
        listenAddress(build::standardSiteOrigin, "127.0.0.1"),
        "--listen",
        listenAddress(build::ipv6SiteOrigin, "[::1]"),
    };
    // These pointers point into `args`, which must outlive the spawn.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The child's standard output goes to the pipe's write end; the child closes its copy of the
    // read end.
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (failed != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the site double");
    }
    // On timeout or exit, the child is killed and reaped so no process is left holding the ports.
    try {
        waitForReadyLine(out[0]);
    } catch (...) {
        ::close(out[0]);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        throw;
    }
    ::close(out[0]);
}

SiteDoubleProcess::~SiteDoubleProcess() {
    if (m_pid > 0)
        stopChild(m_pid, std::chrono::seconds(10));
    // The error code keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

Json SiteDoubleProcess::control(const std::string& method, const std::string& command,
                                const std::string& body) {
    // For example, control("POST", "reset") posts to "/__double/reset" on the standard origin.
    return fetch(method, "/__double/" + command, body, {});
}

Json SiteDoubleProcess::fetch(const std::string& method, const std::string& path,
                              const std::string& body, const std::vector<std::string>& headers) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    std::string url = std::string(build::standardSiteOrigin) + path;
    std::string answer;
    // Bodies are JSON (a form body would be limited to 8 KiB by the double's server library).
    curl_slist* headerList = curl_slist_append(nullptr, "Content-Type: application/json");
    for (const auto& header : headers)
        headerList = curl_slist_append(headerList, header.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> ownedHeaders(headerList,
                                                                             curl_slist_free_all);
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 10L);
    if (method == "POST") {
        // The size is set before COPYPOSTFIELDS so libcurl copies exactly that many bytes. Methods
        // other than GET and POST are sent without a body.
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(easy.get(), CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else if (method != "GET") {
        curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    CURLcode code = curl_easy_perform(easy.get());
    // Only transport failures throw; an HTTP error status still returns its body.
    if (code != CURLE_OK)
        throw std::runtime_error(std::string("site double request failed: ") +
                                 curl_easy_strerror(code));
    // Parsing does not throw; a body that is not JSON yields a discarded value.
    return Json::parse(answer, nullptr, false);
}

std::string SiteDoubleProcess::pairedToken() {
    // Registers as the helper would, then has the double claim the returned code as an account
    // would, which makes the token paired.
    auto registration = fetch("POST", "/api/drive/native/register", "{}", {"X-Mirn-Helper: 1"});
    control("POST", "native/claim", Json{{"code", registration["code"]}}.dump());
    return registration["token"].get<std::string>();
}

void SiteDoubleProcess::script(const Json& answer) {
    control("POST", "script", answer.dump());
}

Json SiteDoubleProcess::requests() {
    return control("GET", "requests", "");
}

// rfind with position 0 is a prefix test: "/api" matches "/api/drive/x" but not "/x/api".
Json SiteDoubleProcess::requestsTo(const std::string& prefix) {
    Json matching = Json::array();
    for (auto& request : requests())
        if (request["path"].get<std::string>().rfind(prefix, 0) == 0)
            matching.push_back(request);
    return matching;
}

void SiteDoubleProcess::reset() {
    control("POST", "reset", "");
}

} // namespace mirn::testing
