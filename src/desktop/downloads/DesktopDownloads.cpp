// The job list and its queue: page commands, one transfer at a time, cancellation and the list
// the page sees.
#include "desktop/downloads/DesktopDownloads.h"

#include "desktop/files/LocalFileAccess.h"
#include "desktop/web/PageScripts.h"
#include "platform/MainThread.h"
#include "platform/RandomId.h"
#include "platform/UnicodeText.h"

#include <algorithm>
#include <string_view>

namespace mirn {

namespace {

// At most this many jobs may be in an active state at once, cancelling ones included; further
// download messages are dropped.
constexpr std::size_t mostActiveJobs = 20;
// Once the list holds this many jobs, the oldest ended job is removed before a new one is added;
// if none has ended, the new job is still added.
constexpr std::size_t longestList = 200;
constexpr std::size_t longestTitle = 200;

// Whether `text` is `least` to `most` characters, each one `allowed` takes.
template <typename Allowed>
bool madeOf(std::string_view text, std::size_t least, std::size_t most, Allowed allowed) {
    // Sizes are counted in bytes, and every byte must pass `allowed`.
    return text.size() >= least && text.size() <= most &&
           std::all_of(text.begin(), text.end(), allowed);
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

bool lowerHex(char c) {
    return digit(c) || (c >= 'a' && c <= 'f');
}

bool tokenCharacter(char c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// The command's item checks per kind; `account` is the command's account or empty.
bool validItem(const std::string& kind, const std::string& id, const std::string& token,
               const std::optional<bool>& single, const std::optional<std::string>& account,
               const std::string& level) {
    // Attachments need a 32-digit lowercase hex id and account; records need a 24-digit hex id, a
    // token of 20 to 80 token characters and a `single` flag of either value; songs and playlists
    // need 1 to 20 decimal digits and a known level, so "12345" at "lossless" passes.
    if (kind == "oskel")
        return madeOf(id, 32, 32, lowerHex) && account && madeOf(*account, 32, 32, lowerHex);
    if (kind == "record")
        return madeOf(id, 24, 24, lowerHex) && madeOf(token, 20, 80, tokenCharacter) && single;
    return madeOf(id, 1, 20, digit) && downloads::isLevel(level);
}

} // namespace

DesktopDownloads::DesktopDownloads(WebWindow& window, DownloadsEnvironment environment)
    : m_window(window), m_environment(std::move(environment)) {}

// Stopping here cancels live transfers and removes their partial files; calling stop again later
// does nothing.
DesktopDownloads::~DesktopDownloads() {
    stop();
}

void DesktopDownloads::receive(const Json& message) {
    MIRN_ASSERT_MAIN_THREAD();
    // After stop every message is ignored.
    if (m_closed || !message.is_object())
        return;
    auto action = json::string(message, "action");
    if (action == "download")
        download(message);
    else if (action == "download-control")
        control(message);
}

void DesktopDownloads::download(const Json& message) {
    auto kind = json::string(message, "kind");
    auto id = json::string(message, "id");
    if (!kind || !downloads::isKind(*kind) || !id)
        return;
    auto token = json::string(message, "token").value_or("");
    auto single = json::boolean(message, "single");
    auto level = json::string(message, "level").value_or("");
    auto account = json::string(message, "account");
    if (!validItem(*kind, *id, token, single, account, level))
        return;
    // Cancelling jobs still count here, so a cancel does not free a slot until the transfer has
    // ended.
    auto active = std::count_if(m_jobs.begin(), m_jobs.end(),
                                [](const auto& job) { return downloads::isActive(job->state); });
    if (static_cast<std::size_t>(active) >= mostActiveJobs)
        return;
    auto job = std::make_shared<DownloadJob>();
    job->kind = *kind;
    job->songID = *id;
    job->recordToken = token;
    job->recordSingle = single.value_or(false);
    job->accountID = account.value_or("");
    // Level, title and batch are not compared, and only active jobs count, so the same item can be
    // downloaded again once its earlier job has ended.
    bool duplicate = std::any_of(m_jobs.begin(), m_jobs.end(), [&](const auto& other) {
        return other->kind == job->kind && other->songID == job->songID &&
               other->recordToken == job->recordToken && other->recordSingle == job->recordSingle &&
               other->accountID == job->accountID && downloads::isActive(other->state);
    });
    if (duplicate)
        return;
    if (m_jobs.size() >= longestList) {
        // Jobs are appended in order, so the first ended job found is the oldest one.
        auto ended = std::find_if(m_jobs.begin(), m_jobs.end(), [](const auto& other) {
            return downloads::isEnded(other->state);
        });
        if (ended != m_jobs.end())
            m_jobs.erase(ended);
    }
    // The id is random and is made only after the job has passed every check.
    job->id = randomId();
    job->level = level;
    // A message without a title gets the default title, and any title is cut to 200 characters.
    job->title =
        unicode::prefixCharacters(json::string(message, "title").value_or("下载"), longestTitle);
    job->origin = m_environment.origin();
    // Only songs can be marked as part of a batch.
    job->batch = *kind == "song" && json::boolean(message, "batch").value_or(false);
    m_jobs.push_back(job);
    publish();
    // The list is published first, then pump may start this job at once if no other transfer is
    // running.
    pump();
}

void DesktopDownloads::control(const Json& message) {
    auto id = json::string(message, "id");
    auto found = std::find_if(m_jobs.begin(), m_jobs.end(),
                              [&](const auto& job) { return id && job->id == *id; });
    if (found == m_jobs.end())
        return;
    auto job = *found;
    auto command = json::string(message, "control");
    // Unknown commands do nothing; reveal works only for a completed job that still has a
    // destination.
    if (command == "cancel")
        cancel(job);
    else if (command == "retry")
        retry(job);
    else if (command == "reveal" && job->state == "completed" && job->destination)
        m_window.revealFile(*job->destination);
}

void DesktopDownloads::retry(const std::shared_ptr<DownloadJob>& job) {
    // Only failed or cancelled jobs made under the current origin can be retried; the job keeps
    // its id and its place in the list.
    if ((job->state != "failed" && job->state != "cancelled") ||
        job->origin != m_environment.origin())
        return;
    job->state = "queued";
    job->error.clear();
    job->received = 0;
    job->total = 0;
    job->destination.reset();
    job->partial.clear();
    job->download.reset();
    publish();
    pump();
}

void DesktopDownloads::publish() {
    MIRN_ASSERT_MAIN_THREAD();
    if (m_closed)
        return;
    Json payloads = Json::array();
    // The list is walked from its end, so the page gets the newest job first.
    for (auto job = m_jobs.rbegin(); job != m_jobs.rend(); ++job)
        payloads.push_back((*job)->payload());
    m_window.callAsync(pagescripts::downloadsReceive, Json{{"jobs", std::move(payloads)}});
}

void DesktopDownloads::pump() {
    // A set `m_current` means a transfer is running; this is what keeps it to one at a time.
    if (m_closed || m_current)
        return;
    auto next = std::find_if(m_jobs.begin(), m_jobs.end(),
                             [](const auto& job) { return job->state == "queued"; });
    if (next == m_jobs.end())
        return;
    auto job = *next;
    // A queued job from another origin than the current one is cancelled rather than run, and the
    // next queued job is tried in its place.
    if (job->origin != m_environment.origin()) {
        job->state = "cancelled";
        publish();
        pump();
        return;
    }
    m_current = job;
    job->state = "preparing";
    publish();
    // A repeating 500 ms timer republishes progress while the job runs; the weak pointer keeps the
    // timer from using the object once it is gone.
    m_timer = m_environment.mainQueue.startTimer(std::chrono::milliseconds(500), true,
                                                 [weak = weak_from_this()] {
                                                     if (auto self = weak.lock())
                                                         self->publish();
                                                 });
    start(job);
}

void DesktopDownloads::cancel(const std::shared_ptr<DownloadJob>& job) {
    if (!downloads::isCancellable(job->state))
        return;
    // Only the current job can have a chooser or transfer open; queued jobs go straight to
    // cancelled.
    if (job == m_current) {
        job->state = "cancelling";
        publish();
        if (std::exchange(m_panel, false))
            m_window.endSaveChooser();
        if (job->download) {
            // The transfer ends with its cancellation, which finishes the job.
            job->download->cancel();
            return;
        }
    }
    finish(job, "cancelled", "");
}

// Failed or cancelled jobs lose their partial file and destination; completed ones keep both.
void DesktopDownloads::finish(const std::shared_ptr<DownloadJob>& job, const std::string& state,
                              const std::string& error) {
    if (state == "failed" || state == "cancelled") {
        if (!job->partial.empty()) {
            std::error_code ignored;
            std::filesystem::remove(job->partial, ignored);
            job->partial.clear();
        }
        job->destination.reset();
    }
    job->state = state;
    job->error = error;
    if (job == m_current) {
        m_current.reset();
        m_timer.reset();
    }
    job->download.reset();
    publish();
    // The next job is started from the main queue rather than here, so it begins only after the
    // current caller has returned, and only if the object still exists.
    m_environment.mainQueue.post([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->pump();
    });
}

// Transfers that can never finish leave no partial file behind; job states stay as they are.
void DesktopDownloads::stop() {
    MIRN_ASSERT_MAIN_THREAD();
    // The exchange makes every call after the first one do nothing.
    if (std::exchange(m_closed, true))
        return;
    m_timer.reset();
    if (std::exchange(m_panel, false))
        m_window.endSaveChooser();
    for (const auto& job : m_jobs) {
        // Each transfer is taken out of its job before it is cancelled, so the job no longer
        // refers to it.
        if (auto download = std::exchange(job->download, nullptr))
            download->cancel();
        // Partial files of ended jobs are left in place; only unfinished transfers have theirs
        // removed.
        if (!job->partial.empty() && !downloads::isEnded(job->state)) {
            std::error_code ignored;
            std::filesystem::remove(job->partial, ignored);
        }
    }
    m_current.reset();
}

} // namespace mirn
