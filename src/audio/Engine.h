#pragma once

#include "audio/AudioDevice.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "site/SiteCommands.h"

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

struct mirn_mpv_handle;

namespace mirn {

// Where the engine looks for libmpv, first existing file first.
std::vector<std::filesystem::path> standardLibmpvLocations();

// Plays one authorised stream at a time through libmpv on one output device held exclusively,
// never on shared output. Main thread only. Failures inside apply() are recorded in `status`
// and `error`, never thrown.
class Engine {
public:
    struct Environment {
        Clock& clock;
        Defaults& defaults;
        std::vector<std::filesystem::path> libraryLocations = standardLibmpvLocations();
    };

    static constexpr const char* notInstalledMessage =
        "尚未安装播放内核，请点击菜单栏的“安装 mpv”并在终端完成安装。";

    explicit Engine(Environment environment);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // `origin` is the selected site's base URL, `token` the pairing's bearer token.
    void apply(const site::PlaybackCommand& command, const std::string& origin,
               const std::string& token);
    // The same, read from the command's JSON.
    void apply(const Json& command, const std::string& origin, const std::string& token);
    // The 14-key state snapshot; drains libmpv events and enforces the deadlines.
    Json snapshot();
    void stop();
    // Throws DomainError "Helper" 1 or 2. An empty `uid` follows the system output.
    void selectOutput(const std::string& uid);
    void refreshPlaybackKernel();
    // The first existing libmpv location, or empty.
    std::string library() const;

    // The memory-only stream cache: names and values of the libmpv options that set it.
    static const std::vector<std::pair<std::string, std::string>>& cacheOptions();

    // The deadline rule: the failure message, or nothing.
    static std::optional<std::string> loadingFailure(bool loaded, double now, double sourceDeadline,
                                                     double audioDeadline);

    const std::string& track() const { return m_track; }
    const std::string& title() const { return m_title; }
    const std::string& status() const { return m_status; }
    const std::string& error() const { return m_error; }
    bool hasPlayer() const { return m_handle != nullptr; }
    // libmpv said the file is loaded (as of the last snapshot).
    bool fileLoaded() const { return m_loaded; }

private:
    void load(const site::Load& command, const std::string& origin, const std::string& token);
    void setPaused(bool paused);
    void checkNotHeldByOthers(const AudioDevice& device, const char* message) const;
    static std::string holderOf(std::int64_t pid);
    ExclusiveOutput openPlayer(const std::string& path, const AudioDevice& device);
    void setOptions(const ExclusiveOutput& output, const std::string& token, double start);
    void takeDevice(std::uint32_t id);
    void option(const std::string& name, const std::string& value);
    void set(const std::string& name, const std::string& value);
    void command(const std::vector<std::string>& arguments);
    std::optional<std::string> property(const char* name) const;
    double numberProperty(const char* name) const;
    bool holdsExclusively() const;
    void drainEvents();
    void confirmExclusiveOutput();
    void fail(const std::string& message);
    void closePlayer();
    void closeTakenDevice();
    double now() const;

    Environment m_environment;
    mirn_mpv_handle* m_handle = nullptr;
    std::string m_track;
    std::string m_title;
    std::string m_status = "idle";
    std::string m_error;
    std::int64_t m_ack = 0;
    bool m_loaded = false;
    double m_audioCheckDeadline = std::numeric_limits<double>::infinity();
    double m_sourceDeadline = std::numeric_limits<double>::infinity();
    std::optional<AudioDevice> m_currentDevice;
    std::optional<Json> m_finalState;
    // The device taken from the sound server for the open player.
    std::optional<std::uint32_t> m_takenDevice;
    // The driver of the open player's output ("current-ao" reads it once the device is open).
    std::string m_exclusiveDriver;
};

} // namespace mirn
