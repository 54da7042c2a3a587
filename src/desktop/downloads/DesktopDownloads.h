#pragma once

#include "desktop/downloads/DownloadRules.h"
#include "platform/Clock.h"
#include "platform/HttpSession.h"
#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <vector>

namespace mirn {

struct DownloadsEnvironment {
    MainQueue& mainQueue;
    Clock& clock;
    // The site origin the shell has selected now.
    std::function<std::string()> origin;
    std::function<std::unique_ptr<HttpSession>(HttpSessionConfiguration)> makeSession;
    // The user's Downloads folder.
    std::function<std::filesystem::path()> downloadsFolder;
    // The system's proxy for a URL (see lookupSystemProxy); unset: the environment's applies.
    std::function<void(const std::string& url, std::function<void(std::optional<std::string>)>)>
        proxyFor;
};

// The page's downloads of one site: jobs made from its "download" messages, run one at a time
// on an HTTP session with the web view's cookies, each response judged before a byte is saved,
// the file written beside its destination and moved there only when complete. The job list goes
// back to the page on every change and twice a second while a transfer runs. `stop()` ends it
// for good; the window is not touched after that. Main thread only.
class DesktopDownloads : public std::enable_shared_from_this<DesktopDownloads> {
public:
    DesktopDownloads(WebWindow& window, DownloadsEnvironment environment);
    ~DesktopDownloads();

    // One page message ("download" or "download-control"); invalid ones are dropped silently.
    void receive(const Json& message);
    void publish();
    void pump();
    void cancel(const std::shared_ptr<DownloadJob>& job);
    void finish(const std::shared_ptr<DownloadJob>& job, const std::string& state,
                const std::string& error);
    void stop();

    const std::vector<std::shared_ptr<DownloadJob>>& jobs() const { return m_jobs; }

private:
    void download(const Json& message);
    void control(const Json& message);
    void retry(const std::shared_ptr<DownloadJob>& job);

    void start(const std::shared_ptr<DownloadJob>& job);
    void withProxy(const std::shared_ptr<DownloadJob>& job, HttpRequest request);
    void startTransfer(const std::shared_ptr<DownloadJob>& job, HttpRequest request);
    bool owns(const std::shared_ptr<DownloadJob>& job, std::uint64_t transfer) const;
    void decideDestination(const std::shared_ptr<DownloadJob>& job, const HttpResponse& response,
                           HttpFileDecision decide);
    void askForDestination(const std::shared_ptr<DownloadJob>& job, HttpFileDecision decide);
    void finishChoosing(const std::shared_ptr<DownloadJob>& job,
                        const std::filesystem::path& chosen, HttpFileDecision decide);
    void progressed(const std::shared_ptr<DownloadJob>& job, std::int64_t written,
                    std::int64_t expected);
    void transferEnded(const std::shared_ptr<DownloadJob>& job, const HttpResult& result);
    void complete(const std::shared_ptr<DownloadJob>& job);
    std::optional<HttpRequest> redirect(HttpRequest next) const;
    HttpSession& session();

    WebWindow& m_window;
    DownloadsEnvironment m_environment;
    std::unique_ptr<HttpSession> m_session;
    std::vector<std::shared_ptr<DownloadJob>> m_jobs;
    std::shared_ptr<DownloadJob> m_current;
    std::unique_ptr<Timer> m_timer;
    // The save chooser is up for the current job.
    bool m_panel = false;
    bool m_closed = false;
};

} // namespace mirn
