// The desktop web shell with the real WebKitGTK, its web process extension and the site double:
// the bridge's gates, the navigation rules and the pairing hand-off, each through the real page.
#include "desktop/web/DesktopWeb.h"

#include "BuildSettings.h"
#include "desktop/files/DesktopLocalFiles.h"
#include "desktop/files/DesktopMusicLibrary.h"
#include "desktop/webkit/DesktopClipboard.h"
#include "desktop/webkit/WebWindowGtk.h"
#include "fakes/MemoryDefaults.h"
#include "fakes/RecordingShellClient.h"
#include "platform/Base64.h"
#include "platform/glib/GlibPtr.h"
#include "platform/glib/MainQueueGLib.h"
#include "support/DesktopWebFixture.h"
#include "support/InProcessHelper.h"
#include "support/RunLoop.h"
#include "support/SiteDoubleProcess.h"
#include "support/WebProcess.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process of this one by its command name; 0 when there is none.
// The site chooser on screen, once it is up.
GtkDialog* openSiteChooser() {
    // Keeps the last visible message dialog among the toplevel windows; only the list is freed,
    // not the windows in it.
    GtkDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_DIALOG(item->data);
    g_list_free(windows);
    return found;
}

// The titles of the chooser pop-up's rows.
std::vector<std::string> siteTitles(GtkComboBox* popup) {
    std::vector<std::string> titles;
    // Reads column 1 of each row; a row without a title gives an empty string, and GUnique frees
    // each copied string.
    auto* model = gtk_combo_box_get_model(popup);
    GtkTreeIter row;
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        GUnique<char> title;
        gtk_tree_model_get(model, &row, 1, &title, -1);
        titles.emplace_back(title ? title.get() : "");
    }
    return titles;
}

TEST_F(DesktopWebTest, TheClientPageRunsUnderTheSiteOriginAndReportsReady) {
    // The query string must survive the load unchanged.
    openClientPage(clientUrl + "?test=local");
    auto location = run("return {origin: location.origin, path: location.pathname, "
                        "query: location.search, bridge: typeof window.MirnDesktop};");
    EXPECT_EQ(location["origin"], site);
    EXPECT_EQ(location["path"], "/netease.html");
    EXPECT_EQ(location["query"], "?test=local");
    EXPECT_EQ(location["bridge"], "object");
    // The bridge's ready message may come after the load, so it is awaited rather than read once.
    EXPECT_TRUE(eventually([&] { return shell->localAudioReady(); }))
        << "the page said local-audio-ready through the bridge";
    EXPECT_EQ(shell->status(), "正在连接本地音频…") << "no pairing code yet";
    EXPECT_TRUE(eventually([&] {
        // The theme script's first report, before the test changes --paper, is the page's own
        // paper colour.
        return paper() == std::vector<long>{244, 239, 230};
    })) << "the theme script reports the page's paper colour";
    window->present(); // a hidden page gets no animation frames
    // Changing the page's --paper variable must reach the window through the theme script.
    run("document.body.style.setProperty('--paper', 'rgb(20, 30, 40)');");
    EXPECT_TRUE(eventually([&] { return paper() == std::vector<long>{20, 30, 40}; }));
    GdkRGBA* background = nullptr;
    gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(window->gtkWindow())),
                          GTK_STATE_FLAG_NORMAL, "background-color", &background, nullptr);
    ASSERT_NE(background, nullptr);
    // GTK keeps channels on a 0 to 1 scale; 30/255 scaled back by 255 and rounded gives the page's
    // green of 30.
    EXPECT_EQ(std::lround(background->green * 255), 30) << "the window's own background";
    EXPECT_EQ(background->alpha, 1) << "opaque";
    gdk_rgba_free(background);
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    // The window's colour follows the page, but the desktop's dark-theme preference is left as it
    // was.
    EXPECT_FALSE(dark) << "a dark paper tints the window; light or dark stays the desktop's";
}

TEST_F(DesktopWebTest, TheWindowsKeysReachTheShell) {
    openClientPage();
    auto* toplevel = G_OBJECT(window->gtkWindow());
    run("window.__sections = [];"
        "addEventListener('mirn:radio-navigate', (e) => window.__sections.push(e.detail));");
    // Ctrl+2 must become the downloads section and Ctrl+[ the back navigation, in that order.
    gtk_accel_groups_activate(toplevel, GDK_KEY_2, GDK_CONTROL_MASK);
    gtk_accel_groups_activate(toplevel, GDK_KEY_bracketleft, GDK_CONTROL_MASK);
    EXPECT_TRUE(eventually([&] { return run("return window.__sections;").size() == 2; }));
    EXPECT_EQ(run("return window.__sections;"), (Json{"downloads", "back"}));
    gtk_accel_groups_activate(toplevel, GDK_KEY_r, GDK_CONTROL_MASK);
    // Ctrl+R reloads: the client sees one disconnect and the page becomes resident again.
    EXPECT_TRUE(eventually([&] { return client->disconnects == 1 && shell->resident(); }))
        << "Ctrl+R reloads the page";
    // The reloaded page has lost the listener's global, so the value comes back null.
    EXPECT_TRUE(run("return window.__sections ?? null;").is_null());
}

// Answers the next script dialog from inside its modal loop: `respond` gets the dialog.
void answerNextDialog(std::function<void(GtkDialog*)> respond) {
    // Answers come from a timer, because confirm() and prompt() block in a modal loop until a
    // button is pressed; the callback is heap-held so it outlives this call.
    auto* pending = new std::function<void(GtkDialog*)>(std::move(respond));
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            GtkDialog* dialog = nullptr;
            for (GList* item = windows; item; item = item->next)
                if (GTK_IS_MESSAGE_DIALOG(item->data) &&
                    gtk_widget_get_visible(GTK_WIDGET(item->data)))
                    dialog = GTK_DIALOG(item->data);
            g_list_free(windows);
            // Keeps polling every 50 ms until a message dialog is on screen.
            if (!dialog)
                return G_SOURCE_CONTINUE;
            auto* respond = static_cast<std::function<void(GtkDialog*)>*>(data);
            (*respond)(dialog);
            // Each callback answers one dialog, then the timer is removed.
            delete respond;
            return G_SOURCE_REMOVE;
        },
        pending);
}

std::string dialogMessage(GtkDialog* dialog) {
    char* text = nullptr;
    // The text property comes back as a copy that must be freed; null becomes an empty string.
    g_object_get(dialog, "text", &text, nullptr);
    std::string message = text ? text : "";
    g_free(text);
    return message;
}

TEST_F(DesktopWebTest, ScriptDialogsAreModalWithTheirButtonsAndLimits) {
    openClientPage();
    std::string seen;
    answerNextDialog([&](GtkDialog* dialog) {
        seen = dialogMessage(dialog);
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
    });
    EXPECT_EQ(run("return confirm('继'.repeat(1300));"), true);
    // A 1300-character message is cut to 1200 before the dialog shows it, counted in characters,
    // not bytes.
    EXPECT_EQ(g_utf8_strlen(seen.c_str(), -1), 1200);
    answerNextDialog([](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
    EXPECT_EQ(run("return confirm('again');"), false);
    answerNextDialog([](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
    EXPECT_TRUE(run("return prompt('name?', 'typed');").is_null())
        << "a cancelled prompt gives nothing even with text in its field";
    answerNextDialog([](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_OK); });
    // An accepted prompt returns the text in its field, here the default.
    EXPECT_EQ(run("return prompt('name?', 'typed');"), "typed");
}

TEST_F(DesktopWebTest, MessagesFromTheClientPageReachEveryRoad) {
    openClientPage();
    // One message per road; the ftp link is refused and must reach no road at all.
    post("mirnDesktop", "JSON.stringify({action: 'open-link', url: 'https://example.org/a'})");
    post("mirnDesktop", "JSON.stringify({action: 'app-update', command: 'check'})");
    post("mirnDesktop", "JSON.stringify({action: 'desktop-command', command: 'lyrics'})");
    post("mirnDesktop", "JSON.stringify({action: 'open-link', url: 'ftp://example.org/a'})");
    post("mirnDesktop", "JSON.stringify({action: 'download', id: 'x'})");
    // The download message is posted last, so once it arrives the earlier ones are checked.
    ASSERT_TRUE(eventually([&] { return downloads.size() == 1; }));
    EXPECT_EQ(browser, std::vector<std::string>{"https://example.org/a"});
    EXPECT_EQ(updates, std::vector<std::string>{"check"});
    EXPECT_EQ(client->actions, std::vector<std::string>{"lyrics"});
    EXPECT_EQ(downloads, (std::vector<Json>{{{"action", "download"}, {"id", "x"}}}))
        << "a refused link reaches no other feature";

    // The reply handlers answer through the returned promise: the audio road gives back its path
    // and the file road a read of the given id.
    auto audio = run("return await window.webkit.messageHandlers.mirnAudio.postMessage("
                     "{path: '/api/drive/native/status', body: {}});");
    EXPECT_EQ(audio, (Json{{"path", "/api/drive/native/status"}}));
    auto file = run("return await window.webkit.messageHandlers.mirnLocalFile.postMessage("
                    "{id: 'f1'});");
    EXPECT_EQ(file["read"]["id"], "f1");
}

// Each command of the page, posted by the page, and what it reached.
TEST_F(DesktopWebTest, EveryPageCommandReachesItsAction) {
    openClientPage();
    // A quiet document in place of the client page's own (which answers some of these events
    // with messages of its own), so that only what the window does is seen.
    run("document.open(); document.write('<!doctype html><title>quiet</title>'); "
        "document.close();");
    run("window.__seen = [];"
        "addEventListener('mirn:radio-navigate', (e) => window.__seen.push(e.detail));"
        "window.MirnRadioChrome = {receive() { window.__seen.push('state'); },"
        "  openSettings() {}, openAbout() { window.__seen.push('about'); }};");
    // Takes and clears the page's list in one script, so each row sees only what it caused.
    auto seen = [&] { return run("const s = window.__seen; window.__seen = []; return s;"); };
    auto command = [](const std::string& name) {
        return "JSON.stringify({action: 'desktop-command', command: '" + name + "'})";
    };
    // `pageSaw`: what the page must have been told (settings it is sent again when the window's
    // focus changes are not counted).
    struct Row {
        std::string body;
        std::vector<std::string> calls;
        Json pageSaw;
    };
    // Each row: a message body, the shell calls it must cause, and what the page must be told.
    const Row rows[] = {
        {"'downloads-list'", {"downloads-publish"}, Json::array()},
        {"JSON.stringify({action: 'glass-layout', version: 1})", {}, Json::array()},
        {"JSON.stringify({action: 'glass-preferences', transparency: 40})", {}, {"state"}},
        {command("state"), {}, {"state"}},
        {command("library"), {}, {"library"}},
        {command("downloads"), {}, {"downloads"}},
        {command("back"), {}, {"back"}},
        {command("about"), {}, {"about"}},
        {command("bilingual"), {}, Json::array()},
        {"'back'", {}, {"back"}},
        {"'ready'", {}, {"state"}},
        {"'no-such-command'", {}, Json::array()},
    };
    for (const auto& row : rows) {
        calls.clear();
        post("mirnDesktop", row.body);
        Json told = Json::array();
        auto takeSeen = [&] {
            for (const auto& item : seen())
                told.push_back(item);
        };
        // What the row expects to happen, then a moment for what must not.
        eventually([&] {
            takeSeen();
            return calls.size() >= row.calls.size() &&
                   std::all_of(row.pageSaw.begin(), row.pageSaw.end(), [&](const Json& item) {
                       return std::find(told.begin(), told.end(), item) != told.end();
                   });
        });
        settle(150ms);
        takeSeen();
        // Shell calls must match the row exactly.
        EXPECT_EQ(calls, row.calls) << row.body;
        for (const auto& item : row.pageSaw)
            EXPECT_NE(std::find(told.begin(), told.end(), item), told.end())
                << row.body << " " << item;
        // Anything else the page was told must be in the row, except 'state', which may also be
        // sent when the window's focus changes.
        for (const auto& item : told)
            EXPECT_TRUE(item == "state" || std::find(row.pageSaw.begin(), row.pageSaw.end(),
                                                     item) != row.pageSaw.end())
                << row.body << " " << item;
    }
    // Of all rows, only bilingual is forwarded to the client as an action.
    EXPECT_EQ(client->actions, std::vector<std::string>{"bilingual"});
    post("mirnDesktop", "'repair'");
    // The repair message reaches the client once.
    EXPECT_TRUE(eventually([&] { return client->repairs == 1; }));
    post("mirnDesktop", command("show"));
    EXPECT_TRUE(
        eventually([&] { return gtk_widget_get_visible(GTK_WIDGET(window->gtkWindow())); }));
    post("mirnDesktop", "'site'");
    GtkDialog* chooser = nullptr;
    ASSERT_TRUE(eventually([&] { return (chooser = openSiteChooser()) != nullptr; }));
    GUnique<char> message;
    g_object_get(chooser, "text", &message, nullptr);
    EXPECT_STREQ(message.get(), "选择连接站点");
    // Answered with response 1, the chooser closes and no sheet remains on the window.
    gtk_dialog_response(chooser, 1);
    EXPECT_FALSE(window->hasSheet());
    post("mirnDesktop", command("quit"));
    EXPECT_TRUE(eventually([&] { return client->quits == 1; }));
}

TEST_F(DesktopWebTest, MessagesFromElsewhereDoNothingAndReplyHandlersRefuse) {
    openClientPage();
    // The client page's own requests (its list of outputs).
    ASSERT_TRUE(eventually([&] { return !client->audioRequests.empty(); }));
    // The client page's own audio requests so far; none of the refused calls below may add to
    // them.
    auto own = client->audioRequests.size();
    auto refused = [&](const std::string& handler, const std::string& body) {
        return run("try { await window.webkit.messageHandlers." + handler + ".postMessage(" + body +
                   "); return 'answered'; } catch (e) { return e.message; }");
    };
    // A bad body from the client page itself.
    post("mirnDesktop", "{action: 'open-link', url: 'https://example.org/object'}");
    // The revoke path is refused even from the client page, as is a body that is a bare string.
    EXPECT_EQ(refused("mirnAudio", "{path: '/api/drive/native/revoke', body: {}}"),
              "本地音频请求无效。");
    EXPECT_EQ(refused("mirnAudio", "'status'"), "本地音频请求无效。");
    // A subframe of the client page.
    postFromSubframe("mirnDesktop",
                     "JSON.stringify({action: 'open-link', url: 'https://example.org/sub'})");
    // The subframe's reply handler rejects with the file road's refusal text.
    EXPECT_EQ(run("const frame = document.querySelector('iframe');"
                  "try { await frame.contentWindow.webkit.messageHandlers.mirnLocalFile"
                  ".postMessage({id: 1}); return 'answered'; } catch (e) { return e.message; }"),
              "文件请求无效。");
    // The main frame on another path.
    run("history.pushState({}, '', '/other.html');");
    post("mirnDesktop", "JSON.stringify({action: 'open-link', url: 'https://example.org/path'})");
    EXPECT_EQ(refused("mirnAudio", "{path: '/api/drive/native/status', body: {}}"),
              "本地音频请求无效。");
    run("history.pushState({}, '', '/netease.html');");
    // The page of a site that is no longer the selected one.
    client->siteOrigin = build::ipv6SiteOrigin;
    post("mirnDesktop", "JSON.stringify({action: 'open-link', url: 'https://example.org/old'})");
    EXPECT_EQ(refused("mirnLocalFile", "{id: 2}"), "文件请求无效。");
    client->siteOrigin = site;
    // A valid message sent last reaches the browser, showing the earlier ones were refused and not
    // merely delayed.
    post("mirnDesktop", "JSON.stringify({action: 'open-link', url: 'https://example.org/last'})");
    ASSERT_TRUE(eventually([&] { return !browser.empty(); }));
    EXPECT_EQ(browser, std::vector<std::string>{"https://example.org/last"});
    // None of the refused audio calls reached the client.
    EXPECT_EQ(client->audioRequests.size(), own);
}

TEST_F(DesktopWebTest, TheMainFrameNeverLeavesTheClientPage) {
    openClientPage();
    // As the listener's own clicks: evaluated with a user gesture, as a real click has one.
    auto click = [&](const std::string& href) {
        window->evaluate("{ const link = document.createElement('a'); link.href = '" + href +
                         "'; document.body.append(link); link.click(); }");
        // Settling after each click lets any navigation decision finish before the next.
        settle();
    };
    click("/about.html");
    click("https://example.org/news");
    // A script redirect is neither followed nor handed to the browser.
    run("location.href = '/redirected.html';");
    settle();
    EXPECT_EQ(browser, (std::vector<std::string>{site + "/about.html", "https://example.org/news"}))
        << "clicks leave for the browser, script redirects go nowhere";
    // The main frame stays on the client page throughout.
    EXPECT_EQ(window->currentUrl(), clientUrl);

    run("window.__sections = [];"
        "addEventListener('mirn:radio-navigate', (e) => window.__sections.push(e.detail));");
    // The downloads page, even when clicked, becomes the downloads section.
    click("/netease-downloads.html");
    auto newWindow = [&](const std::string& href) {
        window->evaluate("{ const link = document.createElement('a'); link.href = '" + href +
                         "'; link.target = '_blank'; document.body.append(link); link.click(); }");
        settle();
    };
    // A _blank link to the client page becomes the library section; one to another site goes to
    // the browser.
    newWindow("/netease.html");
    newWindow("https://example.org/tab");
    window->evaluate("window.open('https://example.org/popup');");
    settle();
    EXPECT_EQ(run("return window.__sections;"), (Json{"downloads", "library"}))
        << "the downloads page and a new window for the client page become sections of the "
           "page, which is not reloaded";
    EXPECT_EQ(browser.back(), "https://example.org/tab");
    // The three are the about page, the news link and the tab; the popup opened by script added
    // nothing.
    EXPECT_EQ(browser.size(), 3u) << "script-opened windows open nothing";
}

TEST_F(DesktopWebTest, SubframesHoldOnlyTheirOwnDocuments) {
    openClientPage();
    // An inline srcdoc frame loads its own document.
    auto loaded = run("const inline = document.createElement('iframe');"
                      "inline.srcdoc = '<p id=x>inline</p>';"
                      "await new Promise((done) => { inline.onload = done; "
                      "document.body.append(inline); });"
                      "return inline.contentDocument?.getElementById('x')?.textContent ?? null;");
    EXPECT_EQ(loaded, "inline");
    // Clears the double's request log so only the API frame's request would appear.
    double_->reset();
    run("const api = document.createElement('iframe');"
        "api.src = '/api/drive/native/status'; document.body.append(api);");
    // 800 ms gives the frame time to request, were it allowed.
    settle(800ms);
    EXPECT_TRUE(double_->requestsTo("/api/drive/native/status").empty())
        << "a subframe of the site's API never loads";
}

// The window's calls into the page: named arguments arrive as they were given, and the answer is
// the value the function settles with, or a failure.
TEST_F(DesktopWebTest, TheWindowsCallsAnswerWithTheirValueOrAFailure) {
    openClientPage();
    run("const frame = document.createElement('iframe'); frame.srcdoc = '<p>inner</p>';"
        "await new Promise((done) => { frame.onload = done; document.body.append(frame); });");
    struct Case {
        const char* body;
        Json arguments;
        bool failed;
        Json value;
    };
    // Quotes, backslash, backtick, template and script-closing text must all arrive as given, not
    // interpreted.
    const Json text = "引号 \" ' \\ ` ${x} </script>";
    const std::vector<Case> cases = {
        {"return {text, count: count + 1};", Json{{"text", text}, {"count", 41}}, false,
         Json{{"text", text}, {"count", 42}}},
        {"return await new Promise((done) => setTimeout(() => done([1, 'two']), 50));",
         Json::object(), false, Json{1, "two"}},
        {"return window === window.top && "
         "document.body.contains(document.querySelector('iframe'));",
         Json::object(), false, true},
        {"document.title;", Json::object(), false, Json()},
        {"throw new Error('no');", Json::object(), true, Json()},
        {"return await Promise.reject(new Error('no'));", Json::object(), true, Json()},
        {"return (;", Json::object(), true, Json()},
    };
    for (const auto& each : cases) {
        std::optional<ScriptOutcome> outcome;
        window->callAsync(each.body, each.arguments,
                          [&](ScriptOutcome result) { outcome = result; });
        ASSERT_TRUE(eventually([&] { return outcome.has_value(); })) << each.body;
        EXPECT_EQ(outcome->failed, each.failed) << each.body;
        EXPECT_EQ(outcome->value, each.value) << each.body;
    }
}

TEST_F(DesktopWebTest, ThePairingHandOffClaimsTheCodeAndIgnoresStaleAnswers) {
    openClientPage();
    ensureSignedIn();
    // Registers as the helper would, with the helper header, to get a code the page can claim.
    auto registration =
        double_->fetch("POST", "/api/drive/native/register", "{}", {"X-Mirn-Helper: 1"});
    client->code = registration.value("code", "");
    // The register answer carries an 8-character code.
    ASSERT_EQ(client->code.size(), 8u) << registration.dump();
    shell->connect();
    // After connect the client sees one authorization and the shell reports the delivered code.
    ASSERT_TRUE(eventually([&] { return client->authorizations == 1; })) << shell->status();
    EXPECT_EQ(shell->status(), "本地音频已连接 · 音源授权已就绪");
    EXPECT_EQ(shell->delivered(), client->code);
    bool claimed = false;
    // The double lists its registrations; the code must be there, marked paired.
    for (const auto& entry : double_->control("GET", "native/registrations"))
        claimed = claimed || (entry["code"] == client->code && entry["paired"] == true);
    EXPECT_TRUE(claimed) << "the page claimed the code at the site";

    // A hand-off whose answer comes after the code changed changes nothing.
    run("window.__mirnDesktopPair = () => new Promise((done) => setTimeout(() => "
        "done('paired'), 300));");
    auto delivered = shell->delivered();
    shell->connect();
    // The code changes while that answer is pending.
    client->code = "87654321";
    ASSERT_TRUE(eventually([&] { return !shell->busy(); }));
    // The late answer is ignored: nothing new is delivered and there is no second authorization.
    EXPECT_EQ(shell->delivered(), delivered);
    EXPECT_EQ(client->authorizations, 1);
}

// The desktop edition as a whole: the helper core confirms the saved site, registers with it, and
// its page claims the code.
TEST_F(DesktopWebTest, TheDesktopEditionPairsThroughItsPage) {
    // The fixture's own shell is dropped so only the edition's shell uses the page.
    shell.reset();
    DesktopWeb* desktop = nullptr;
    fs::path home = fs::temp_directory_path() / "mirn-desktop-edition-test";
    InProcessHelper edition([&](HelperServices& services) {
        services.defaults.set("siteOrigin", site);
        // The shell factory captures services by value and records the shell and window it makes,
        // so the test can reach them.
        services.makeDesktopShell = [&, services](std::shared_ptr<DesktopShellClient> link) {
            auto made = std::make_unique<DesktopWeb>(
                DesktopShellServices{services.mainQueue, services.clock, services.defaults,
                                     [](const std::string&) {}, [](const Alert&) { return 1; },
                                     bundleResource},
                std::move(link), [&](WebWindowDelegate& delegate, const WebWindowSetup& setup) {
                    // The edition's web view keeps its data and cache under its own temporary
                    // home.
                    auto made = std::make_unique<WebWindowGtk>(
                        delegate, setup,
                        WebWindowEnvironment{services.mainQueue, home / "data", home / "cache",
                                             extensionDirectory()});
                    window = made.get();
                    return made;
                });
            desktop = made.get();
            return made;
        };
    });
    ASSERT_NE(desktop, nullptr);
    // The site pairs the helper with an account: the page claims the code once signed in.
    ASSERT_TRUE(eventually([&] { return desktop->status() == "网页已连接 · 本地音频连接中"; }, 20s))
        << desktop->status();
    // Signing in lets the page claim the code the helper core registered.
    ensureSignedIn();
    ASSERT_TRUE(
        eventually([&] { return desktop->status() == "本地音频已连接 · 音源授权已就绪"; }, 20s))
        << desktop->status();
    auto code = desktop->delivered();
    bool claimed = false;
    for (const auto& entry : double_->control("GET", "native/registrations"))
        claimed = claimed || (entry["code"] == code && entry["paired"] == true);
    EXPECT_TRUE(claimed) << code;
    edition.quit();
}

TEST_F(DesktopWebTest, TheEndOfTheWebProcessIsReportedAndReloadRecovers) {
    openClientPage();
    // The page's web process, killed outright so the shell sees it end.
    auto process = webProcess();
    ASSERT_TRUE(process);
    ::kill(*process, SIGKILL);
    ASSERT_TRUE(eventually([&] { return client->disconnects == 1; }));
    EXPECT_EQ(shell->status(), "网页进程已退出，请点击 ↻ 恢复");
    // Reload brings back a resident page on the client path whose bridge reports ready again.
    shell->reload();
    EXPECT_TRUE(eventually([&] { return shell->resident(); }));
    EXPECT_EQ(run("return location.pathname;"), "/netease.html");
    EXPECT_TRUE(eventually([&] { return shell->localAudioReady(); }));
}

// A page that plays what it reads through the file road: files handed to the application, and
// the first track of a library folder it adds.
constexpr const char* localPlayerPage = R"(<html><body><audio id="player"></audio><script>
const file = (body) => window.MirnDesktop.file(body);
async function readAll(read, size) {
  const parts = [];
  for (let offset = 0; offset < size; offset += 262144)
    parts.push(Uint8Array.from(atob(await read(offset)), (c) => c.charCodeAt(0)));
  return new Blob(parts, {type: 'audio/wav'});
}
async function play(name, blob) {
  const audio = document.getElementById('player');
  audio.src = URL.createObjectURL(blob);
  await audio.play();
  await new Promise((done) => {
    const check = () => (audio.currentTime > 0.2 ? done() : setTimeout(check, 20));
    check();
  });
  audio.pause();
  return {name, bytes: blob.size, duration: Math.round(audio.duration)};
}
window.MirnLocalAudio = {
  async receive(files) {
    const [f] = files;
    window.played = await play(f.name, await readAll((offset) => file({id: f.id, offset}), f.size))
      .catch((error) => String(error));
  },
};
window.playFromLibrary = async () => {
  const folder = await file({method: 'pick'});
  const count = await file({method: 'scan', root: folder.id});
  const [track] = await file({method: 'page', root: folder.id, offset: 0});
  const read = (offset) => file({method: 'read', root: folder.id, ref: track.ref, offset});
  return {folder: folder.name, count, ...(await play(track.name, await readAll(read, track.size)))};
};
window.MirnDesktop.send('local-audio-ready');
</script></body></html>)";

TEST_F(DesktopWebTest, ThePagePlaysHandedFilesAndLibraryTracksThroughChunkedReads) {
    // Real local files and music library replace the fixture's, on the same queue, before the page
    // is loaded.
    localFiles = std::make_shared<DesktopLocalFiles>(queue);
    library = std::make_shared<DesktopMusicLibrary>(defaults, queue);
    fs::path music = fs::temp_directory_path() / "mirn-local-music";
    fs::remove_all(music);
    fs::create_directories(music / "album");
    // The tone file's size is what the page must read in full, chunk by chunk.
    writeTone(music / "album" / "tone.wav");
    auto size = fs::file_size(music / "album" / "tone.wav");

    // The test page is loaded under the client URL so the bridge accepts it as the client page.
    shell->loadClientDocument(localPlayerPage, clientUrl);
    ASSERT_TRUE(eventually([&] { return shell->resident() && shell->localAudioReady(); }));
    // Handing a file to the application makes the page receive it, read it in chunks and play it.
    shell->openLocalFiles({music / "album" / "tone.wav"});
    ASSERT_TRUE(eventually([&] { return run("return window.played ?? null").is_object(); }, 20s))
        << run("return window.played ?? null");
    EXPECT_EQ(run("return window.played"),
              (Json{{"name", "tone.wav"}, {"bytes", size}, {"duration", 3}}));

    std::optional<ScriptOutcome> outcome;
    // The library path runs in one call: pick a folder, scan it, take the first track of the first
    // page and read it.
    window->callAsync("return await window.playFromLibrary()", Json::object(),
                      [&](ScriptOutcome result) { outcome = result; });
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(eventually([&] { return (chooser = openFileChooser()) != nullptr; }));
    // The pick is a select-folder chooser, shown as a sheet on the window.
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(window->hasSheet());
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(window->gtkWindow()));
    // Answering with the music folder lets the pending call continue.
    ASSERT_TRUE(answerFileChooser(chooser, music));
    ASSERT_TRUE(eventually([&] { return outcome.has_value(); }, 20s));
    ASSERT_FALSE(outcome->failed) << outcome->value;
    // One track found and read whole, the folder reported by its name only.
    EXPECT_EQ(outcome->value, (Json{{"folder", "mirn-local-music"},
                                    {"count", 1},
                                    {"name", "tone.wav"},
                                    {"bytes", size},
                                    {"duration", 3}}));
    // The sheet is gone after the answer.
    EXPECT_FALSE(window->hasSheet());
    fs::remove_all(music);
}

// The chooser as the desktop shows it: modal to the shell's window, the current site selected,
// both sites checked against the real site double and marked, the switch only after the chosen
// site answered its probe.
TEST_F(DesktopWebTest, TheSiteChooserMarksBothSitesAndSwitchesAfterTheProbe) {
    openClientPage();
    // Clears the double's request log so the chooser's probes can be counted.
    double_->reset();
    shell->chooseConnection();
    GtkDialog* chooser = nullptr;
    ASSERT_TRUE(eventually([&] { return (chooser = openSiteChooser()) != nullptr; }));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(window->gtkWindow()));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_TRUE(window->hasSheet());
    // The pop-up is found through data set on the chooser.
    auto* popup = GTK_COMBO_BOX(g_object_get_data(G_OBJECT(chooser), "mirn-site-popup"));
    ASSERT_NE(popup, nullptr);
    // The current site is preselected by its origin id.
    EXPECT_STREQ(gtk_combo_box_get_active_id(popup), site.c_str());
    // Rows are the IPv6 site then the plain one, each marked with its probe result.
    std::vector<std::string> marked{"IPv6 · 可用 · " + std::string(build::ipv6SiteOrigin),
                                    "普通 · 可用 · " + site};
    EXPECT_TRUE(eventually([&] { return siteTitles(popup) == marked; }))
        << ::testing::PrintToString(siteTitles(popup));
    GUnique<char> tooltip(gtk_widget_get_tooltip_text(GTK_WIDGET(popup)));
    EXPECT_STREQ(tooltip.get(), ("可用 · " + site).c_str());
    // At least one probe per site.
    auto checks = double_->requestsTo("/api/drive/netease/session").size();
    EXPECT_GE(checks, 2u);

    // A chosen site that answers with a redirect stays unchosen, and the chooser says why.
    double_->script({{"path", "/api/drive/netease/session"},
                     {"status", 302},
                     {"headers", {{"Location", site + "/elsewhere"}}},
                     {"times", 1}});
    // Response 0 picks the selected site; the redirected probe brings the chooser back with the
    // unreachable status.
    gtk_dialog_response(chooser, 0);
    GtkDialog* again = nullptr;
    ASSERT_TRUE(eventually([&] {
        again = openSiteChooser();
        return again && shell->status() == "站点不可达";
    }));
    // No site was handed to the client.
    EXPECT_TRUE(client->selected.empty());
    GUnique<char> why;
    g_object_get(again, "secondary-text", &why, nullptr);
    // rfind(prefix, 0) == 0 checks that the explanation starts with the cannot-connect text and
    // the site.
    EXPECT_EQ(std::string(why.get()).rfind("无法连接 " + site + "，", 0), 0u) << why.get();
    // Counted again so the next switch can be shown to take exactly one probe.
    checks = double_->requestsTo("/api/drive/netease/session").size();
    chooser = again;
    popup = GTK_COMBO_BOX(g_object_get_data(G_OBJECT(chooser), "mirn-site-popup"));

    // Row 0 is the IPv6 site.
    gtk_combo_box_set_active(popup, 0);
    gtk_dialog_response(chooser, 0);
    // The sheet is gone once the choice is answered, before the switch is seen.
    EXPECT_FALSE(window->hasSheet());
    ASSERT_TRUE(eventually([&] { return !client->selected.empty(); }));
    EXPECT_EQ(client->selected, std::vector<std::string>{build::ipv6SiteOrigin});
    EXPECT_EQ(double_->requestsTo("/api/drive/netease/session").size(), checks + 1)
        << "one probe before the switch";
}

// The cache panel's size and clearing on the real web view's folders: the caches go, the
// cookies and the local storage stay.
TEST_F(DesktopWebTest, TheCacheToolsMeasureAndClearOnlyTheCaches) {
    openClientPage();
    // The script returns nothing, so the result is null; it sets a receiver, stores a cookie and a
    // local storage value, and puts 300,000 bytes in a cache.
    EXPECT_EQ(run("window.__told = [];"
                  "window.MirnRadioCacheControls = {focus() { __told.push('focus'); },"
                  "  receiveNative(state) { __told.push(state); }};"
                  "localStorage.setItem('kept', 'yes'); document.cookie = 'kept=yes; max-age=600';"
                  "const cache = await caches.open('artwork');"
                  "await cache.put('/artwork/1', new Response('x'.repeat(300000)));"),
              Json());
    post("mirnDesktop", "JSON.stringify({action: 'desktop-command', command: 'cache'})");
    // The cache command focuses the page's cache controls first.
    EXPECT_EQ(nextTold(), "focus");
    post("mirnDesktop", "JSON.stringify({action: 'desktop-command', command: 'cache-size'})");
    auto before = nextTold();
    // The size is an estimate and includes at least the cached body.
    EXPECT_EQ(before["estimated"], true);
    EXPECT_GT(before.value("bytes", 0), 300000) << before;

    post("mirnDesktop", "JSON.stringify({action: 'desktop-command', command: 'cache-clear'})");
    auto after = nextTold();
    // A missing size defaults to a billion and fails; otherwise it must be below the earlier size.
    EXPECT_LT(after.value("bytes", 1'000'000'000), before["bytes"].get<long>()) << after;
    // cleared is the difference between the two sizes.
    EXPECT_EQ(after["cleared"], before["bytes"].get<long>() - after["bytes"].get<long>());
    // The cache storage is emptied while the cookie and local storage remain.
    EXPECT_EQ(run("return (await caches.keys()).length"), 0);
    EXPECT_EQ(run("return localStorage.getItem('kept')"), "yes");
    EXPECT_EQ(run("return document.cookie"), "kept=yes");
}

// The network check asks the current site's session path and reports what came back.
TEST_F(DesktopWebTest, TheNetworkCheckReportsTheSitesAnswer) {
    openClientPage();
    run("window.__told = [];"
        "window.MirnRadioNetworkDiagnostics = {receiveNative(report) { __told.push(report); }};");
    auto check = [&] {
        post("mirnDesktop",
             "JSON.stringify({action: 'desktop-command', command: 'network-probe'})");
        return nextTold();
    };
    // The session path answers 401 here, which still counts as an ok HTTP answer.
    EXPECT_EQ(check(), (Json{{"kind", "probe"}, {"code", 401}, {"http", true}, {"ok", true}}));
    double_->script({{"path", "/api/drive/netease/session"},
                     {"status", 302},
                     {"headers", {{"Location", site + "/elsewhere"}}},
                     {"times", 1}});
    // A redirect is reported with its code but not ok.
    EXPECT_EQ(check(), (Json{{"kind", "probe"}, {"code", 302}, {"http", true}, {"ok", false}}));
    EXPECT_TRUE(double_->requestsTo("/elsewhere").empty()) << "the redirect is not followed";
    // Resets the script and log for later tests.
    double_->reset();
}

// A PNG of the given size, filled with one colour.
std::vector<std::uint8_t> encodedImage(int width, int height, const char* type = "png") {
    // The pixbuf has no alpha channel and is filled with one colour.
    GRef<GdkPixbuf> pixbuf =
        GRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
    gdk_pixbuf_fill(pixbuf.get(), 0x3366ccff);
    gchar* data = nullptr;
    gsize length = 0;
    // Encodes in the given type, so the same helper makes the TIFF below; the buffer is copied and
    // then freed.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &data, &length, type, nullptr, nullptr));
    std::vector<std::uint8_t> bytes(data, data + length);
    g_free(data);
    return bytes;
}

TEST(DesktopClipboardTest, ImagesAreHeldToTheirLimits) {
    // 8192×1953 (15,998,976 pixels) is taken and 8192×1954 (16,007,168) refused, so the pixel
    // limit lies between them; 9000×10 is refused though tiny in area.
    struct Case {
        int width, height;
        ClipboardImage::Kind kind;
    } cases[] = {
        {8192, 1953, ClipboardImage::Kind::png},
        {8192, 1954, ClipboardImage::Kind::refused},
        {9000, 10, ClipboardImage::Kind::refused},
        {3, 2, ClipboardImage::Kind::png},
    };
    for (const auto& c : cases) {
        auto data = encodedImage(c.width, c.height);
        auto image = DesktopClipboard::png(data.data(), data.size());
        EXPECT_EQ(image.kind, c.kind) << c.width << "x" << c.height;
    }
    // A TIFF is converted, the result starting with the PNG signature.
    auto tiff = encodedImage(4, 5, "tiff");
    auto converted = DesktopClipboard::png(tiff.data(), tiff.size());
    ASSERT_EQ(converted.kind, ClipboardImage::Kind::png);
    EXPECT_EQ(std::vector<std::uint8_t>(converted.png.begin(), converted.png.begin() + 4),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
    // Bytes that decode as no image are refused.
    std::vector<std::uint8_t> noise(1000, 7);
    EXPECT_EQ(DesktopClipboard::png(noise.data(), noise.size()).kind,
              ClipboardImage::Kind::refused);
    // One byte over largestData is refused whatever it holds.
    std::vector<std::uint8_t> huge(DesktopClipboard::largestData + 1, 0);
    EXPECT_EQ(DesktopClipboard::png(huge.data(), huge.size()).kind, ClipboardImage::Kind::refused);
}

// Pasting in the page with the system clipboard: an image reaches the open chat as PNG; text is
// pasted by the web view as usual.
TEST_F(DesktopWebTest, TheClipboardsImageReachesTheChatAndTextPastesAsUsual) {
    openClientPage();
    // The page's clipboard hook supplies the room and account and receives the image; a focused
    // textarea is the paste target.
    run("window.__told = [];"
        "window.TavrinClipboard = {context() { return {room: 'r1', account: 'a1'}; },"
        "  receiveImage(image) { __told.push(image); }};"
        "document.body.innerHTML = '<textarea id=\"input\"></textarea>';"
        "document.getElementById('input').focus();");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GRef<GdkPixbuf> picture =
        GRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6, 4));
    gdk_pixbuf_fill(picture.get(), 0xff0000ff);
    // A 6×4 image is set on the system clipboard.
    gtk_clipboard_set_image(clipboard, picture.get());
    post("mirnDesktop", "JSON.stringify({action: 'desktop-command', command: 'paste-image'})");
    auto image = nextTold();
    EXPECT_EQ(image["room"], "r1");
    EXPECT_EQ(image["account"], "a1");
    ASSERT_TRUE(image.contains("data")) << image;
    // The image arrives base64-encoded and must decode to an accepted PNG.
    auto png = base64::decode(image["data"].get<std::string>()).value();
    auto decoded = DesktopClipboard::png(png.data(), png.size());
    EXPECT_EQ(decoded.kind, ClipboardImage::Kind::png);

    // Text replaces the image on the clipboard and is stored there.
    gtk_clipboard_set_text(clipboard, "plain words", -1);
    gtk_clipboard_store(clipboard);
    post("mirnDesktop", "JSON.stringify({action: 'desktop-command', command: 'paste-image'})");
    // With no image the page is told an error instead.
    EXPECT_EQ(nextTold()["error"], "剪贴板中没有可发送的图片。");
    window->present();
    // The menu paste goes to the focused field as text, and the page receives no image.
    shell->pasteFromMenu();
    EXPECT_TRUE(eventually([&] {
        return run("return document.getElementById('input').value") == "plain words";
    })) << "text goes into the focused field";
    EXPECT_EQ(run("return window.__told.length"), 0);
}

} // namespace
} // namespace mirn::testing
