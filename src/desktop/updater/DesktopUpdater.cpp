/*
 * Runs the page's update commands on the main thread and the preparation on the worker queue.
 * download starts runPreparation on the worker, which calls prepare and reports any failure. While
 * a fetch runs, the worker blocks on m_fetchDone; the HTTP task's main-thread callbacks then fill
 * m_result. m_lock guards what both threads share: the cancel and closed flags, the task, the
 * result, the limits, and the work and staged paths. Every state change goes through report, which
 * posts to the main queue and publishes there unless the updater is closed.
 */
#include "desktop/updater/DesktopUpdater.h"

#include "platform/MainThread.h"
#include "platform/RandomId.h"
#include "updates/UpdateManifest.h"

#include <algorithm>

namespace mirn {

namespace fs = std::filesystem;

namespace {

constexpr const char* downloadingText = "正在下载更新…";
constexpr auto progressInterval = std::chrono::milliseconds(200);

} // namespace

// The constructor is private so every updater is owned by a shared_ptr; download, report and fetch
// rely on shared_from_this and weak_from_this.
std::shared_ptr<DesktopUpdater> DesktopUpdater::make(UpdaterEnvironment environment) {
    return std::shared_ptr<DesktopUpdater>(new DesktopUpdater(std::move(environment)));
}

DesktopUpdater::DesktopUpdater(UpdaterEnvironment environment)
    : m_environment(std::move(environment)) {}

void DesktopUpdater::receive(const std::string& command) {
    MIRN_ASSERT_MAIN_THREAD();
    // An unknown command is ignored.
    if (command == "state")
        m_environment.publish(m_state);
    else if (command == "download")
        download();
    else if (command == "cancel")
        stop();
    else if (command == "install")
        install();
}

void DesktopUpdater::download() {
    if (m_running || m_installing)
        return;
    // With a plan already written, a second download only republishes the ready state.
    if (m_plan) {
        m_environment.publish(m_state);
        return;
    }
    m_running = true;
    {
        std::lock_guard lock(m_lock);
        // The flag is reset under the lock because the worker reads it through isCancelled.
        m_cancelled = false;
    }
    auto origin = m_environment.origin();
    report("downloading", downloadingText, 0);
    m_environment.worker.async(
        [self = shared_from_this(), origin] {
            self->runPreparation(origin);
            return true;
        },
        [weak = weak_from_this(), preparation = ++m_preparation](bool) {
            auto self = weak.lock();
            if (self && !self->m_closed && self->m_preparation == preparation)
                self->m_running = false;
        });
}

// On the worker: the whole preparation, its failure reported in the listener's words.
void DesktopUpdater::runPreparation(const std::string& origin) {
    try {
        prepare(origin);
    } catch (const std::exception& failure) {
        // On the worker, cleanup removes the work and staged folders but leaves m_plan, since it
        // is not on the main queue there.
        cleanup();
        if (isCancelled())
            report("error", "更新下载已取消。", 0);
        else
            report("error", std::string("更新未完成：") + failure.what() + "；旧版可继续使用。", 0);
    }
}

void DesktopUpdater::stop() {
    MIRN_ASSERT_MAIN_THREAD();
    if (m_installing)
        return;
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
        if (m_task)
            m_task->cancel();
    }
    // With no preparation running, nothing else would report the cancellation, so stop removes the
    // files, drops the plan and reports itself.
    if (!m_running) {
        cleanup();
        report("error", "更新已取消，旧版未改变。", 0);
    }
}

void DesktopUpdater::close() {
    MIRN_ASSERT_MAIN_THREAD();
    stop();
    std::lock_guard lock(m_lock);
    // m_closed is set before the main queue runs anything stop posted, so that report is dropped
    // in its posted closure.
    m_closed = true;
}

void DesktopUpdater::report(const std::string& phase, const std::string& message, double progress) {
    std::lock_guard lock(m_lock);
    if (m_closed)
        return;
    Json state{
        {"phase", phase}, {"message", message}, {"progress", std::clamp(progress, 0.0, 1.0)}};
    m_environment.mainQueue.post([weak = weak_from_this(), state = std::move(state)] {
        auto self = weak.lock();
        if (!self || self->m_closed)
            return;
        self->m_state = state;
        self->m_environment.publish(state);
    });
}

bool DesktopUpdater::isCancelled() {
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

void DesktopUpdater::throwIfCancelled() {
    if (isCancelled())
        throw updates::UpdateCancelled();
}

fs::path DesktopUpdater::fetch(const std::string& url, std::int64_t maximum,
                               std::int64_t expected) {
    // A cancellation that has already arrived stops here, before any session is made.
    throwIfCancelled();
    HttpSessionConfiguration configuration{
        .requestTimeout = Seconds(30),
        .resourceTimeout = Seconds(600),
        .redirectDecision = [](const HttpResponse&, HttpRequest) -> std::optional<HttpRequest> {
            // Every redirect is declined.
            return std::nullopt;
        },
    };
    auto session = m_environment.makeSession(std::move(configuration));
    std::weak_ptr<DesktopUpdater> weak = weak_from_this();
    // The lock is held from setting the limits through creating the task, so the callbacks, which
    // also take m_lock, never see them half set; the wait releases it.
    std::unique_lock lock(m_lock);
    m_limit = maximum;
    m_expected = std::max<std::int64_t>(expected, 0);
    m_result.reset();
    HttpRequest request{.url = url, .maximumBodyBytes = static_cast<std::size_t>(maximum)};
    m_task = session->downloadTask(
        std::move(request),
        [weak](std::int64_t written, std::int64_t announced) {
            if (auto self = weak.lock())
                self->onFetchProgress(written, announced);
        },
        [weak](HttpResult result) {
            if (auto self = weak.lock())
                self->onFetchCompleted(std::move(result));
        });
    // stop only cancels a task it can see, so a cancel that arrived before m_task was set is
    // honoured here.
    if (m_cancelled)
        m_task->cancel();
    m_fetchDone.wait(lock, [this] { return m_result.has_value(); });
    auto result = *std::exchange(m_result, std::nullopt);
    // The task is dropped under the lock, so a later stop no longer cancels a finished transfer.
    m_task.reset();
    lock.unlock();
    session->invalidateAndCancel();
    session.reset();
    if (result.cancelled)
        throw updates::UpdateError(describeHttpError(httperror::cancelled));
    if (!result.error.empty())
        throw updates::UpdateError(result.error);
    return result.file;
}

// Main thread: an answer larger than allowed is cancelled as soon as it shows.
void DesktopUpdater::onFetchProgress(std::int64_t written, std::int64_t announced) {
    std::int64_t expected = 0;
    {
        std::lock_guard lock(m_lock);
        // Example: with a maximum of 1000, an announced length of 5000 cancels at the first
        // progress call.
        if (written > m_limit || announced > m_limit) {
            if (m_task)
                m_task->cancel();
            return;
        }
        expected = m_expected;
    }
    auto now = m_environment.clock.uptime();
    // At most one report per progressInterval, and none without an expected size.
    if (expected < 1 || now - m_lastProgress <= progressInterval)
        return;
    m_lastProgress = now;
    report("downloading", downloadingText,
           static_cast<double>(written) / static_cast<double>(expected));
}

// Main thread, while the downloaded file still exists.
void DesktopUpdater::onFetchCompleted(HttpResult result) {
    // received is called before the lock is taken because it takes m_lock itself to read m_limit,
    // and std::mutex is not recursive.
    auto received = this->received(result);
    {
        std::lock_guard lock(m_lock);
        m_result = std::move(received);
    }
    m_fetchDone.notify_all();
}

DesktopUpdater::FetchResult DesktopUpdater::received(HttpResult& result) {
    if (result.error) {
        // A body past its limit ends like a cancelled transfer.
        bool cancelled = result.cancelled() || result.error->code == httperror::responseTooLarge;
        // A cancelled or oversized transfer carries no message; fetch turns it into the cancelled
        // error text.
        return {{}, cancelled ? std::string() : result.error->message, cancelled};
    }
    if (!result.response || result.response->status != 200)
        return {{}, "服务器没有提供更新文件", false};
    std::error_code error;
    auto size = fs::file_size(result.file, error);
    std::int64_t limit = 0;
    {
        std::lock_guard lock(m_lock);
        limit = m_limit;
    }
    if (error || size < 1 || static_cast<std::int64_t>(size) > limit)
        return {{}, "更新文件大小无效", false};
    // The body is moved out of the download's own file, which only lasts through this callback; a
    // copy covers a rename that fails, for example across file systems.
    auto kept = m_environment.locations.temporary / ("radio-update-" + randomId());
    fs::rename(result.file, kept, error);
    if (error) {
        error.clear();
        fs::copy_file(result.file, kept, error);
    }
    if (error)
        return {{}, error.message(), false};
    return {kept, {}, false};
}

void DesktopUpdater::install() {
    if (!m_plan || m_installing)
        return;
    Alert confirmation{"安装更新并重新启动？",
                       "当前播放会停止。账号、站点设置和下载文件会保留。",
                       {"安装并重启", "稍后"}};
    // Only the first button, index 0, goes on.
    if (m_environment.runAlert(confirmation) != 0)
        return;
    try {
        m_environment.startInstaller(m_plan->parent_path() / "installer",
                                     {"--radio-apply-update", m_plan->string()});
    } catch (const std::exception&) {
        report("error", "无法启动更新程序，旧版未改变。", 0);
        return;
    }
    // m_installing is set only once the installer has started, after which download and stop do
    // nothing.
    m_installing = true;
    m_environment.terminate();
}

void DesktopUpdater::cleanup() {
    std::lock_guard lock(m_lock);
    std::error_code ignored;
    if (!m_staged.empty())
        fs::remove_all(std::exchange(m_staged, {}), ignored);
    if (!m_work.empty())
        fs::remove_all(std::exchange(m_work, {}), ignored);
    if (m_environment.mainQueue.isCurrent())
        m_plan.reset();
}

} // namespace mirn
