// The shell's window, its start, the client document and the pairing hand-off with the page.
#include "desktop/web/DesktopWeb.h"

#include "desktop/web/PageScripts.h"
#include "platform/Bundle.h"
#include "platform/MainThread.h"
#include "platform/Url.h"
#include "site/SiteEndpoints.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace mirn {
namespace {

// The update timer fires every 60 seconds, and each tick reaches the page only when updateTick
// finds the client page resident and showing.
constexpr auto updateInterval = std::chrono::seconds(60);
// Seconds that must pass between two repairs: reconnect compares the uptime with m_lastRepair, so
// a second request within 15 seconds of the last accepted one is dropped.
constexpr double repairInterval = 15;
// savePlaybackBeforeExit waits at most this long for the page's answer before it continues anyway.
constexpr auto saveLimit = std::chrono::milliseconds(800);
constexpr const char* clientPath = "/netease.html";

// Reads the whole file as bytes. It gives nothing when the file cannot be opened, the read fails
// or the text is not valid UTF-8, so a bad resource yields no text rather than part of one.
std::optional<std::string> readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad() || !json::isValidUtf8(text.view()))
        return std::nullopt;
    return std::move(text).str();
}

// Exactly eight ASCII digits: "12345678" passes, while "1234567" and "1234567a" do not. Any other
// code keeps connect from handing credentials to the page.
bool isPairingCode(const std::string& code) {
    return code.size() == 8 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text after the last slash, or the whole text when there is no slash: "/a/netease.html" gives
// "netease.html", and "/" gives "".
std::string lastPathComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

DesktopWeb::DesktopWeb(const DesktopShellServices& services,
                       std::shared_ptr<DesktopShellClient> client,
                       const WebWindowFactory& makeWindow, const DesktopFeatureSource& features,
                       bool auxiliary)
    : m_services(services), m_client(std::move(client)), m_auxiliary(auxiliary),
      m_utilityQueue("brackel.tavrin.web-cache", services.mainQueue),
      m_self(std::make_shared<DesktopWeb*>(this)) {
    // Only the main shell gets the bridge script and the menu. An auxiliary window gets just the
    // theme script and returns before the glass and the update timer are set up.
    MIRN_ASSERT_MAIN_THREAD();
    WebWindowSetup setup{.auxiliary = auxiliary, .themeScript = pagescripts::theme};
    if (!auxiliary) {
        // A missing or unreadable bridge resource leaves the script empty; construction does not
        // fail.
        if (auto file = m_services.resource("bridge", "js", ""))
            setup.bridgeScript = readText(*file).value_or("");
        setup.menu = mainMenu();
    }
    m_window = makeWindow(*this, setup);
    // The features are made after the window because their context holds a reference to it. The
    // publish call goes through weakly, so it does nothing once the shell is gone.
    m_features = features.make({*m_window, weakly([](DesktopWeb& self, const Json& state) {
                                    self.publishUpdates(state);
                                })});
    if (auxiliary)
        return;
    refreshGlass();
    // A repeating timer. Through weakly, a tick that comes after destruction does nothing.
    m_updateTimer = m_services.mainQueue.startTimer(
        updateInterval, true, weakly([](DesktopWeb& self) { self.updateTick(); }));
}

DesktopWeb::~DesktopWeb() {
    // The timer stops first, so no tick runs against a shell that is half torn down. The window is
    // closed only if it was made.
    m_updateTimer.reset();
    if (m_window)
        m_window->close();
}

bool DesktopWeb::enabled() {
    // A function-local static, so the bundle is read on the first call only and the answer is
    // kept.
    static const bool flag = infoSelectsDesktopEdition(Bundle::main().info());
    return flag;
}

const std::array<std::string, 2>& DesktopWeb::sites() {
    return endpoints::menuSites;
}

const std::vector<std::string>& DesktopWeb::clientPages() {
    static const std::vector<std::string> pages{"netease.html"};
    return pages;
}

void DesktopWeb::show() {
    if (m_closing)
        return;
    // Presenting the window cancels any pending hide after fullscreen. A closing shell is never
    // shown again.
    m_hideAfterFullscreen = false;
    m_window->present();
}

// The View menu's status line and the site menu's current site follow the shell.
void DesktopWeb::setStatus(const std::string& text) {
    m_status = text;
    m_window->setMenuTitle(statusLineTag, text);
    // The site label follows the client's current origin. A host starting with "ipv6." gives the
    // IPv6 label; any other host, or an origin that cannot be parsed, gives the ordinary one.
    auto site = Url::parse(m_client->origin());
    bool ipv6 = site && site->host.starts_with("ipv6.");
    m_window->setMenuTitle(currentSiteTag, std::string("当前站点：") + (ipv6 ? "IPv6" : "普通"));
}

void DesktopWeb::updateTick() {
    if (m_closing || m_auxiliary || !m_resident || !isClientPage(m_window->currentUrl()))
        return;
    m_window->callAsync(pagescripts::updatesTick, Json::object());
}

void DesktopWeb::start() {
    m_startupBegun = true;
    show();
    // Files handed over before start win: the client page opens directly and the site choice is
    // skipped. Otherwise a saved origin that is a built-in site is probed, and failing that the
    // chooser opens.
    if (!m_pendingAudioFiles.empty()) {
        m_localStartup = true;
        m_selectingSite = false;
        open("netease.html");
        return;
    }
    auto saved = m_services.defaults.object("siteOrigin");
    // The saved default must hold a string; any other type counts as no saved site.
    auto* site = saved ? std::get_if<std::string>(&*saved) : nullptr;
    if (site && isSite(*site)) {
        m_selectingSite = true;
        publishSettings(false);
        probeSite(*site, true);
        return;
    }
    chooseSite(true, "");
}

void DesktopWeb::open(const std::string& path) {
    auto base = Url::parse(m_client->origin() + "/");
    auto url = base ? Url::resolve(path, *base) : std::nullopt;
    if (!url)
        return;
    openLocal(url->text);
    show();
}

void DesktopWeb::openLocal(const std::string& url) {
    if (m_closing)
        return;
    // Once the client page is resident, going to it again only moves the page to its library
    // section; the page is not reloaded.
    if (m_resident && isClientPage(url)) {
        navigate("library");
        return;
    }
    auto parsed = Url::parse(url);
    // Only a trusted URL gets a document, found by its file name in the bundle. An untrusted or
    // unlisted page leaves the missing-resources status instead.
    auto document =
        parsed && trusted(url) ? clientHTML(lastPathComponent(parsed->path)) : std::nullopt;
    if (!document) {
        setStatus(desktopResourcesMissing);
        return;
    }
    loadClientDocument(*document, url);
}

void DesktopWeb::loadClientDocument(const std::string& html, const std::string& url) {
    // The URL is recorded before the load starts, so that this exact load is the one admitted.
    m_localNavigation = url;
    m_window->loadHtml(html, url);
}

std::optional<std::string> DesktopWeb::clientHTML(const std::string& name) const {
    const auto& pages = clientPages();
    // Only names listed in clientPages are read, from the bundle's Client folder. "netease.html"
    // splits at its last dot into the resource "netease" of type "html".
    if (std::find(pages.begin(), pages.end(), name) == pages.end())
        return std::nullopt;
    auto dot = name.rfind('.');
    auto file = m_services.resource(name.substr(0, dot), name.substr(dot + 1), "Client");
    return file ? readText(*file) : std::nullopt;
}

void DesktopWeb::connect() {
    // m_busy keeps a second pairing from starting while one is still in flight.
    if (m_auxiliary || m_closing || m_selectingSite || m_busy)
        return;
    if (!isClientPage(m_window->currentUrl()))
        return;
    auto code = m_client->credentials().first;
    if (!isPairingCode(code)) {
        setStatus("正在连接本地音频…");
        return;
    }
    m_busy = true;
    // "reused" tells the page whether this same code was already paired successfully.
    Json arguments{{"origin", m_client->origin()}, {"code", code}, {"reused", code == m_delivered}};
    m_window->callAsync(pagescripts::pair, arguments,
                        [weak = std::weak_ptr<DesktopWeb*>(m_self), code](ScriptOutcome outcome) {
                            if (auto self = weak.lock())
                                (*self)->finishHandoff(code, outcome);
                        });
}

void DesktopWeb::finishHandoff(const std::string& code, const ScriptOutcome& outcome) {
    // Busy is cleared first so that a later connect can run. An answer for a code that is no
    // longer the client's current code is dropped.
    m_busy = false;
    if (m_closing || m_client->credentials().first != code)
        return;
    // "paired" records the code and tells the client. "repair" asks for a rate-limited reconnect.
    // A failure or any other value only sets a waiting status.
    if (outcome.failed)
        setStatus("网页加载中 · 本地音频待连接");
    else if (outcome.value == "paired") {
        m_delivered = code;
        m_client->authorizationReady();
        setStatus("本地音频已连接 · 音源授权已就绪");
    } else if (outcome.value == "repair")
        reconnect();
    else
        setStatus("网页已连接 · 本地音频连接中");
}

void DesktopWeb::reconnect() {
    double now = uptimeInSeconds(m_services.clock.uptime());
    if (now - m_lastRepair <= repairInterval)
        return;
    m_lastRepair = now;
    // The delivered code is forgotten, so the next pairing is not marked as reused.
    m_delivered.clear();
    m_client->repair();
}

void DesktopWeb::downloadPage() {
    navigate("downloads");
    show();
}

void DesktopWeb::reload() {
    // Residency and the unavailable prompt are reset, so the reloaded page goes through the full
    // handshake again.
    m_client->audioDisconnected();
    m_promptedUnavailable = false;
    m_resident = false;
    open("netease.html");
}

void DesktopWeb::fullscreen() {
    m_window->toggleFullscreen();
}

void DesktopWeb::chooseConnection() {
    chooseSite(false, "");
}

void DesktopWeb::openSettings() {
    show();
    m_window->callAsync(pagescripts::openSettings, Json::object());
}

void DesktopWeb::showAbout() {
    show();
    m_window->callAsync(pagescripts::openAbout, Json::object());
}

void DesktopWeb::pasteFromMenu() {
    pasteChatImage(false);
}

bool DesktopWeb::windowShouldClose() {
    // The main window never closes from its button. It is hidden instead, and in fullscreen it
    // first leaves fullscreen and is hidden in windowDidExitFullScreen. Auxiliary or closing
    // windows may close.
    if (m_auxiliary || m_closing)
        return true;
    if (m_window->fullscreen()) {
        m_hideAfterFullscreen = true;
        m_window->toggleFullscreen();
    } else
        m_window->orderOut();
    return false;
}

void DesktopWeb::windowDidExitFullScreen() {
    if (m_hideAfterFullscreen) {
        m_hideAfterFullscreen = false;
        m_window->orderOut();
    }
    // Settings are published again because the fullscreen flag in the state has changed.
    publishSettings(false);
}

// The page saves its playback position, or 0.8 seconds pass: whichever comes first continues,
// exactly once.
void DesktopWeb::savePlaybackBeforeExit(std::function<void()> continuation) {
    // With no resident client page there is nothing to save, so the continuation runs at once.
    if (m_closing || m_auxiliary || !m_resident || !isClientPage(m_window->currentUrl())) {
        continuation();
        return;
    }
    // Whichever of the script's answer and the timer comes first sets the shared flag and runs the
    // continuation. The later one finds the flag set and does nothing.
    auto done = std::make_shared<bool>(false);
    auto finish = [done, continuation = std::move(continuation)] {
        if (!std::exchange(*done, true))
            continuation();
    };
    m_window->callAsync(pagescripts::savePlayback, Json::object(),
                        [finish](ScriptOutcome) { finish(); });
    m_services.mainQueue.postAfter(saveLimit, finish);
}

void DesktopWeb::shutdown() {
    // Runs once: the exchange makes every later call return here. Timer, glass, site flow, updater
    // and downloads stop before the window closes and onClose runs.
    if (std::exchange(m_closing, true))
        return;
    m_updateTimer.reset();
    m_glass.clear();
    endSiteFlow();
    if (m_features.updaterStop)
        m_features.updaterStop();
    if (m_features.downloadsStop)
        m_features.downloadsStop();
    m_client->removeOutputObserver();
    m_window->close();
    if (onClose)
        onClose();
}

MenuModel DesktopWeb::mainMenu() {
    // Menu actions hold the shell weakly, so an item chosen after the shell is gone does nothing.
    auto action = [this](void (DesktopWeb::*member)()) {
        return [weak = std::weak_ptr<DesktopWeb*>(m_self), member](const MenuItem&) {
            if (auto self = weak.lock())
                ((**self).*member)();
        };
    };
    auto item = [](std::string title, std::function<void(const MenuItem&)> run) {
        MenuItem entry{.title = std::move(title), .enabled = true};
        entry.action = std::move(run);
        return entry;
    };
    // Items that go straight to the client copy its shared pointer, so they do not need the shell.
    auto client = m_client;
    auto edit = [this](const char* command) {
        return [weak = std::weak_ptr<DesktopWeb*>(m_self), command](const MenuItem&) {
            if (auto self = weak.lock())
                (**self).m_window->editingCommand(command);
        };
    };
    auto submenu = [](std::string title, MenuModel items) {
        return MenuItem{.title = title, .enabled = true, .submenu = std::move(items)};
    };
    // The status line and current-site items carry the tags that setStatus retitles, so their
    // first titles last only until the first setStatus.
    return {
        item("显示Tavrin", [client](const MenuItem&) { client->openRecords(); }),
        item("设置…", action(&DesktopWeb::openSettings)),
        item("清理应用缓存…", action(&DesktopWeb::clearApplicationCache)),
        MenuItem::separatorItem(),
        submenu("编辑",
                {item("撤销", edit("Undo")), item("剪切", edit("Cut")), item("复制", edit("Copy")),
                 item("粘贴", action(&DesktopWeb::pasteFromMenu)),
                 item("全选", edit("SelectAll"))}),
        submenu("视图",
                {MenuItem{.title = m_status, .tag = statusLineTag}, MenuItem::separatorItem(),
                 item("返回", action(&DesktopWeb::back)), item("资料库", action(&DesktopWeb::home)),
                 item("本地下载", action(&DesktopWeb::downloadPage)), MenuItem::separatorItem(),
                 item("刷新网页", action(&DesktopWeb::reload)),
                 item("切换全屏", action(&DesktopWeb::fullscreen)),
                 item("关闭窗口",
                      [weak = std::weak_ptr<DesktopWeb*>(m_self)](const MenuItem&) {
                          // The menu's close item follows the same hide rules as the window's
                          // close button.
                          if (auto self = weak.lock())
                              (**self).windowShouldClose();
                      })}),
        submenu("连接站点", {MenuItem{.title = "当前站点：IPv6", .tag = currentSiteTag},
                             item("选择连接站点…", action(&DesktopWeb::chooseConnection))}),
        MenuItem::separatorItem(),
        item("关于Tavrin", action(&DesktopWeb::showAbout)),
        item("退出Tavrin", [client](const MenuItem&) { client->quit(); }),
    };
}

} // namespace mirn
