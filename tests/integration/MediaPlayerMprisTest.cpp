// The helper edition as an MPRIS player on a real session bus (the hermetic environment's),
// with libcurl against the site double: what the desktop's media controls see and what their
// buttons do.
#include "platform/glib/MediaPlayerMpris.h"

#include "platform/glib/GlibPtr.h"
#include "support/InProcessHelper.h"
#include "support/RunLoop.h"
#include "support/SessionBus.h"
#include "support/SiteDoubleProcess.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

// Both the bus name the proxy looks for and the identity the player is created with.
const std::string identifier = "brackel.MirnAudioHelper";

class MediaPlayerMprisTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so `site` exists before `run` and its setup lambda;
    // the setup shortens the site's poll hold to 300 ms and makes the helper publish an MPRIS
    // player.
    MediaPlayerMprisTest()
        : run([this](HelperServices& services) {
              site.control("POST", "native/settings", R"({"pollHoldMs": 300})");
              services.makeMediaPlayer = [](MediaPlayerCommands commands) {
                  return std::make_unique<MediaPlayerMpris>(identifier, "Brackel音频 Helper",
                                                            std::move(commands));
              };
          }),
          helper(run.helper) {
        // The controls speak from a connection of their own, as another program's would.
        client = newSessionBusConnection();
        // Created synchronously, possibly before the name has an owner; with no flags the proxy
        // caches properties and updates them on PropertiesChanged.
        player = GRef<GDBusProxy>::adopt(g_dbus_proxy_new_sync(
            client.get(), G_DBUS_PROXY_FLAGS_NONE, nullptr,
            MediaPlayerMpris::busName(identifier).c_str(), "/org/mpris/MediaPlayer2",
            "org.mpris.MediaPlayer2.Player", nullptr, nullptr));
        g_signal_connect(player.get(), "g-properties-changed",
                         G_CALLBACK(+[](GDBusProxy*, GVariant*, GStrv, gpointer data) {
                             ++*static_cast<int*>(data);
                         }),
                         &propertiesChanged);
    }

    bool owned() {
        // Null while nobody owns the player's name on the bus.
        GUnique<gchar> owner(g_dbus_proxy_get_name_owner(player.get()));
        return owner != nullptr;
    }

    std::string stringProperty(const char* name) {
        GOwned<GVariant, g_variant_unref> value(
            g_dbus_proxy_get_cached_property(player.get(), name));
        // "" when the property is not cached yet.
        return value ? g_variant_get_string(value.get(), nullptr) : "";
    }

    std::string title() {
        GOwned<GVariant, g_variant_unref> metadata(
            g_dbus_proxy_get_cached_property(player.get(), "Metadata"));
        const gchar* text = nullptr;
        // "&s" borrows the text from `metadata`, so it is copied into the returned string before
        // `metadata` is freed.
        if (metadata && g_variant_lookup(metadata.get(), "xesam:title", "&s", &text))
            return text;
        return "";
    }

    // A text of the metadata: a string ("&s"), or the first of a list of them ("as").
    std::string metadata(const char* key, const char* format) {
        GOwned<GVariant, g_variant_unref> all(
            g_dbus_proxy_get_cached_property(player.get(), "Metadata"));
        // Null when the key is missing or holds another type than the one asked for.
        GOwned<GVariant, g_variant_unref> value(
            all ? g_variant_lookup_value(all.get(), key,
                                         G_VARIANT_TYPE(format[0] == '&' ? "s" : "as"))
                : nullptr);
        if (!value)
            return "";
        if (format[0] == '&')
            return g_variant_get_string(value.get(), nullptr);
        // `g_variant_get_strv` returns an array of borrowed strings, so only the array itself is
        // freed.
        GUnique<const gchar*> list(g_variant_get_strv(value.get(), nullptr));
        return list && list.get()[0] ? list.get()[0] : "";
    }

    // Calls a method the way a media key would, and waits for its answer.
    void press(const char* method) {
        bool answered = false;
        // Asynchronous, so the loop keeps running while waiting; the reply is freed unread and
        // errors are ignored.
        g_dbus_proxy_call(
            player.get(), method, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                GOwned<GVariant, g_variant_unref> reply(
                    g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, nullptr));
                *static_cast<bool*>(data) = true;
            },
            &answered);
        ASSERT_TRUE(runLoopUntil([&] { return answered; }, 5s)) << method;
    }

    // Requests add up across presses, so this waits for at least `count` of them in total.
    bool transportSent(std::size_t count) {
        return runLoopUntil(
            [&] { return site.requestsTo("/api/drive/native/transport").size() >= count; }, 5s);
    }

    SiteDoubleProcess site;
    InProcessHelper run;
    std::shared_ptr<Helper>& helper;
    GRef<GDBusConnection> client;
    GRef<GDBusProxy> player;
    int propertiesChanged = 0;
};

TEST_F(MediaPlayerMprisTest, ShowsTheBrowserTrackAndItsButtonsReachTheSite) {
    ASSERT_TRUE(runLoopUntil([&] { return owned(); }, 5s)) << "the player's name appears";
    EXPECT_EQ(stringProperty("PlaybackStatus"), "Stopped");
    // The helper has a code only once it is registered with the site; the claim and commands then
    // address it by that code.
    ASSERT_TRUE(runLoopUntil([&] { return !helper->code().empty(); }, 10s));
    site.control("POST", "native/claim", Json{{"code", helper->code()}}.dump());
    site.control("POST", "native/commands",
                 Json{{"code", helper->code()},
                      {"commands",
                       {{{"sequence", 1},
                         {"action", "browser-start"},
                         {"track", "b1"},
                         {"title", "晴天"},
                         {"artist", "周杰伦"},
                         {"album", "叶惠美"}},
                        {{"sequence", 2},
                         {"action", "browser-progress"},
                         {"track", "b1"},
                         {"position", 12},
                         {"duration", 269},
                         {"paused", false},
                         {"clockMode", "event"}},
                        {{"sequence", 3},
                         {"action", "lyrics"},
                         {"track", "b1"},
                         {"lines", {{{"time", 0}, {"text", "故事的小黄花"}}}}}}}}
                     .dump());
    // Taken before the commands take effect, so the later check sees new PropertiesChanged
    // signals.
    int before = propertiesChanged;
    ASSERT_TRUE(runLoopUntil(
        [&] { return stringProperty("PlaybackStatus") == "Playing" && title() == "晴天"; }, 10s))
        << "status and metadata follow the browser's track";
    EXPECT_GT(propertiesChanged, before) << "announced with PropertiesChanged";
    EXPECT_EQ(metadata("xesam:album", "&s"), "叶惠美");
    // Artist is a list of strings; only its first entry is compared.
    EXPECT_EQ(metadata("xesam:artist", "as"), "周杰伦");
    EXPECT_TRUE(runLoopUntil([&] { return metadata("xesam:asText", "&s") == "故事的小黄花"; }, 5s))
        << "the line sung now, for lyric applets";

    // Each MPRIS method with the action the site should receive for it.
    const char* buttons[][2] = {
        {"PlayPause", "toggle"}, {"Next", "next"}, {"Previous", "previous"}};
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        press(buttons[i][0]);
        ASSERT_TRUE(transportSent(i + 1)) << buttons[i][0];
        // Index `i` is the request this press added, since earlier ones stay in the list.
        auto sent = site.requestsTo("/api/drive/native/transport")[i];
        EXPECT_EQ(Json::parse(sent["body"].get<std::string>()),
                  (Json{{"track", "b1"}, {"action", buttons[i][1]}}));
    }

    run.quit();
    EXPECT_TRUE(runLoopUntil([&] { return !owned(); }, 5s)) << "quitting releases the name";
}

} // namespace
} // namespace mirn::testing
