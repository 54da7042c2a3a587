// The client page's web surface in the real web view against the site double, with the second
// built-in origin standing in for a foreign host: the page's requests never follow a redirect
// there, its content security policy refuses what the page does not use, and its web process runs
// in WebKit's sandbox (or says it cannot, where the system refuses the sandbox).
#include "support/DesktopWebFixture.h"
#include "support/WebProcess.h"

#include <fstream>

namespace mirn::testing {
namespace {

const std::string foreignOrigin = build::ipv6SiteOrigin;
const std::string elsewhere = foreignOrigin + "/elsewhere";
// The text the page must show in the acting section's message element whenever a redirect is
// refused; each step of the first test compares against it exactly, not by substring.
const char* const redirectRefused = "站点的回答指向了别处，页面没有跟随。";

std::string mountNamespace(const std::string& process) {
    // `process` is a pid as text or "self". Two processes share a mount namespace exactly when
    // their ns/mnt links read the same, so comparing the link texts is the whole check.
    return fs::read_symlink("/proc/" + process + "/ns/mnt").string();
}

class PageSurfaceTest : public DesktopWebTest {
protected:
    void SetUp() override {
        // The double is reset before the base fixture's setup runs, so nothing the base does meets
        // answers scripted or requests recorded by an earlier test.
        double_->reset();
        DesktopWebTest::SetUp();
    }

    // The site answers the next `method` `path` with a redirect to the foreign host.
    void redirectNext(const std::string& method, const std::string& path, int status) {
        // "times" 1 makes the redirect answer only one request, so a retry reaches the double's
        // normal handling. The JSON error is what the page would display if it showed the redirect
        // response itself, so seeing redirectRefused instead proves it did not.
        double_->script({{"method", method},
                         {"path", path},
                         {"status", status},
                         {"headers", {{"Location", elsewhere}}},
                         {"json", {{"error", "来自别处的回答"}}},
                         {"times", 1}});
    }

    // Requests that reached the foreign host, or the redirect's target on any host.
    std::vector<Json> requestsElsewhere() {
        const auto foreignHost = foreignOrigin.substr(foreignOrigin.find("//") + 2);
        std::vector<Json> found;
        // Either check catches a followed redirect: the Host header when the request crossed to
        // the foreign origin, the path prefix when it landed on "/elsewhere" of the first host.
        for (const auto& request : double_->requests())
            if (request["headers"].value("Host", "") == foreignHost ||
                request["path"].get<std::string>().starts_with("/elsewhere"))
                found.push_back(request);
        return found;
    }

    bool shows(const std::string& selector, const std::string& text) {
        // The selector and text are spliced between single quotes, so neither may contain one. The
        // optional chaining makes a missing element read as false rather than throw.
        return pageShows("document.querySelector('" + selector + "')?.textContent === '" + text +
                         "'");
    }
};

TEST_F(PageSurfaceTest, NoRequestOfThePageFollowsARedirectToAnotherHost) {
    openClientPage();
    ASSERT_TRUE(pageShows(signInFormShown));
    // A 307 keeps the method and body, so following it would resend the password to the foreign
    // host.
    redirectNext("POST", "/api/drive/netease/login", 307);
    signIn("demo");
    ASSERT_TRUE(shows(".signin-message", redirectRefused)) << "the sign-in post, password and all";
    // This second sign-in succeeds because the scripted redirect was used up by the first; 40
    // listed songs show the library loaded.
    signIn("demo");
    ASSERT_TRUE(pageShows("document.querySelectorAll('.songs li').length === 40"));

    redirectNext("GET", "/api/drive/netease/playlist/502", 302);
    // Opening playlist 502 issues the GET that was just scripted to redirect with a 302.
    run("document.querySelector('.playlists li[data-id=\"502\"] button').click()");
    EXPECT_TRUE(shows(".library-message", redirectRefused)) << "a read";

    run("document.querySelector('.sections [data-section=chat]').click()");
    // Waits until the chat reports its room, so the post below comes from the chat form once it is
    // ready.
    ASSERT_TRUE(pageShows("window.TavrinClipboard.context()?.room === 'room-demo'"));
    redirectNext("POST", "/api/drive/chat/messages", 307);
    // requestSubmit fires the form's submit event, so the page's own submit handling sends the
    // message.
    run("const input = document.querySelector('.chat-form input'); input.value = '你好';"
        "input.form.requestSubmit();");
    EXPECT_TRUE(shows(".chat-message", redirectRefused)) << "the chat post";

    // Registers a helper directly with the double. Handing its code to the client double lets the
    // shell's connect claim it through the page.
    auto registration =
        double_->fetch("POST", "/api/drive/native/register", "{}", {"X-Mirn-Helper: 1"});
    client->code = registration.value("code", "");
    redirectNext("POST", "/api/drive/native/claim", 307);
    shell->connect();
    EXPECT_TRUE(shows("#line", redirectRefused)) << "the pairing claim";
    // No authorization reached the client, since the claim was refused rather than followed.
    EXPECT_EQ(client->authorizations, 0);

    // Settling first lets late requests reach the double's log before it is searched.
    settle();
    EXPECT_EQ(requestsElsewhere(), std::vector<Json>{});
}

TEST_F(PageSurfaceTest, ThePolicyRefusesInjectedScriptForeignRequestsAndFrames) {
    openClientPage();
    ensureSignedIn();
    // The data URL is not an image, so the img fires onerror; with the inline handler and the
    // inserted script refused, window.__ran stays unset. The 300 ms wait lets violation events
    // arrive, and the Set removes duplicate directives before sorting.
    auto outcome =
        run("window.__violations = [];"
            "document.addEventListener('securitypolicyviolation',"
            "  (event) => window.__violations.push(event.effectiveDirective));"
            "const image = document.createElement('img');"
            "image.setAttribute('onerror', 'window.__ran = \"handler\"');"
            "image.src = 'data:,not-an-image'; document.body.append(image);"
            "const script = document.createElement('script');"
            "script.textContent = 'window.__ran = \"script\"'; document.body.append(script);"
            "const base = document.createElement('base'); base.href = '" +
            elsewhere +
            "/'; document.head.append(base);"
            "const frame = document.createElement('iframe'); frame.src = '" +
            elsewhere +
            "/frame'; document.body.append(frame);"
            "let fetched = 'fetched';"
            "try { await fetch('" +
            elsewhere +
            "/fetch'); } catch { fetched = 'refused'; }"
            "await new Promise((done) => setTimeout(done, 300));"
            "return {ran: window.__ran ?? null, fetched, base: document.baseURI,"
            "        violations: [...new Set(window.__violations)].sort()};");
    EXPECT_EQ(outcome["ran"], nullptr) << outcome.dump();
    EXPECT_EQ(outcome["fetched"], "refused");
    // The base element must leave the document's base at the page's own URL.
    EXPECT_EQ(outcome["base"], clientUrl) << "a base element takes no effect";
    auto violations = outcome["violations"].dump();
    // Searches the dumped JSON text, so each directive only has to appear somewhere in the list;
    // other directives may be present too.
    for (const char* directive : {"connect-src", "frame-src", "script-src"})
        EXPECT_NE(violations.find(directive), std::string::npos) << directive << " " << violations;
    EXPECT_EQ(run("return document.querySelectorAll('.songs li').length"), 40)
        << "the page itself still works";
    settle();
    EXPECT_EQ(requestsElsewhere(), std::vector<Json>{});
}

// A nickname and a playlist title far longer than the band and the heading are cut with an
// ellipsis, the page keeps its width and the section tabs stay on one line.
TEST_F(PageSurfaceTest, LongSiteTextsAreCutAndTheTabsNeverWrap) {
    openClientPage();
    ensureSignedIn();
    // Shows the window so the layout measured below uses real widths.
    shell->showWindow();
    ASSERT_TRUE(pageShows("document.querySelectorAll('.songs li').length === 40"));
    // Two animation frames let layout catch up with the new text. A Range over a tab's contents
    // yields one client rect per line box, so a count of 1 means the label did not wrap.
    auto layout = run(
        "const long = '一个很长很长的听众昵称'.repeat(30);"
        "const account = document.querySelector('.account'); account.textContent = long;"
        "const heading = document.querySelector('.playlist-title'); heading.textContent = long;"
        "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
        "const cut = (element) => element.scrollWidth > element.clientWidth &&"
        "  getComputedStyle(element).textOverflow === 'ellipsis';"
        "const tabs = [...document.querySelectorAll('.sections button')];"
        "return {accountCut: cut(account), headingCut: cut(heading),"
        "  pageFits: document.documentElement.scrollWidth <= innerWidth,"
        "  tabLines: tabs.map((tab) => {"
        "    const text = document.createRange(); text.selectNodeContents(tab);"
        "    return text.getClientRects().length; }),"
        "  tabsOneRow: new Set(tabs.map((tab) => tab.getBoundingClientRect().top)).size === 1,"
        "  settingsShown: document.querySelector('.open-settings').getBoundingClientRect().right"
        "    <= innerWidth};");
    EXPECT_EQ(layout["accountCut"], true) << layout.dump();
    EXPECT_EQ(layout["headingCut"], true) << layout.dump();
    EXPECT_EQ(layout["pageFits"], true) << layout.dump();
    // Four section tabs, each laid out on a single line.
    EXPECT_EQ(layout["tabLines"], (Json{1, 1, 1, 1})) << layout.dump();
    EXPECT_EQ(layout["tabsOneRow"], true) << layout.dump();
    EXPECT_EQ(layout["settingsShown"], true) << layout.dump();
}

TEST_F(PageSurfaceTest, TheWebProcessRunsInAMountNamespaceOfItsOwn) {
    // A file placed in the home folder; if it appears under the web process's root, the home
    // folder is mounted into its view.
    auto secret = fs::path(std::getenv("HOME")) / "mirn-sandbox-secret.txt";
    std::ofstream(secret) << "the listener's own file";
    openClientPage();
    // No note means the sandbox started.
    ASSERT_EQ(shell->sandboxNote(), std::nullopt);
    auto process = webProcess();
    ASSERT_TRUE(process) << "no web process below this one";
    // /proc/<pid>/root shows the file tree as that process sees it. Because `secret` is absolute,
    // appending its string gives the same path inside that view.
    auto root = "/proc/" + std::to_string(*process) + "/root";
    EXPECT_NE(mountNamespace(std::to_string(*process)), mountNamespace("self"));
    EXPECT_TRUE(fs::exists(root + "/usr/lib")) << "the process's own view of the system";
    EXPECT_FALSE(fs::exists(root + secret.string())) << "the home folder stays out of its view";
    EXPECT_TRUE(fs::exists(root + extensionDirectory().string())) << "its extension's folder";
    fs::remove(secret);
}

// Run apart (ctest "integration_without_sandbox"), where bubblewrap is refused as it is on a
// system with user namespaces switched off.
TEST_F(PageSurfaceTest, WithoutSandboxThePageStillOpensAndTheMenuSaysSo) {
    openClientPage();
    ensureSignedIn();
    EXPECT_EQ(shell->sandboxNote(), "网页未在沙盒中运行（系统不允许创建沙盒所需的命名空间）");
    auto process = webProcess();
    ASSERT_TRUE(process);
    // Without the sandbox, the web process shares the test's mount namespace.
    EXPECT_EQ(mountNamespace(std::to_string(*process)), mountNamespace("self"));
}

} // namespace
} // namespace mirn::testing
