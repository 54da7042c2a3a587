/*
 * Drives one libmpv player on the main thread from site playback commands. apply() turns each
 * command into a load, pause, resume, seek or stop, and any DomainError raised on the way becomes
 * status "error" with its message through fail(). load() checks the stream path, finds libmpv,
 * takes the selected device from the sound server, then opens, configures, initialises and starts
 * the player. snapshot() drains libmpv events, applies the deadlines and reports a 14-key state.
 * The open handle and the taken device are released together by closePlayer(), and the last state
 * of a finished track is kept in m_finalState and served again after the player is closed.
 */
#include "audio/Engine.h"

#include "BuildSettings.h"
#include "audio/mirn_mpv.h"
#include "platform/Bundle.h"
#include "platform/DomainError.h"
#include "platform/MainThread.h"
#include "platform/Overloaded.h"
#include "platform/ProcessInfo.h"
#include "site/SiteEndpoints.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <unistd.h>

namespace mirn {

namespace {
// Seconds, as now() counts them, from load() until libmpv must report the file loaded before the
// source timeout fails it.
constexpr double loadLimit = 35;
// Seconds the player has, after load(), a file-loaded event or a live device switch, to show it
// holds the device exclusively.
constexpr double exclusiveConfirmLimit = 12;
// Caps the events read per snapshot so a busy player cannot hold the main thread; the rest wait
// for the next snapshot.
constexpr int eventsPerSnapshot = 100;

// Raw event ids and end-file reasons as mirn_mpv_event passes them through; drainEvents() compares
// against these.
constexpr int eventShutdown = 1;
constexpr int eventEndFile = 7;
constexpr int eventFileLoaded = 8;
constexpr int endReasonEof = 0;
constexpr int endReasonError = 4;

const char* const unknownActionMessage = "未知播放指令。";
const char* const badPathMessage = "音源凭证无效。";
const char* const noDeviceMessage = "未找到选定的输出设备，请在菜单栏重新选择。";
const char* const heldByOtherMessage = "输出设备已被其他程序独占。";
const char* const cannotLoadMessage = "libmpv 无法加载，请检查 brew install mpv 安装及架构。";
const char* const initializeFailedMessage = "Core Audio 播放内核初始化失败。";
const char* const shutdownMessage = "本地播放内核已退出，请重新请求当前歌曲。";
const char* const endFileErrorMessage = "音源或独占设备无法打开，请重新请求歌曲并检查设备。";
const char* const sourceTimeoutMessage = "音源读取超时，请检查站点连接并重新请求当前歌曲。";
const char* const exclusiveTimeoutMessage =
    "设备未能获得独占权限，请检查输出设备或是否被其他程序占用。已停止播放，不会回退到共享输出。";
const char* const commandFailedMessage = "播放指令失败。请重新请求当前歌曲。";
const char* const disconnectedMessage = "设备已断开，请刷新列表。";
const char* const selectHeldMessage = "该输出设备正被其他程序独占。";

// Failures built here are DomainError "Helper" code 1; apply() catches them and records the
// message through fail().
DomainError problem(const std::string& message) {
    return DomainError("Helper", 1, message);
}

// Shortest round-trip text of a double for libmpv options and commands, e.g. 12.5 gives "12.5"; a
// conversion error gives "0".
std::string decimal(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : "0";
}

// Only the native stream prefix followed by exactly 32 token characters passes; e.g. a
// 31-character tail fails the length test before any character is examined.
bool isStreamPath(const std::string& path) {
    // "/api/drive/native/stream/" and exactly 32 of A-Z, a-z, 0-9, "_" and "-".
    const std::string_view prefix = endpoints::nativeStreamPrefix;
    if (path.size() != prefix.size() + 32 || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end(),
                       [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9') || c == '_' || c == '-';
                       });
}
} // namespace

// Candidate paths in search order: the bundle's private frameworks when it has that directory,
// then three fixed system locations.
std::vector<std::filesystem::path> standardLibmpvLocations() {
    std::vector<std::filesystem::path> locations;
    auto frameworks = Bundle::main().privateFrameworksDirectory();
    if (!frameworks.empty())
        locations.push_back(frameworks / "libmpv.so.2");
    locations.emplace_back("/home/linuxbrew/.linuxbrew/lib/libmpv.so.2");
    locations.emplace_back(build::multiarchLibraryDirectory + std::string("/libmpv.so.2"));
    locations.emplace_back("/usr/local/lib/libmpv.so.2");
    return locations;
}

// Sets notInstalledMessage at once when no libmpv is found, so the first snapshot already reports
// it.
Engine::Engine(Environment environment) : m_environment(std::move(environment)) {
    refreshPlaybackKernel();
}

// Closes the player and gives any taken device back to the sound server.
Engine::~Engine() {
    closePlayer();
}

double Engine::now() const {
    return uptimeInSeconds(m_environment.clock.uptime());
}

// Checks existence only; whether the file really loads is learned in load() through mirn_mpv_open.
// A filesystem error counts as absent.
std::string Engine::library() const {
    for (const auto& location : m_environment.libraryLocations) {
        std::error_code ignored;
        if (std::filesystem::exists(location, ignored))
            return location.string();
    }
    return {};
}

void Engine::apply(const Json& command, const std::string& origin, const std::string& token) {
    apply(site::parsePlayback(command), origin, token);
}

// The sequence is recorded before the action runs, so the next snapshot's "ack" acknowledges the
// command even when it failed.
void Engine::apply(const site::PlaybackCommand& command, const std::string& origin,
                   const std::string& token) {
    MIRN_ASSERT_MAIN_THREAD();
    if (command.sequence)
        m_ack = *command.sequence;
    try {
        std::visit(Overloaded{
                       [&](const site::Load& load) { this->load(load, origin, token); },
                       [&](const site::Pause&) { setPaused(true); },
                       [&](const site::Resume&) { setPaused(false); },
                       [&](const site::Seek& seek) {
                           // A seek without a position is ignored; with one, an exact absolute
                           // seek goes through command(), whose failure is recorded like any
                           // other.
                           if (seek.position)
                               this->command({"seek", decimal(*seek.position), "absolute+exact"});
                       },
                       [&](const site::Stop&) { stop(); },
                       [&](const site::UnknownAction&) { throw problem(unknownActionMessage); },
                   },
                   command.playback);
    } catch (const DomainError& failure) {
        fail(failure.what());
    }
}

// With no player open, pause and resume do nothing rather than fail.
void Engine::setPaused(bool paused) {
    if (m_handle)
        set("pause", paused ? "yes" : "no");
}

// The previous track's state is reset before any check, so a rejected load ends with the new
// track, status "error" and the reason, set by apply() through fail().
void Engine::load(const site::Load& command, const std::string& origin, const std::string& token) {
    closePlayer();
    m_loaded = false;
    m_finalState.reset();
    m_track = command.track;
    m_title = command.title;
    m_error.clear();
    m_status = "loading";
    // E.g. now() 100 gives a source deadline of 135; without a file-loaded event by then,
    // confirmExclusiveOutput() fails the load with the source timeout.
    m_sourceDeadline = now() + loadLimit;

    const auto& path = command.path;
    if (!path || !isStreamPath(*path))
        throw problem(badPathMessage);
    auto libraryPath = library();
    if (libraryPath.empty())
        throw problem(notInstalledMessage);
    auto device = AudioDevice::selected();
    if (!device)
        throw problem(noDeviceMessage);
    // Checked before the device is taken, so a device another process holds fails at once with its
    // holder named instead of timing out.
    checkNotHeldByOthers(*device, heldByOtherMessage);
    auto output = openPlayer(libraryPath, *device);
    setOptions(output, token, command.position.value_or(0));
    // setOptions() runs first because libmpv takes these option strings only before
    // initialisation.
    if (mirn_mpv_initialize(m_handle) < 0)
        throw problem(initializeFailedMessage);
    std::string base = origin;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    this->command({"loadfile", base + *path, "replace"});
    set("pause", command.paused == false ? "no" : "yes");
    // The exclusive-hold deadline starts here and restarts on the file-loaded event.
    m_audioCheckDeadline = now() + exclusiveConfirmLimit;
}

// A device held by another process fails; one held by nobody, or by this process, passes.
void Engine::checkNotHeldByOthers(const AudioDevice& device, const char* message) const {
    // When the first reading shows a holder, the device passes only if a second reading names this
    // process; otherwise the error names the second reading's holder, or the first's when the
    // second is unreadable.
    auto owner = device.exclusiveOwner();
    if (!owner || *owner == -1)
        return;
    auto again = device.exclusiveOwner();
    if (!again || *again != ::getpid())
        throw problem(message + holderOf(again.value_or(*owner)));
}

// Names the process that holds a device, so the user knows what to quit; nothing when its name
// cannot be read (it ended, or belongs to another user's namespace).
std::string Engine::holderOf(std::int64_t pid) {
    auto name = processCommandName(pid);
    return name ? "（占用者：" + *name + "，进程 " + std::to_string(pid) + "）" : std::string();
}

ExclusiveOutput Engine::openPlayer(const std::string& path, const AudioDevice& device) {
    // The exclusive output is asked for before the device is taken, so a refusal leaves nothing to
    // give back.
    auto output = AudioDevice::system().exclusiveOutput(device.id);
    if (!output)
        throw problem(exclusiveTimeoutMessage);
    // The device is taken before libmpv is opened; if opening fails, closePlayer() gives it back.
    takeDevice(device.id);
    m_handle = mirn_mpv_open(path.c_str());
    if (!m_handle) {
        closePlayer();
        throw problem(cannotLoadMessage);
    }
    // Recorded only once the handle exists; holdsExclusively() compares the running driver with
    // m_exclusiveDriver.
    m_currentDevice = device;
    m_exclusiveDriver = output->driver;
    return *output;
}

void Engine::setOptions(const ExclusiveOutput& output, const std::string& token, double start) {
    // With config, scripts and ytdl off, the player runs on these options alone; "pause" yes
    // leaves load() to decide when playback starts.
    const std::vector<std::pair<std::string, std::string>> options{
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"vid", "no"},
        {"vo", "null"},
        {"ao", output.driver},
        {"audio-device", output.device},
        {"volume", "100"},
        {"replaygain", "no"},
        {"speed", "1"},
        {"idle", "yes"},
        {"keep-open", "no"},
        {"pause", "yes"},
        {"network-timeout", "25"},
        {"http-header-fields", "Authorization: Bearer " + token},
        // The bearer token only ever goes to a site whose certificate the system trusts.
        {"tls-verify", "yes"},
        // Requests go out without waiting to fill a packet (no Nagle delay on each new
        // connection).
        {"stream-lavf-o", "tcp_nodelay=1"},
    };
    for (const auto& [name, value] : options)
        option(name, value);
    for (const auto& [name, value] : cacheOptions())
        option(name, value);
    // A start at 0 is where playback begins anyway; setting it would make libmpv seek back
    // after probing and fetch the stream a second time.
    if (start > 0)
        option("start", decimal(start));
}

// 33554432 bytes is 32 MiB of read-ahead and 8388608 is 8 MiB kept behind the play position, held
// in memory only; the list is built once as a function-local static.
const std::vector<std::pair<std::string, std::string>>& Engine::cacheOptions() {
    static const std::vector<std::pair<std::string, std::string>> options{
        {"cache", "yes"},
        {"cache-on-disk", "no"},
        {"demuxer-max-bytes", "33554432"},
        {"demuxer-max-back-bytes", "8388608"},
    };
    return options;
}

// Error codes: 1 for a rejected option, 2 for a rejected property set, 3 for a failed command;
// each also fails when no player is open.
void Engine::option(const std::string& name, const std::string& value) {
    if (!m_handle || mirn_mpv_option(m_handle, name.c_str(), value.c_str()) < 0)
        throw DomainError("Helper", 1, "播放内核不支持设置：" + name);
}

void Engine::set(const std::string& name, const std::string& value) {
    if (!m_handle || mirn_mpv_set(m_handle, name.c_str(), value.c_str()) < 0)
        throw DomainError("Helper", 2, "播放操作失败：" + name);
}

// libmpv wants a NULL-terminated array of C strings; the pointers borrow from `arguments`, which
// outlives the call.
void Engine::command(const std::vector<std::string>& arguments) {
    std::vector<const char*> list;
    for (const auto& argument : arguments)
        list.push_back(argument.c_str());
    list.push_back(nullptr);
    if (!m_handle || mirn_mpv_command(m_handle, list.data()) < 0)
        throw DomainError("Helper", 3, commandFailedMessage);
}

// libmpv's string is copied and freed at once, so callers never hold libmpv memory; no player or
// an unreadable property gives nothing.
std::optional<std::string> Engine::property(const char* name) const {
    if (!m_handle)
        return std::nullopt;
    char* value = mirn_mpv_get(m_handle, name);
    if (!value)
        return std::nullopt;
    std::string copy = value;
    mirn_mpv_free(m_handle, value);
    return copy;
}

// Only a fully numeric string counts: "12.5" gives 12.5, while "", "12s" or a missing property
// give 0.
double Engine::numberProperty(const char* name) const {
    auto text = property(name);
    if (!text)
        return 0;
    char* end = nullptr;
    double value = std::strtod(text->c_str(), &end);
    return end == text->c_str() || *end != '\0' ? 0 : value;
}

// True only when the sound server names this process as holder and libmpv's running audio driver
// is the one the exclusive output asked for.
bool Engine::holdsExclusively() const {
    if (!m_currentDevice)
        return false;
    auto owner = m_currentDevice->exclusiveOwner();
    return owner && *owner == ::getpid() && property("current-ao") == m_exclusiveDriver;
}

// The saved state of a finished track is returned unchanged after its player is closed, so "ended"
// stays visible until the next load or stop.
Json Engine::snapshot() {
    MIRN_ASSERT_MAIN_THREAD();
    if (!m_handle && m_status == "ended" && m_finalState)
        return *m_finalState;
    if (m_handle) {
        // Events are read first, so the deadline checks see any file-loaded or end-file event.
        drainEvents();
        confirmExclusiveOutput();
    }
    bool finished = m_status == "ended" || m_status == "error";
    // 0 when there is no device or the sound server reports no rate.
    Json rate = 0;
    if (m_currentDevice)
        rate = AudioDevice::system().nominalSampleRate(m_currentDevice->id).value_or(0.0);
    Json state{
        {"track", m_track},
        {"paused", finished || property("pause") != "no"},
        {"buffering", property("paused-for-cache") == "yes"},
        {"seeking", property("seeking") == "yes"},
        {"position", numberProperty("time-pos")},
        {"duration", numberProperty("duration")},
        {"buffer", numberProperty("demuxer-cache-duration")},
        {"status", m_status},
        {"error", m_error},
        {"device", m_currentDevice ? m_currentDevice->name : ""},
        {"exclusive", holdsExclusively()},
        {"outputRate", rate},
        {"sourceRate", numberProperty("audio-params/samplerate")},
        {"ack", m_ack},
    };
    // The player closes on the first snapshot that reports an end or an error, after the state was
    // read from it. Only "ended" is kept for replay; later error snapshots are rebuilt from
    // m_status and m_error.
    if (finished) {
        closePlayer();
        m_loaded = false;
        state["exclusive"] = false;
        if (m_status == "ended")
            m_finalState = state;
    }
    return state;
}

// Polls until the queue is empty (event 0), the player is gone or the cap is reached.
void Engine::drainEvents() {
    for (int i = 0; i < eventsPerSnapshot && m_handle; ++i) {
        int error = 0, reason = -1;
        int event = mirn_mpv_event(m_handle, &error, &reason);
        if (event == 0)
            return;
        // libmpv shutting down ends playback with an error, and any later events stay unread.
        if (event == eventShutdown) {
            m_error = shutdownMessage;
            m_status = "error";
            return;
        }
        if (event == eventEndFile) {
            // A negative error or the error reason fails the load; other end reasons change
            // nothing here.
            if (reason == endReasonError || error < 0) {
                m_error = endFileErrorMessage;
                m_status = "error";
            } else if (reason == endReasonEof) {
                m_status = "ended";
            }
        } else if (event == eventFileLoaded) {
            // The hold deadline restarts from the load moment, e.g. loaded at 110 gives 122.
            m_loaded = true;
            m_audioCheckDeadline = now() + exclusiveConfirmLimit;
        }
    }
}

// Before the file loads only the source deadline counts. Once loaded, "playing" or "paused" is
// reported only while the device is held exclusively, and otherwise the earlier of the two
// deadlines fails the load.
void Engine::confirmExclusiveOutput() {
    if (m_status == "ended" || m_status == "error")
        return;
    if (!m_loaded) {
        // Only "loading" is timed here; loadingFailure() ignores the audio deadline while not
        // loaded.
        if (m_status == "loading")
            if (auto failure = loadingFailure(false, now(), m_sourceDeadline, m_audioCheckDeadline))
                fail(*failure);
        return;
    }
    if (holdsExclusively()) {
        m_status = property("pause") == "yes" ? "paused" : "playing";
        return;
    }
    if (auto failure = loadingFailure(true, now(), m_sourceDeadline, m_audioCheckDeadline))
        fail(*failure);
}

// Worked case with a source deadline of 135 and an audio deadline of 122: loaded at now 122
// returns the exclusive timeout; not loaded, now 134 returns nothing and now 135 the source
// timeout.
std::optional<std::string> Engine::loadingFailure(bool loaded, double now, double sourceDeadline,
                                                  double audioDeadline) {
    if (!loaded)
        return now >= sourceDeadline ? std::optional<std::string>(sourceTimeoutMessage)
                                     : std::nullopt;
    return now >= std::min(audioDeadline, sourceDeadline)
               ? std::optional<std::string>(exclusiveTimeoutMessage)
               : std::nullopt;
}

// Closing the player here also gives the device back, so a failed load leaves it free for other
// programs.
void Engine::fail(const std::string& message) {
    m_error = message;
    m_status = "error";
    closePlayer();
    m_loaded = false;
}

// With no handle and nothing taken it does nothing, so repeated calls are harmless.
void Engine::closePlayer() {
    if (m_handle) {
        mirn_mpv_close(m_handle);
        m_handle = nullptr;
    }
    closeTakenDevice();
}

// Unlike fail(), also clears the track, device, error and saved final state, leaving a blank idle
// engine.
void Engine::stop() {
    MIRN_ASSERT_MAIN_THREAD();
    closePlayer();
    m_loaded = false;
    m_status = "idle";
    m_track.clear();
    m_currentDevice.reset();
    m_finalState.reset();
    m_error.clear();
}

// An empty uid follows the current system output; the uid is stored as given.
void Engine::selectOutput(const std::string& uid) {
    MIRN_ASSERT_MAIN_THREAD();
    auto device = uid.empty() ? AudioDevice::systemOutput() : AudioDevice::withUid(uid);
    if (!device)
        throw problem(disconnectedMessage);
    checkNotHeldByOthers(*device, selectHeldMessage);
    // With a player open, the output switches live: the player moves to the new exclusive output,
    // the source deadline is lifted, and the hold must be confirmed again within the limit.
    if (m_handle) {
        auto output = AudioDevice::system().exclusiveOutput(device->id);
        if (!output)
            throw problem(exclusiveTimeoutMessage);
        set("audio-device", output->device);
        // The device is taken again only when it differs; the same device stays taken.
        if (m_takenDevice != device->id)
            takeDevice(device->id);
        m_currentDevice = device;
        m_exclusiveDriver = output->driver;
        m_sourceDeadline = std::numeric_limits<double>::infinity();
        m_audioCheckDeadline = now() + exclusiveConfirmLimit;
        m_status = "loading";
        m_error.clear();
    }
    // Stored even with no player open, so the next load uses it through AudioDevice::selected().
    m_environment.defaults.set("deviceUID", uid);
}

// The sound server lets go of `id` for the player; a device taken before is given back.
void Engine::takeDevice(std::uint32_t id) {
    closeTakenDevice();
    AudioDevice::system().take(id);
    m_takenDevice = id;
}

// Gives back only what takeDevice() recorded; otherwise it does nothing.
void Engine::closeTakenDevice() {
    if (m_takenDevice) {
        AudioDevice::system().giveBack(*m_takenDevice);
        m_takenDevice.reset();
    }
}

// Installing libmpv clears only the not-installed error and, with it, an "error" status. A missing
// library is reported only when no player is open and no other error is showing.
void Engine::refreshPlaybackKernel() {
    MIRN_ASSERT_MAIN_THREAD();
    if (!library().empty()) {
        if (m_error == notInstalledMessage) {
            m_error.clear();
            if (m_status == "error")
                m_status = "idle";
        }
    } else if (!m_handle && m_error.empty()) {
        m_error = notInstalledMessage;
    }
}

} // namespace mirn
