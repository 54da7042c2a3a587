#pragma once

#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/HttpSession.h"
#include "platform/Json.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mirn {

// Where an update comes from and goes to.
struct UpdateLocations {
    // The running application bundle (links resolved) and its executable.
    std::filesystem::path application;
    std::filesystem::path executable;
    // The version the application carries ("0.0.0" when it has none).
    std::string currentVersion;
    // The bundle's trusted update key ("update-public.der"), when it has one.
    std::optional<std::filesystem::path> publicKey;
    // "$XDG_DATA_HOME/BrackelMirn/Radio/Updates", and the folder for downloaded files.
    std::filesystem::path updatesRoot;
    std::filesystem::path temporary;
    // The only origins updates are fetched from.
    std::vector<std::string> sites;
};

struct UpdaterEnvironment {
    MainQueue& mainQueue;
    Clock& clock;
    // Where the preparation (download, check, unpacking) runs; it outlives the updater.
    SerialQueue& worker;
    // The site selected in the shell, and the page's state delivery.
    std::function<std::string()> origin;
    std::function<void(const Json& state)> publish;
    std::function<std::unique_ptr<HttpSession>(HttpSessionConfiguration)> makeSession;
    // The install confirmation, the installer's start (throws when it cannot start), and the
    // application's normal quit.
    std::function<int(const Alert&)> runAlert;
    std::function<void(const std::filesystem::path& executable,
                       const std::vector<std::string>& arguments)>
        startInstaller;
    std::function<void()> terminate;
    UpdateLocations locations;
};

// The page's updater: "state", "download", "cancel" and "install". A download fetches and checks
// the signed manifest and the package on a worker thread, unpacks and checks the bundle, stages it
// beside the application and writes the install plan; "install" asks the user and hands over to
// the installer, a copy of the executable that replaces the bundle once the application has
// quit. Commands and publishing belong to the main thread.
class DesktopUpdater : public std::enable_shared_from_this<DesktopUpdater> {
public:
    static std::shared_ptr<DesktopUpdater> make(UpdaterEnvironment environment);
    DesktopUpdater(const DesktopUpdater&) = delete;
    DesktopUpdater& operator=(const DesktopUpdater&) = delete;

    void receive(const std::string& command);
    // Cancels a running preparation or discards a prepared update.
    void stop();
    // The shell is closing: nothing more is published, and a running preparation ends quietly.
    void close();
    // The state last published.
    const Json& state() const { return m_state; }

    // Phase, message and progress (clamped into 0...1), published from the main queue.
    void report(const std::string& phase, const std::string& message, double progress);
    // Worker thread: the body of `url` in a file of its own, at most `maximum` bytes; `expected`
    // (0 for none) drives progress. Blocks until the transfer ends; throws on failure.
    std::filesystem::path fetch(const std::string& url, std::int64_t maximum,
                                std::int64_t expected);

private:
    explicit DesktopUpdater(UpdaterEnvironment environment);

    struct FetchResult {
        std::filesystem::path file;
        std::string error;
        bool cancelled = false;
    };

    void download();
    void install();
    void runPreparation(const std::string& origin);
    void prepare(const std::string& origin);
    std::filesystem::path stageBundle(const std::filesystem::path& unpacked);
    void becomeReady(const std::filesystem::path& plan);
    void cleanup();
    void throwIfCancelled();
    bool isCancelled();
    void onFetchProgress(std::int64_t written, std::int64_t announced);
    void onFetchCompleted(HttpResult result);
    FetchResult received(HttpResult& result);

    UpdaterEnvironment m_environment;

    std::mutex m_lock;
    std::condition_variable m_fetchDone;
    std::shared_ptr<HttpTask> m_task;
    std::optional<FetchResult> m_result;
    bool m_cancelled = false;
    bool m_closed = false;
    std::int64_t m_limit = 0;
    std::int64_t m_expected = 0;
    std::filesystem::path m_work;
    std::filesystem::path m_staged;

    // Main thread.
    bool m_running = false;
    // Counts preparations, so that a finished one clears `m_running` only while it is current.
    std::uint64_t m_preparation = 0;
    bool m_installing = false;
    Uptime m_lastProgress{};
    std::optional<std::filesystem::path> m_plan;
    Json m_state = Json{{"phase", "idle"}};
};

} // namespace mirn
