/*
 * Runs HTTP transfers for the session on libcurl's multi interface, with one worker thread doing
 * all socket work while redirect choices, file decisions, progress and completions run on the main
 * queue. Other threads hand work to the worker through mutex-guarded command lists (add, release,
 * resume) followed by curl_multi_wakeup. Each pass of the worker drains those lists, performs
 * transfers, finishes completed handles and fails those past their deadlines. A task is completed
 * once, by whichever path wins claim(). A followed redirect ends the transfer and, once accepted
 * on the main thread, re-adds the same task with the new request, reusing its easy handle and
 * download file.
 */
#include "platform/curl/HttpSessionCurl.h"

#include "platform/UserDirectories.h"
#include "platform/curl/TrustStoreCurl.h"

#include <atomic>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace mirn {

namespace {

// unique_ptr deleters, so handles, header lists and files are freed whenever a task resets or
// drops them.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// call_once makes the process-wide curl initialisation run a single time, even when sessions are
// created on several threads.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Maps curl result codes to httperror codes; any code not listed becomes unknown.
int errorCodeFor(CURLcode code) {
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return httperror::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return httperror::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return httperror::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return httperror::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return httperror::timedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
        return httperror::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return httperror::secureConnectionFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return httperror::networkConnectionLost;
    case CURLE_WRITE_ERROR:
        return httperror::cannotCreateFile;
    default:
        return httperror::unknown;
    }
}

HttpError errorFor(int code) {
    return HttpError{code, describeHttpError(code)};
}

// These statuses are followed only when curl also reports a Location target for them.
bool isFollowableRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request a redirect leads to: 303 always, and 301/302 after a POST, continue as a GET.
HttpRequest redirectedRequest(const HttpRequest& previous, int status, std::string location) {
    HttpRequest next = previous;
    next.url = std::move(location);
    // 303 turns anything but HEAD into GET; 301 and 302 turn only POST into GET; 307 and 308 keep
    // method and body. For example, a PUT answered 302 stays a PUT with its body.
    bool becomesGet = status == 303 ? previous.method != "HEAD"
                                    : (status == 301 || status == 302) && previous.method == "POST";
    if (becomesGet) {
        next.method = "GET";
        next.body.reset();
        // The body is dropped, so the headers describing it go too; all other headers carry over
        // to the next hop.
        next.removeHeader("Content-Type");
        next.removeHeader("Content-Length");
    }
    return next;
}

} // namespace

class CurlWorker;

// One task across all its redirects. The request and the transfer buffers are handed between
// the main thread (redirect decisions) and the worker thread (transfers) through the main queue
// and the worker's command list, never touched by both at once.
class CurlTask final : public HttpTask, public std::enable_shared_from_this<CurlTask> {
public:
    CurlTask(std::uint64_t id, bool download, HttpRequest request, HttpResponseDecision decision,
             HttpProgress progress, HttpCompletion completion, std::weak_ptr<CurlWorker> worker,
             Uptime started)
        : id(id), download(download), decision(std::move(decision)), progress(std::move(progress)),
          completion(std::move(completion)), worker(std::move(worker)), started(started),
          request(std::move(request)) {}

    void cancel() override;
    std::uint64_t identifier() const override { return id; }

    // The first caller wins the right to complete the task.
    bool claim() { return !finished.exchange(true); }

    // Taken from the worker's counter, so identifiers start at 1 and rise with each task.
    const std::uint64_t id;
    // A temporary file for the body (download tasks).
    const bool download;
    // File tasks: asked where the body goes once the final response is known.
    const HttpResponseDecision decision;
    // Called with (written, expected); expected is -1 when the length is unknown.
    const HttpProgress progress;
    // Called once, on the main thread; what it captured is released there too, so a completion
    // may hold the last reference to its own session.
    HttpCompletion completion;
    // Weak, so a task that outlives its session only stops: onData fails the next write and
    // cancel() does nothing.
    const std::weak_ptr<CurlWorker> worker;
    // Start of the whole task across redirects; the resource timeout counts from here.
    const Uptime started;

    // Set by the first claim(); after that, callbacks and queued commands leave the task alone.
    std::atomic<bool> finished{false};
    // Set by cancel() even when it loses the claim, which silences progress calls that are already
    // queued.
    std::atomic<bool> cancelRequested{false};

    // Replaced on the main thread when a redirect is accepted, and read by the worker in
    // configure() and deadlineOf().
    HttpRequest request;

    // Worker thread while a transfer runs.
    std::unique_ptr<CURL, EasyDeleter> easy;
    // Must live as long as the handle, which points at it through CURLOPT_HTTPHEADER.
    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    // Headers of the latest response only; a new status line clears them.
    std::vector<HttpHeader> responseHeaders;
    std::string body;
    std::unique_ptr<std::FILE, FileCloser> file;
    std::filesystem::path filePath;
    // Set once the path has gone into a result, so release() no longer deletes the file; deliver()
    // removes it after the completion instead.
    bool fileHandedOver = false;
    // Set by onData when maximumBodyBytes would be passed, so the failed write is reported as
    // responseTooLarge and not as curl's write error.
    bool tooLarge = false;
    // Bytes written to the file in this hop; startTransfer resets it for each redirect.
    std::int64_t written = 0;
    // Time of the last header or body data; the idle timeout counts from here.
    Uptime lastActivity;
    Uptime lastProgress;
    // File tasks: the decision was asked and the transfer waits for it; then the file it named.
    bool awaitingDecision = false;
    bool decided = false;
    std::filesystem::path decidedPath;
    // curl writes its detailed message here, and failTransfer appends it to the error text.
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// Owns the multi handle, the worker thread and the command lists; the thread holds a shared
// reference, so the worker lives until run() returns.
class CurlWorker : public std::enable_shared_from_this<CurlWorker> {
public:
    CurlWorker(MainQueue& mainQueue, HttpSessionConfiguration configuration, Clock& clock)
        : mainQueue(mainQueue), configuration(std::move(configuration)), clock(clock) {
        initialiseCurlOnce();
        m_multi = curl_multi_init();
    }

    ~CurlWorker() { curl_multi_cleanup(m_multi); }

    void start() {
        // shared_from_this needs the worker to be owned by a shared_ptr already, so start() runs
        // only after construction.
        m_thread = std::thread([self = shared_from_this()] { self->run(); });
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        // Interrupts a curl_multi_poll in progress, so the thread sees m_stopping at once.
        curl_multi_wakeup(m_multi);
        if (m_thread.joinable())
            m_thread.join();
    }

    std::shared_ptr<CurlTask> createTask(bool download, HttpRequest request,
                                         HttpResponseDecision decision, HttpProgress progress,
                                         HttpCompletion completion) {
        auto task = std::make_shared<CurlTask>(
            ++m_lastIdentifier, download, std::move(request), std::move(decision),
            std::move(progress), std::move(completion), weak_from_this(), clock.uptime());
        {
            std::lock_guard lock(m_mutex);
            // Expired entries are pruned on each creation, so the list does not grow with finished
            // tasks.
            std::erase_if(m_tasks, [](const auto& weak) { return weak.expired(); });
            m_tasks.push_back(task);
        }
        // The transfer starts on the worker's next pass through applyCommands.
        enqueue(task, true);
        return task;
    }

    // add queues a transfer start; otherwise the task's handle and files are queued for release.
    // The order inside applyCommands, not the order of calls, decides which one runs first.
    void enqueue(std::shared_ptr<CurlTask> task, bool add) {
        {
            std::lock_guard lock(m_mutex);
            (add ? m_toAdd : m_toRelease).push_back(std::move(task));
        }
        curl_multi_wakeup(m_multi);
    }

    // A file task's decision, from the main thread: where its body goes.
    void resume(std::shared_ptr<CurlTask> task, std::filesystem::path file) {
        {
            std::lock_guard lock(m_mutex);
            m_toResume.emplace_back(std::move(task), std::move(file));
        }
        curl_multi_wakeup(m_multi);
    }

    // Tasks are gathered under the lock and cancelled outside it, because cancel() enqueues and
    // takes the same mutex.
    void cancelAll() {
        std::vector<std::shared_ptr<CurlTask>> tasks;
        {
            std::lock_guard lock(m_mutex);
            for (auto& weak : m_tasks)
                if (auto task = weak.lock())
                    tasks.push_back(std::move(task));
        }
        for (auto& task : tasks)
            task->cancel();
    }

    // Runs the completion on the main queue; a download's temporary file is removed once it
    // returns.
    void deliver(const std::shared_ptr<CurlTask>& task, HttpResult result) {
        mainQueue.post([task, result = std::move(result)]() mutable {
            // Read before the completion moves the result away.
            auto file = task->download ? result.file : std::filesystem::path();
            // exchange empties completion first, so it cannot run twice and its captures are
            // destroyed here on the main thread.
            std::exchange(task->completion, {})(std::move(result));
            if (!file.empty()) {
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
            }
        });
    }

    MainQueue& mainQueue;
    const HttpSessionConfiguration configuration;
    // Built once per worker from the environment and applied to each handle in configure().
    const TrustStore trust = TrustStore::fromEnvironment();
    Clock& clock;

private:
    void run();
    void applyCommands(bool& stopping);
    bool startTransfer(const std::shared_ptr<CurlTask>& task);
    void configure(CurlTask& task);
    void finishTransfer(CURL* easy, CURLcode code);
    void askAboutRedirect(const std::shared_ptr<CurlTask>& task, HttpResponse response,
                          std::string location);
    void askForFile(const std::shared_ptr<CurlTask>& task, HttpResponse response, bool finished);
    void applyDecision(const std::shared_ptr<CurlTask>& task, const std::filesystem::path& file);
    std::size_t writeToFile(CurlTask& task, const char* data, std::size_t length);
    void postProgress(CurlTask& task);
    void failTransfer(const std::shared_ptr<CurlTask>& task, int code);
    void release(const std::shared_ptr<CurlTask>& task);
    void checkDeadlines();
    Uptime deadlineOf(const CurlTask& task) const;
    int millisecondsToNextDeadline() const;
    HttpResponse responseOf(CurlTask& task);

    static std::size_t onData(char* data, std::size_t size, std::size_t count, void* context);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context);

    CURLM* m_multi = nullptr;
    std::thread m_thread;
    std::atomic<std::uint64_t> m_lastIdentifier{0};

    std::mutex m_mutex;
    bool m_stopping = false;
    // Command lists that any thread fills and the worker swaps out under m_mutex.
    std::vector<std::shared_ptr<CurlTask>> m_toAdd;
    std::vector<std::shared_ptr<CurlTask>> m_toRelease;
    std::vector<std::pair<std::shared_ptr<CurlTask>, std::filesystem::path>> m_toResume;
    // Every created task, held weakly, for cancelAll().
    std::vector<std::weak_ptr<CurlTask>> m_tasks;

    // Worker thread only.
    std::map<CURL*, std::shared_ptr<CurlTask>> m_active;
};

// The decided file, for writing from its start with nothing in it. A file that is already empty
// (the usual fresh partial file) is not truncated: ext4 writes back a file truncated to nothing
// as soon as it is closed, which would hold the close, and the transfer's end, for the writeback
// of the whole body.
std::FILE* openEmptied(const std::filesystem::path& file) {
    // O_CREAT without O_TRUNC, so an existing file is emptied below only when it has content.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat facts {};
    std::FILE* stream = nullptr;
    // A failed fstat or truncate leaves stream null.
    if (::fstat(fd, &facts) == 0 && (facts.st_size == 0 || ::ftruncate(fd, 0) == 0))
        stream = ::fdopen(fd, "wb");
    // On success the stream owns fd, so the descriptor is closed here only on failure.
    if (!stream)
        ::close(fd);
    return stream;
}

// The result of a transfer that ended with `response`; a download's file passes to the result.
HttpResult finishedResult(CurlTask& task, HttpResponse response) {
    // The in-memory body moves into the result; the claim() before each call keeps this to one
    // call per task.
    HttpResult result{.response = std::move(response), .body = std::move(task.body)};
    if (task.download) {
        task.file.reset();
        // The temporary file now belongs to the result, so release() keeps it and deliver()
        // removes it after the completion.
        task.fileHandedOver = true;
        result.file = task.filePath;
    } else if (task.decided) {
        // Closed so its data is flushed before the path reaches the completion.
        task.file.reset();
        result.file = task.decidedPath;
    }
    return result;
}

void CurlTask::cancel() {
    // Set before the claim, so queued progress stops even when another path has already won it.
    cancelRequested = true;
    auto owner = worker.lock();
    if (!owner || !claim())
        return;
    auto self = shared_from_this();
    // The cancelled error is posted first, then the worker is asked to release the handle; a
    // transfer in flight finds finished set and aborts at its next write.
    owner->deliver(self, HttpResult{.error = errorFor(httperror::cancelled)});
    owner->enqueue(self, false);
}

// Each pass applies commands, lets curl do socket work, finishes completed handles, then fails
// stale ones before sleeping.
void CurlWorker::run() {
    bool stopping = false;
    while (!stopping) {
        applyCommands(stopping);
        if (stopping)
            break;
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued))
            if (message->msg == CURLMSG_DONE)
                finishTransfer(message->easy_handle, message->data.result);
        checkDeadlines();
        // Sleeps until socket activity, a wake-up from another thread, curl's own timers or the
        // nearest deadline; an idle session sleeps until it is given work.
        curl_multi_poll(m_multi, nullptr, 0, millisecondsToNextDeadline(), nullptr);
    }
    // A copy: release() erases the map's entry, which may hold the last reference.
    while (!m_active.empty()) {
        auto task = m_active.begin()->second;
        release(task);
    }
}

// Releases run before resumes and adds, so a task released in this batch has no handle left when
// its resume is looked at, and applyDecision skips it.
void CurlWorker::applyCommands(bool& stopping) {
    std::vector<std::shared_ptr<CurlTask>> toAdd, toRelease;
    std::vector<std::pair<std::shared_ptr<CurlTask>, std::filesystem::path>> toResume;
    {
        std::lock_guard lock(m_mutex);
        stopping = m_stopping;
        toAdd.swap(m_toAdd);
        toRelease.swap(m_toRelease);
        toResume.swap(m_toResume);
    }
    for (auto& task : toRelease)
        release(task);
    for (auto& [task, file] : toResume)
        applyDecision(task, file);
    for (auto& task : toAdd)
        if (!task->finished && !startTransfer(task))
            failTransfer(task, httperror::cannotCreateFile);
}

// A redirect hop reuses the handle after curl_easy_reset, which clears every option, so
// configure() sets them all again.
bool CurlWorker::startTransfer(const std::shared_ptr<CurlTask>& task) {
    if (!task->easy)
        task->easy.reset(curl_easy_init());
    else
        curl_easy_reset(task->easy.get());
    task->responseHeaders.clear();
    task->body.clear();
    task->written = 0;
    task->lastActivity = clock.uptime();
    task->awaitingDecision = false;
    if (task->download) {
        if (task->filePath.empty()) {
            // The first hop creates the temporary file with mkstemp; later hops empty and rewind
            // the same file, so an earlier hop's body does not stay in it.
            std::string pattern = (userdirs::temporary() / "mirn-download-XXXXXX").string();
            int fd = ::mkstemp(pattern.data());
            if (fd < 0)
                return false;
            task->filePath = pattern;
            task->file.reset(::fdopen(fd, "w+b"));
        } else if (task->file) {
            // Buffered bytes are flushed before the truncate, so they cannot be written out after
            // it.
            std::fflush(task->file.get());
            if (::ftruncate(::fileno(task->file.get()), 0) != 0)
                return false;
            std::rewind(task->file.get());
        }
        if (!task->file)
            return false;
    }
    configure(*task);
    // m_active keeps the task alive while curl owns its handle; finishTransfer and release look
    // tasks up here by handle.
    m_active[task->easy.get()] = task;
    curl_multi_add_handle(m_multi, task->easy.get());
    return true;
}

void CurlWorker::configure(CurlTask& task) {
    CURL* easy = task.easy.get();
    trust.apply(easy);
    const HttpRequest& request = task.request;
    auto idle = configuration.requestTimeout;
    // A per-request timeout can only shorten the session's; the result is both the idle limit and
    // the connect limit.
    if (request.timeout && *request.timeout < idle)
        idle = *request.timeout;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &task);
    // Keeps curl from using signals for its timeouts on this worker thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // curl does not follow redirects itself; finishTransfer hands each one to the main thread for
    // a decision.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // The empty string offers every encoding curl supports and has curl decode the body.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "MirnAudioHelper (Linux)");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, task.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(1.0, idle.count() * 1000)));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlWorker::onData);
    // The callbacks reach the task through this raw pointer; m_active keeps the task alive while
    // the handle is in the multi.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &task);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlWorker::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &task);
    if (task.decision)
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (request.proxy)
        curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy->c_str());
    if (request.method == "HEAD")
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        // The size is set first, so a body containing zero bytes is copied whole; the copy means
        // later changes to the request do not affect this transfer.
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
        // A POST without a body still sends an empty body with Content-Length 0.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, "");
    }
    // An empty Expect header stops curl from sending Expect: 100-continue and waiting before the
    // body.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const auto& header : request.headers)
        list = curl_slist_append(list, (header.name + ": " + header.value).c_str());
    // The list has to outlive the transfer, so the task owns it until release() or the next
    // configure().
    task.headerList.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
}

// Any return other than length fails the transfer with a write error; finishTransfer turns that
// into responseTooLarge when tooLarge is set.
std::size_t CurlWorker::onData(char* data, std::size_t size, std::size_t count, void* context) {
    auto& task = *static_cast<CurlTask*>(context);
    auto owner = task.worker.lock();
    std::size_t length = size * count;
    // A claimed task, or one whose session is gone, aborts its transfer at the next block.
    if (!owner || task.finished)
        return CURL_WRITEFUNC_ERROR;
    task.lastActivity = owner->clock.uptime();
    // File tasks write through writeToFile, which can pause the transfer.
    if (task.decision)
        return owner->writeToFile(task, data, length);
    if (!task.download) {
        std::size_t limit = task.request.maximumBodyBytes;
        // A limit of 0 means no limit; with limit 1000 and 900 bytes held, a 200-byte block is
        // rejected.
        if (limit != 0 && task.body.size() + length > limit) {
            task.tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        task.body.append(data, length);
        return length;
    }
    std::size_t limit = task.request.maximumBodyBytes;
    if (limit != 0 && static_cast<std::size_t>(task.written) + length > limit) {
        task.tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (std::fwrite(data, 1, length, task.file.get()) != length)
        return CURL_WRITEFUNC_ERROR;
    task.written += static_cast<std::int64_t>(length);
    // Downloads post progress on every block, without the 100 ms throttle of file tasks.
    owner->postProgress(task);
    return length;
}

void CurlWorker::postProgress(CurlTask& task) {
    if (!task.progress)
        return;
    // Stays -1 when curl does not know the length.
    curl_off_t expected = -1;
    curl_easy_getinfo(task.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    // Weak, so a queued progress call does not keep the task alive.
    std::weak_ptr<CurlTask> weak = task.shared_from_this();
    mainQueue.post([weak, written = task.written, expected = std::int64_t(expected)] {
        auto strong = weak.lock();
        // Progress queued before the completion still runs; after cancel() nothing does.
        if (strong && !strong->cancelRequested)
            strong->progress(written, expected);
    });
}

// A file task's body: nothing is written before the decision; a redirect's body goes nowhere.
std::size_t CurlWorker::writeToFile(CurlTask& task, const char* data, std::size_t length) {
    if (!task.decided) {
        long status = 0;
        curl_easy_getinfo(task.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(task.easy.get(), CURLINFO_REDIRECT_URL, &location);
        // A redirect's body is reported as written and dropped; finishTransfer handles the
        // redirect.
        if (isFollowableRedirect(static_cast<int>(status)) && location)
            return length;
        // The decision is asked only once; each block before the answer pauses again.
        if (!task.awaitingDecision)
            askForFile(task.shared_from_this(), responseOf(task), false);
        // Pausing keeps the block: curl hands it over again once applyDecision resumes the
        // transfer.
        return CURL_WRITEFUNC_PAUSE;
    }
    if (std::fwrite(data, 1, length, task.file.get()) != length)
        return CURL_WRITEFUNC_ERROR;
    task.written += static_cast<std::int64_t>(length);
    auto now = clock.uptime();
    // Progress is posted at most once per 100 ms.
    if (now - task.lastProgress >= std::chrono::milliseconds(100)) {
        task.lastProgress = now;
        postProgress(task);
    }
    return length;
}

// Puts the response to the task's decision on the main queue. A `finished` transfer (a body
// too short to have reached the file) completes there once the file is made.
void CurlWorker::askForFile(const std::shared_ptr<CurlTask>& task, HttpResponse response,
                            bool finished) {
    // Set on the worker before posting, so later blocks pause without asking again and deadlineOf
    // uses only the whole-task deadline.
    task->awaitingDecision = true;
    mainQueue.post([self = shared_from_this(), task, response = std::move(response), finished] {
        // A task cancelled, timed out or completed before the main queue got here is not asked.
        if (task->finished)
            return;
        // Only the reply's first call counts; later calls return at once.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        task->decision(response, [self, task, response, finished,
                                  answered](std::optional<std::filesystem::path> file) {
            if (answered->exchange(true))
                return;
            if (!file) {
                // No file: the task completes as cancelled.
                task->cancel();
            } else if (!finished) {
                // The transfer is still paused: the worker opens the file and carries on.
                self->resume(task, std::move(*file));
            } else if (task->claim()) {
                std::unique_ptr<std::FILE, FileCloser> made(openEmptied(*file));
                HttpResult result{.response = response};
                if (made)
                    result.file = *file;
                else
                    result.error = errorFor(httperror::cannotCreateFile);
                // Closed before the completion, so the file exists and is closed when the
                // completion sees it.
                made.reset();
                std::exchange(task->completion, {})(std::move(result));
            }
        });
    });
}

// Worker thread: the decision named the file; the paused transfer writes on.
void CurlWorker::applyDecision(const std::shared_ptr<CurlTask>& task,
                               const std::filesystem::path& file) {
    // A task that was claimed, released or removed from the multi while the decision was pending
    // is skipped.
    if (task->finished || !task->easy || !m_active.contains(task->easy.get()))
        return;
    task->file.reset(openEmptied(file));
    if (!task->file) {
        failTransfer(task, httperror::cannotCreateFile);
        return;
    }
    task->decided = true;
    task->decidedPath = file;
    task->awaitingDecision = false;
    task->lastActivity = clock.uptime();
    // Unpausing makes curl hand over the held block again, now written to the file.
    curl_easy_pause(task->easy.get(), CURLPAUSE_CONT);
}

std::size_t CurlWorker::onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& task = *static_cast<CurlTask*>(context);
    std::size_t length = size * count;
    std::string_view line(data, length);
    // Header lines end in CRLF; the blank line that ends the headers becomes empty and, having no
    // colon, is skipped below.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (auto owner = task.worker.lock())
        task.lastActivity = owner->clock.uptime();
    if (line.starts_with("HTTP/")) {
        // A new response begins (after an interim 1xx answer, for one).
        task.responseHeaders.clear();
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return length;
    // Only leading whitespace is stripped from the value; names keep their case, and repeated
    // headers are all kept in order.
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    task.responseHeaders.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return length;
}

HttpResponse CurlWorker::responseOf(CurlTask& task) {
    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(task.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* url = nullptr;
    curl_easy_getinfo(task.easy.get(), CURLINFO_EFFECTIVE_URL, &url);
    // The effective URL is the one of this hop; the request URL stands in when curl gives none.
    response.url = url ? url : task.request.url;
    curl_off_t length = -1;
    curl_easy_getinfo(task.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // -1 when the length is unknown.
    response.expectedContentLength = length;
    response.headers = task.responseHeaders;
    return response;
}

void CurlWorker::finishTransfer(CURL* easy, CURLcode code) {
    auto it = m_active.find(easy);
    // A handle already released has no entry, and its message is ignored.
    if (it == m_active.end())
        return;
    auto task = it->second;
    curl_multi_remove_handle(m_multi, easy);
    m_active.erase(it);
    // Claimed elsewhere (cancel or timeout): only the handle and files are freed.
    if (task->finished) {
        release(task);
        return;
    }
    if (code != CURLE_OK) {
        failTransfer(task, task->tooLarge ? httperror::responseTooLarge : errorCodeFor(code));
        return;
    }
    HttpResponse response = responseOf(*task);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    // A redirect status without a Location target is treated as a final response.
    if (isFollowableRedirect(response.status) && location) {
        askAboutRedirect(task, std::move(response), location);
        return;
    }
    // The body ended before any write asked for the file (an empty body, for one); the handle is
    // freed now and askForFile completes the task on the main thread.
    if (task->decision && !task->decided) {
        release(task);
        askForFile(task, std::move(response), true);
        return;
    }
    // The claim was lost to cancel() after the check above.
    if (!task->claim()) {
        release(task);
        return;
    }
    deliver(task, finishedResult(*task, std::move(response)));
    // finishedResult set fileHandedOver, so release() keeps a download's file for the completion.
    release(task);
}

void CurlWorker::askAboutRedirect(const std::shared_ptr<CurlTask>& task, HttpResponse response,
                                  std::string location) {
    // Flushed here on the worker, because a refused redirect hands this file to the completion
    // from the main thread.
    if (task->download)
        std::fflush(task->file.get());
    mainQueue.post([self = shared_from_this(), task, response = std::move(response),
                    location = std::move(location)]() mutable {
        if (task->finished)
            return;
        HttpRequest next = redirectedRequest(task->request, response.status, std::move(location));
        std::optional<HttpRequest> decided = std::move(next);
        if (self->configuration.redirectDecision)
            decided = self->configuration.redirectDecision(response, std::move(*decided));
        if (decided) {
            task->request = std::move(*decided);
            // Accepted: the same task restarts with the new request; started is kept, so the
            // resource timeout spans every hop.
            self->enqueue(task, true);
            return;
        }
        if (!task->claim())
            return;
        // Refused: the redirect response itself completes the task.
        HttpResult result = finishedResult(*task, std::move(response));
        auto file = result.file;
        std::exchange(task->completion, {})(std::move(result));
        // As in deliver(), a download's temporary file is removed once the completion returns.
        if (!file.empty()) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
        // Frees the handle that was kept for a further hop; the file was handed over, so release()
        // leaves it alone.
        self->enqueue(task, false);
    });
}

void CurlWorker::failTransfer(const std::shared_ptr<CurlTask>& task, int code) {
    if (task->claim()) {
        HttpError error = errorFor(code);
        // curl's own message, when it left one, is appended in parentheses.
        if (task->errorBuffer[0] != '\0')
            error.message += std::string(" (") + task->errorBuffer + ")";
        deliver(task, HttpResult{.error = std::move(error)});
    }
    // Release runs even when the claim was lost, such as a timeout after cancel().
    release(task);
}

// Worker thread. Safe to call more than once.
void CurlWorker::release(const std::shared_ptr<CurlTask>& task) {
    // The handle is removed from the multi only if still active; finishTransfer has already
    // removed completed handles.
    if (task->easy && m_active.erase(task->easy.get()) > 0)
        curl_multi_remove_handle(m_multi, task->easy.get());
    task->easy.reset();
    task->headerList.reset();
    task->file.reset();
    // A download's temporary file is deleted unless a result took it.
    if (!task->filePath.empty() && !task->fileHandedOver) {
        std::error_code ignored;
        std::filesystem::remove(task->filePath, ignored);
        task->filePath.clear();
    }
}

Uptime CurlWorker::deadlineOf(const CurlTask& task) const {
    auto idle = configuration.requestTimeout;
    if (task.request.timeout && *task.request.timeout < idle)
        idle = *task.request.timeout;
    // With a 30 s idle limit and the last data at uptime 100 s, the idle deadline is 130 s; the
    // whole-task deadline is started plus resourceTimeout.
    auto idleDeadline = task.lastActivity + std::chrono::duration_cast<Uptime::duration>(idle);
    auto wholeDeadline =
        task.started + std::chrono::duration_cast<Uptime::duration>(configuration.resourceTimeout);
    // Waiting for a decision is not idleness: the user may be choosing where the file goes.
    return task.awaitingDecision ? wholeDeadline : std::min(idleDeadline, wholeDeadline);
}

int CurlWorker::millisecondsToNextDeadline() const {
    // With nothing in flight only a command can give the worker something to do, and a command
    // wakes it; a transfer's deadline is looked at once a second or sooner.
    auto wait = m_active.empty() ? std::chrono::milliseconds(std::chrono::hours(1))
                                 : std::chrono::milliseconds(1000);
    auto now = clock.uptime();
    for (const auto& [easy, task] : m_active) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlineOf(*task) - now);
        // Takes the nearest deadline, at least 1 ms so a passed one never gives a zero or negative
        // wait, at most the 1 s or 1 h ceiling: deadlines 250 ms and 40 ms away give 40.
        wait = std::clamp(left, std::chrono::milliseconds(1), wait);
    }
    return static_cast<int>(wait.count());
}

void CurlWorker::checkDeadlines() {
    auto now = clock.uptime();
    // Collected first, because failTransfer erases entries from m_active.
    std::vector<std::shared_ptr<CurlTask>> expired;
    for (auto& [easy, task] : m_active)
        if (now >= deadlineOf(*task))
            expired.push_back(task);
    for (auto& task : expired)
        failTransfer(task, httperror::timedOut);
}

HttpSessionCurl::HttpSessionCurl(MainQueue& mainQueue, HttpSessionConfiguration configuration,
                                 Clock& clock)
    : m_worker(std::make_shared<CurlWorker>(mainQueue, std::move(configuration), clock)) {
    m_worker->start();
}

HttpSessionCurl::~HttpSessionCurl() {
    // stop() joins the worker thread, which first releases the transfers still active.
    m_worker->stop();
}

std::shared_ptr<HttpTask> HttpSessionCurl::dataTask(HttpRequest request,
                                                    HttpCompletion completion) {
    // Data tasks keep the body in memory, up to maximumBodyBytes.
    return m_worker->createTask(false, std::move(request), {}, {}, std::move(completion));
}

std::shared_ptr<HttpTask> HttpSessionCurl::downloadTask(HttpRequest request, HttpProgress progress,
                                                        HttpCompletion completion) {
    // Download tasks write to a temporary file that is removed after their completion returns.
    return m_worker->createTask(true, std::move(request), {}, std::move(progress),
                                std::move(completion));
}

std::shared_ptr<HttpTask> HttpSessionCurl::fileTask(HttpRequest request,
                                                    HttpResponseDecision decision,
                                                    HttpProgress progress,
                                                    HttpCompletion completion) {
    // Not a download: the decision names the file, which remains after the completion.
    return m_worker->createTask(false, std::move(request), std::move(decision), std::move(progress),
                                std::move(completion));
}

void HttpSessionCurl::invalidateAndCancel() {
    // Each live task completes with the cancelled error; new tasks can still be created
    // afterwards.
    m_worker->cancelAll();
}

} // namespace mirn
