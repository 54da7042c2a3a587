// One job's transfer: the request with the site's cookies, the judgement of the response before
// anything is saved, the destination, and the end of the transfer.
#include "desktop/downloads/DesktopDownloads.h"
#include "platform/UnicodeText.h"
#include "platform/Url.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace mirn {

namespace {

// Failure details longer than this many characters are cut, so a long transport message cannot
// swamp the job's error text.
constexpr std::size_t longestFailureDetail = 180;

// The failed job's error: a fixed prefix, then at most longestFailureDetail characters of
// `description`, counted by characters rather than bytes.
std::string interruption(const std::string& description) {
    return "下载中断：" + unicode::prefixCharacters(description, longestFailureDetail);
}

// A new empty partial file in `folder`, hidden, with a name of its own.
std::optional<std::filesystem::path> newPartialFile(const std::filesystem::path& folder) {
    // mkostemps swaps the six X's for a unique suffix and keeps the last 5 characters, ".part", as
    // they are; the leading dot hides the file.
    std::string pattern = (folder / ".tavrin-XXXXXX.part").string();
    // The file is created exclusively, so an existing name is never taken, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    ::close(fd);
    // mkostemps rewrote `pattern` in place, so it now holds the real name.
    return std::filesystem::path(pattern);
}

// Moves the complete `partial` to `destination`, or to the next free name beside it when a file
// appeared there meanwhile; never replaces a file. The name it took, or nothing.
std::optional<std::filesystem::path> moveIntoPlace(const std::filesystem::path& partial,
                                                   const std::filesystem::path& destination) {
    // Each round takes the next free name; a file that appears between freeName and the rename
    // sends it round again, for up to 1000 names.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto target = downloads::freeName(destination);
        // RENAME_NOREPLACE makes the rename fail with EEXIST rather than overwrite a file.
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EEXIST)
            continue;
        // EINVAL and ENOSYS mean the flag or the call is unsupported; any other error ends the
        // move.
        if (errno != EINVAL && errno != ENOSYS)
            return std::nullopt;
        // A file system without the no-replace rename: a hard link fails just as safely.
        if (::link(partial.c_str(), target.c_str()) == 0) {
            ::unlink(partial.c_str());
            return target;
        }
        // EEXIST from link means the name was taken meanwhile, so the next free name is tried.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// The session is made once, on first use, with a 300 second timeout. Its redirect decision holds
// only a weak reference, so once this object is gone every redirect is refused.
HttpSession& DesktopDownloads::session() {
    if (!m_session) {
        HttpSessionConfiguration configuration;
        configuration.requestTimeout = Seconds(300);
        configuration.redirectDecision = [weak = weak_from_this()](const HttpResponse&,
                                                                   HttpRequest next) {
            auto self = weak.lock();
            return self ? self->redirect(std::move(next)) : std::nullopt;
        };
        m_session = m_environment.makeSession(std::move(configuration));
    }
    return *m_session;
}

// Redirects stay on the current job's own origin, over HTTPS.
std::optional<HttpRequest> DesktopDownloads::redirect(HttpRequest next) const {
    auto target = Url::parse(next.url);
    // With no current job there is no origin to compare, so the redirect is refused; a closed
    // object refuses as well.
    auto origin = m_current ? Url::parse(m_current->origin) : std::nullopt;
    if (m_closed || !target || !origin || !isSameSecureOrigin(*target, *origin))
        return std::nullopt;
    return next;
}

void DesktopDownloads::start(const std::shared_ptr<DownloadJob>& job) {
    auto request = downloads::request(*job);
    // The "oskel" kind reads all cookies (no URL) and filters them by host, path and expiry
    // itself; every other kind asks the window for the request URL's cookies.
    bool attachment = job->kind == "oskel";
    auto url = Url::parse(request.url);
    std::string host = url ? url->host : std::string();
    std::string path = url ? url->path : std::string();
    // Taken once, in seconds since 1970, so cookie expiry is judged at the start and not when the
    // cookies arrive.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   m_environment.clock.now().time_since_epoch())
                   .count();
    auto cookiesRead = [weak = weak_from_this(), weakJob = std::weak_ptr(job), attachment, host,
                        path, now, request](std::vector<WebCookie> cookies) mutable {
        auto self = weak.lock();
        auto job = weakJob.lock();
        if (!self || !job)
            return;
        if (attachment)
            cookies = downloads::attachmentCookies(cookies, host, path, now);
        auto header = downloads::cookieHeader(cookies);
        // With no cookies the header is removed, so no empty or earlier Cookie header goes out.
        if (header.empty())
            request.removeHeader("Cookie");
        else
            request.setHeader("Cookie", header);
        self->withProxy(job, std::move(request));
    };
    m_window.cookies(attachment ? std::nullopt : std::optional(request.url),
                     std::move(cookiesRead));
}

// The transfer goes through the proxy the desktop's settings name for its URL.
void DesktopDownloads::withProxy(const std::shared_ptr<DownloadJob>& job, HttpRequest request) {
    // Without a proxy resolver the transfer starts at once.
    if (!m_environment.proxyFor)
        return startTransfer(job, std::move(request));
    auto url = request.url;
    m_environment.proxyFor(url, [weak = weak_from_this(), weakJob = std::weak_ptr(job),
                                 request](std::optional<std::string> proxy) mutable {
        auto self = weak.lock();
        auto job = weakJob.lock();
        if (!self || !job)
            return;
        request.proxy = std::move(proxy);
        self->startTransfer(job, std::move(request));
    });
}

void DesktopDownloads::startTransfer(const std::shared_ptr<DownloadJob>& job, HttpRequest request) {
    // Cookies and proxy arrive asynchronously: the request is dropped if the object closed,
    // another job became current, or the job left "preparing" meanwhile.
    if (m_closed || job != m_current || job->state != "preparing")
        return;
    // Bumping the number makes callbacks of an earlier attempt, which hold an older number, fail
    // owns and be ignored.
    auto transfer = ++job->transfer;
    auto weak = weak_from_this();
    std::weak_ptr weakJob = job;
    // Each callback resolves both weak pointers and ownership afresh, and gets a pair of nulls
    // when any of them fails.
    auto owned = [weak, weakJob, transfer] {
        auto self = weak.lock();
        auto job = weakJob.lock();
        return self && job && self->owns(job, transfer) ? std::pair(self, job)
                                                        : std::pair(nullptr, nullptr);
    };
    job->download = session().fileTask(
        std::move(request),
        [owned](const HttpResponse& response, HttpFileDecision decide) {
            auto [self, job] = owned();
            // A report that no longer belongs to a live job declines the body.
            if (!self)
                return decide(std::nullopt);
            self->decideDestination(job, response, std::move(decide));
        },
        [owned](std::int64_t written, std::int64_t expected) {
            if (auto [self, job] = owned(); self)
                self->progressed(job, written, expected);
        },
        [owned](HttpResult result) {
            if (auto [self, job] = owned(); self)
                self->transferEnded(job, result);
        });
}

// Reports belong to a job's transfer only while the job holds it.
bool DesktopDownloads::owns(const std::shared_ptr<DownloadJob>& job, std::uint64_t transfer) const {
    // A job whose download was reset disowns every report, whatever its number.
    return job->download && job->transfer == transfer;
}

void DesktopDownloads::decideDestination(const std::shared_ptr<DownloadJob>& job,
                                         const HttpResponse& response, HttpFileDecision decide) {
    // A job that left "preparing", for instance through cancellation, is declined without being
    // finished here.
    if (m_closed || job->state != "preparing")
        return decide(std::nullopt);
    // The response is refused before any byte is saved: the body is declined first, then the job
    // fails.
    if (!downloads::validResponse(response, *job)) {
        decide(std::nullopt);
        finish(job, "failed", downloads::refusalText(*job, response.status));
        return;
    }
    job->filename = downloads::fileName(response, job->songID);
    // A negative expected length, i.e. unknown, becomes 0.
    job->total = std::max<std::int64_t>(0, response.expectedContentLength);
    job->state = "choosing";
    publish();
    // A single job asks the user where to save; a batch job goes straight into the downloads
    // folder's "Tavrin" folder.
    if (!job->batch)
        return askForDestination(job, std::move(decide));
    auto folder = m_environment.downloadsFolder() / "Tavrin";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // is_directory also catches a path that exists as a plain file, which create_directories does
    // not report as an error.
    if (error || !std::filesystem::is_directory(folder, error)) {
        decide(std::nullopt);
        finish(job, "failed", "无法写入系统下载文件夹。");
        return;
    }
    finishChoosing(job, folder / job->filename, std::move(decide));
}

void DesktopDownloads::askForDestination(const std::shared_ptr<DownloadJob>& job,
                                         HttpFileDecision decide) {
    // Marks the save panel as open, and presents the window if it is hidden before the panel
    // opens.
    m_panel = true;
    if (!m_window.visible())
        m_window.present();
    m_window.chooseSaveFile(job->filename, [weak = weak_from_this(), weakJob = std::weak_ptr(job),
                                            decide](std::optional<std::string> path) {
        auto self = weak.lock();
        if (!self)
            return decide(std::nullopt);
        self->m_panel = false;
        auto job = weakJob.lock();
        // The answer may come after the job was cancelled or the object closed; only a job still
        // "choosing" goes on.
        bool choosing = !self->m_closed && job && job->state == "choosing";
        if (choosing && path && !path->empty())
            return self->finishChoosing(job, *path, decide);
        // No path or an empty one means the panel was dismissed: the body is declined and a still
        // choosing job ends cancelled.
        decide(std::nullopt);
        // A job cancelled meanwhile is finished by its cancellation.
        if (choosing)
            self->finish(job, "cancelled", "");
    });
}

void DesktopDownloads::finishChoosing(const std::shared_ptr<DownloadJob>& job,
                                      const std::filesystem::path& chosen,
                                      HttpFileDecision decide) {
    // The partial file goes in the same folder as the chosen name, so the final rename or hard
    // link stays on one file system.
    auto candidate = downloads::freeName(chosen);
    auto partial = newPartialFile(candidate.parent_path());
    if (!partial) {
        decide(std::nullopt);
        finish(job, "failed", interruption(describeHttpError(httperror::cannotCreateFile)));
        return;
    }
    job->destination = candidate;
    job->partial = *partial;
    // The shown name follows the free name actually taken, e.g. "song (1).flac" when "song.flac"
    // already exists.
    job->filename = candidate.filename().string();
    job->state = "downloading";
    // The body is written to the partial file, not to the destination, until the transfer
    // completes.
    decide(*partial);
    publish();
}

void DesktopDownloads::progressed(const std::shared_ptr<DownloadJob>& job, std::int64_t written,
                                  std::int64_t expected) {
    // Received never goes backwards, even if a report lags.
    job->received = std::max(job->received, written);
    // A non-positive expected length keeps the total taken from the response.
    if (expected > 0)
        job->total = expected;
}

void DesktopDownloads::transferEnded(const std::shared_ptr<DownloadJob>& job,
                                     const HttpResult& result) {
    const auto& state = job->state;
    // A cancelling job ends cancelled whatever the transfer's result.
    if (state == "cancelling")
        return finish(job, "cancelled", "");
    if (result.error) {
        // Errors for a job already past these states are ignored.
        if (state == "preparing" || state == "choosing" || state == "downloading")
            finish(job, "failed", interruption(result.error->message));
        return;
    }
    // A refused redirect ends the transfer with the redirect itself, never saved.
    if (state == "preparing" && result.response)
        return finish(job, "failed", downloads::refusalText(*job, result.response->status));
    // A successful end in any other state leaves the job as it is.
    if (state == "downloading")
        complete(job);
}

void DesktopDownloads::complete(const std::shared_ptr<DownloadJob>& job) {
    // The file may land under another name than the destination when one appeared there meanwhile.
    auto placed = moveIntoPlace(job->partial, *job->destination);
    if (!placed)
        return finish(job, "failed", interruption(describeHttpError(httperror::cannotCreateFile)));
    // After the move no file remains at the partial path.
    job->partial.clear();
    job->destination = *placed;
    job->filename = placed->filename().string();
    std::error_code error;
    // The size on disk replaces the counted bytes when it can be read, and the total is set to
    // match so the job shows as whole.
    auto size = std::filesystem::file_size(*placed, error);
    if (!error)
        job->received = static_cast<std::int64_t>(size);
    job->total = job->received;
    finish(job, "completed", "");
}

} // namespace mirn
