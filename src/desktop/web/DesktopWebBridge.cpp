// The bridge: what the client page may ask of the native side, and what the native side tells
// the page.
#include "desktop/web/BridgeMessages.h"
#include "desktop/web/DesktopWeb.h"
#include "desktop/web/PageScripts.h"
#include "platform/Overloaded.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mirn {
namespace {

// At most this many handed files are kept; openLocalFiles drops the rest.
constexpr std::size_t maximumPendingFiles = 100;
// Used when no transparency is stored or the stored value is out of range. Valid values run from 0
// to 80.
constexpr double defaultGlassTransparency = 25;
constexpr double maximumGlassTransparency = 80;
// The window's background until the page reports its paper.
constexpr std::array<double, 3> defaultDarkPaper{0.08, 0.10, 0.14};
// Paper colours as RGB fractions from 0 to 1, chosen by refreshGlass from the system appearance.
constexpr std::array<double, 3> defaultLightPaper{0.95, 0.96, 0.98};
// Refusal texts for replies: the "mirnAudio" handler gets the first, and every other handler gets
// the second.
constexpr const char* audioRequestRefused = "本地音频请求无效。";
constexpr const char* fileRequestRefused = "文件请求无效。";

// Passed unchanged to the client's settingsAction. A command that is neither listed here nor
// handled earlier in receiveSettingsCommand is ignored.
const std::vector<std::string> settingsActions{"lyrics", "lock",        "single",       "double",
                                               "triple", "bilingual",   "small",        "medium",
                                               "large",  "menu-lyrics", "reset-lyrics", "repair"};

bool isTransparency(double value) {
    // The value must be finite and from 0 to 80 inclusive; NaN and infinities fail.
    return std::isfinite(value) && value >= 0 && value <= maximumGlassTransparency;
}

} // namespace

bool DesktopWeb::acceptsBridgeFrame(const FrameFacts& frame) const {
    // The message must come from the main frame, and both the sending frame and the window's
    // current page must be the client page. Subframes, and a page that has navigated away, are
    // refused.
    return frame.mainFrame && isClientPage(frame.requestUrl) &&
           isClientPage(m_window->currentUrl());
}

void DesktopWeb::receiveMessage(const std::string& handler, const FrameFacts& frame,
                                const Json& body) {
    if (handler == "mirnDesktopTheme") {
        // Theme messages need only trusted URLs, not the client page, and auxiliary windows accept
        // them too.
        if (frame.mainFrame && trusted(frame.requestUrl) && trusted(m_window->currentUrl()))
            receiveTheme(body);
        return;
    }
    // Desktop messages arrive as a single string that is parsed; a body that is not a string, or
    // any other handler, is dropped.
    if (handler != "mirnDesktop" || m_auxiliary || !acceptsBridgeFrame(frame) || !body.is_string())
        return;
    receiveDesktopMessage(body);
}

void DesktopWeb::receiveDesktopMessage(const Json& body) {
    // receiveMessage passes only string bodies, so the body here always holds a string.
    auto message = bridge::parseDesktopMessage(body.get_ref<const std::string&>());
    if (!message)
        return;
    // Each kind of message goes to its one owner; a feature call that is unset makes its kind a
    // no-op.
    std::visit(Overloaded{
                   [&](const bridge::LocalAudioReady&) {
                       m_localAudioReady = true;
                       // Files handed over before the player was ready are delivered now.
                       deliverLocalFiles();
                   },
                   [&](const bridge::DownloadsList&) {
                       if (m_features.downloadsPublish)
                           m_features.downloadsPublish();
                   },
                   [&](const bridge::PageCommand& page) { receivePageCommand(page.command); },
                   [&](const bridge::SettingsCommand& settings) {
                       receiveSettingsCommand(settings.command);
                   },
                   [&](const bridge::OpenLink& link) { m_services.openUrl(link.url); },
                   [&](const bridge::UpdateCommand& update) {
                       if (m_features.updaterReceive)
                           m_features.updaterReceive(update.command);
                   },
                   [&](const bridge::GlassLayout& layout) {
                       // The layout is read against the window's current content size.
                       auto [width, height] = m_window->contentSize();
                       m_glass.receive(layout.message, width, height);
                   },
                   [&](const bridge::GlassPreferences& preferences) {
                       setGlassTransparency(preferences.transparency);
                   },
                   [&](const bridge::DownloadRequest& request) {
                       if (m_features.downloadsReceive)
                           m_features.downloadsReceive(request.message);
                   },
               },
               *message);
}

void DesktopWeb::receivePageCommand(const std::string& command) {
    // "ready" forces a settings push before pairing starts, so the page has its state first.
    // Unknown commands are ignored.
    if (command == "ready") {
        publishSettings(true);
        connect();
    } else if (command == "repair")
        reconnect();
    else if (command == "site")
        chooseSite(false, "");
    else if (command == "fullscreen")
        m_window->toggleFullscreen();
    else if (command == "back")
        navigate("back");
}

void DesktopWeb::receiveTheme(const Json& body) {
    // Exactly three numbers, each from 0 to 255. Any failure drops the whole message and leaves
    // the theme as it was. For example, [255, 128, 0] becomes 1.0, about 0.502 and 0.
    if (!body.is_array() || body.size() != 3)
        return;
    std::array<double, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!body[i].is_number())
            return;
        rgb[i] = body[i].get<double>();
        if (!std::isfinite(rgb[i]) || rgb[i] < 0 || rgb[i] > 255)
            return;
    }
    m_glass.theme(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255);
    m_window->setPaper(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255);
}

void DesktopWeb::receiveReplyMessage(const std::string& handler, const FrameFacts& frame,
                                     const Json& body, BridgeReply reply) {
    // The refusal is chosen from the handler name before parsing, so even a request that cannot be
    // parsed is answered with the right text.
    const char* refusal = handler == "mirnAudio" ? audioRequestRefused : fileRequestRefused;
    auto request = bridge::parseReplyRequest(handler, body);
    // Each path answers the reply exactly once: it is refused here, handed to one feature, or
    // answered directly.
    if (m_closing || m_auxiliary || !acceptsBridgeFrame(frame) || !request) {
        reply.error(refusal);
        return;
    }
    // The reply moves into the feature, which then must answer it. With no feature, the reply is
    // refused.
    auto toFeature = [&](const auto& feature, const Json& message) {
        if (feature)
            feature(message, std::move(reply));
        else
            reply.error(refusal);
    };
    std::visit(Overloaded{
                   [&](const bridge::AudioRequest& audio) {
                       // Audio requests are answered at once with the client's result.
                       reply.value(m_client->audioRequest(audio.path, audio.body));
                   },
                   [&](const bridge::LibraryCall& call) {
                       toFeature(m_features.libraryReceive, call.message);
                   },
                   [&](const bridge::FileRead& read) {
                       toFeature(m_features.localFilesRead, read.message);
                   },
               },
               *request);
}

void DesktopWeb::publishSettings(bool force) {
    if (m_auxiliary || m_closing || !isClientPage(m_window->currentUrl()))
        return;
    // The client's settings object, or an empty object when it returns something else, with the
    // window and glass fields laid over it.
    Json state = m_client->readSettings();
    if (!state.is_object())
        state = Json::object();
    bool fullscreen = m_window->fullscreen();
    state["origin"] = m_client->origin();
    state["connecting"] = m_selectingSite;
    state["customFrame"] = false;
    state["fullscreen"] = fullscreen;
    state["active"] = m_window->key();
    state["nativeGlass"] = nativeGlass;
    state["systemDark"] = m_window->systemDark();
    state["glassTransparency"] = glassTransparency();
    state["reduceTransparency"] = m_window->reduceTransparency();
    // The drag strip is hidden in fullscreen and shown otherwise.
    m_window->setDragStripHidden(fullscreen);
    // Object keys are kept sorted, so equal states give equal texts.
    auto text = json::compact(state);
    // An unforced push whose text matches the last one is skipped, so focus and fullscreen events
    // that change nothing make no page call.
    if (!force && text == m_lastSettings)
        return;
    m_lastSettings = text;
    m_window->callAsync(pagescripts::chromeReceive, Json{{"state", state}});
}

void DesktopWeb::receiveSettingsCommand(const std::string& command) {
    if (command == "state")
        publishSettings(true);
    else if (command == "show")
        show();
    else if (command == "paste-image")
        pasteChatImage(true);
    else if (command == "attention") {
        // Attention is requested only while the application is not active.
        if (!m_window->applicationActive())
            m_window->requestAttention();
    } else if (command == "attention-clear") {
    } else if (command == "site")
        chooseSite(false, "");
    else if (command == "network-probe")
        diagnoseNetwork();
    else if (command == "cache")
        clearApplicationCache();
    else if (command == "cache-size" || command == "cache-clear")
        cacheStorage(command == "cache-clear");
    else if (command == "fullscreen")
        m_window->toggleFullscreen();
    else if (command == "library")
        open("netease.html");
    else if (command == "downloads")
        downloadPage();
    else if (command == "back")
        navigate("back");
    else if (command == "reload")
        reload();
    else if (command == "quit")
        m_client->quit();
    else if (command == "about")
        showAbout();
    else if (std::find(settingsActions.begin(), settingsActions.end(), command) !=
             settingsActions.end())
        m_client->settingsAction(command);
    else
        return;
    // Every recognised command ends with an unforced settings push, so the page sees its effect.
    // Unknown commands returned before this point. "attention-clear" only triggers the push.
    publishSettings(false);
}

void DesktopWeb::navigate(const std::string& section) {
    m_window->callAsync(pagescripts::navigateEvent, Json{{"section", section}});
}

void DesktopWeb::localTransport(const std::string& action, const std::string& track) {
    if (m_closing || !isClientPage(m_window->currentUrl()))
        return;
    // Only these four actions pass; any other is dropped.
    if (action != "toggle" && action != "next" && action != "previous" && action != "stop")
        return;
    m_window->callAsync(pagescripts::localTransportEvent,
                        Json{{"action", action}, {"track", track}});
}

void DesktopWeb::audioOutputsChanged() {
    if (m_closing || !isClientPage(m_window->currentUrl()))
        return;
    m_window->evaluate(pagescripts::audioDevicesEvent);
}

void DesktopWeb::openLocalFiles(const std::vector<std::filesystem::path>& files) {
    // Any pending files are replaced by the first 100 of the new ones.
    auto count = std::min(files.size(), maximumPendingFiles);
    m_pendingAudioFiles.assign(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(count));
    show();
    // Suppose start has begun but no client page is resident or being loaded. If the site sheet is
    // showing it ends with response 2; otherwise the client page opens directly. Delivery then
    // waits for LocalAudioReady.
    if (m_startupBegun && !m_resident && !m_localNavigation) {
        if (m_siteSheetShown) {
            m_window->endSiteSheet(2);
        } else {
            m_localStartup = true;
            m_selectingSite = false;
            open("netease.html");
        }
    }
    deliverLocalFiles();
}

void DesktopWeb::deliverLocalFiles() {
    if (!m_localAudioReady || m_pendingAudioFiles.empty())
        return;
    if (m_closing || !isClientPage(m_window->currentUrl()))
        return;
    // Without localFilesAccept the page gets an empty array. The pending files are cleared after
    // conversion either way, so each batch is sent once.
    Json files = m_features.localFilesAccept ? m_features.localFilesAccept(m_pendingAudioFiles)
                                             : Json::array();
    m_pendingAudioFiles.clear();
    m_window->callAsync(pagescripts::localAudioReceive, Json{{"files", files}});
}

void DesktopWeb::siteChanged() {
    // Downloads for the old site stop, and the pairing state resets so the new origin pairs
    // afresh.
    if (m_features.downloadsStop)
        m_features.downloadsStop();
    m_resident = false;
    m_delivered.clear();
    m_busy = false;
    m_promptedUnavailable = false;
    open("netease.html");
}

void DesktopWeb::publishUpdates(const Json& state) {
    // Sent whatever page is showing, unless the shell is closing.
    if (!m_closing)
        m_window->callAsync(pagescripts::updatesReceive, Json{{"state", state}});
}

double DesktopWeb::glassTransparency() const {
    // The stored value may be a double or an integer. An integer 30 gives 30.0; 95 or a string
    // falls back to 25.
    auto stored = m_services.defaults.object("radioGlassTransparency");
    if (!stored)
        return defaultGlassTransparency;
    double value = 0;
    if (auto* number = std::get_if<double>(&*stored))
        value = *number;
    else if (auto* integer = std::get_if<std::int64_t>(&*stored))
        value = static_cast<double>(*integer);
    else
        return defaultGlassTransparency;
    return isTransparency(value) ? value : defaultGlassTransparency;
}

void DesktopWeb::setGlassTransparency(double value) {
    // Out-of-range values are ignored and not stored. A valid value is stored, applied to the
    // glass and published.
    if (m_auxiliary || !isTransparency(value))
        return;
    m_services.defaults.set("radioGlassTransparency", value);
    m_glass.setTransparency(value);
    m_glass.updateReadability();
    publishSettings(false);
}

void DesktopWeb::refreshGlass() {
    // Transparency and readability are set before the host is cleared and hidden. The paper then
    // goes back to the default for the system appearance.
    m_glass.setTransparency(glassTransparency());
    m_glass.updateReadability();
    m_glass.clear();
    m_glass.hide();
    m_glass.setReduceTransparency(m_window->reduceTransparency());
    bool dark = m_window->systemDark();
    auto colour = dark ? defaultDarkPaper : defaultLightPaper;
    m_window->setPaper(colour[0], colour[1], colour[2]);
}

void DesktopWeb::accessibilityDisplayChanged() {
    refreshGlass();
    // Forced, because the settings state carries reduceTransparency.
    publishSettings(true);
}

} // namespace mirn
