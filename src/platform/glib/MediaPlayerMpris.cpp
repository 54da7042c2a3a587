/*
 * Publishes a player's state on the session bus under the MPRIS interfaces and forwards remote
 * commands to the given callbacks. The constructor parses the introspection XML and asks to own
 * the bus name. When the bus is acquired, `busAcquired` registers both interfaces at one object
 * path, with the shared `Impl` as user data. Property reads and method calls then reach
 * `Impl::property` and `Impl::call`. `publish` passes new state through `Impl::announce`, which
 * emits PropertiesChanged for the fields that differ. It also emits Seeked when the position moved
 * away from the extrapolated one.
 */
#include "platform/glib/MediaPlayerMpris.h"

#include "platform/glib/GlibPtr.h"

#include <cstdlib>
#include <functional>
#include <gio/gio.h>

namespace mirn {

namespace {

// Both interfaces are registered at this one path, and the Seeked and PropertiesChanged signals
// are emitted from it.
const char* const objectPath = "/org/mpris/MediaPlayer2";
const char* const rootInterface = "org.mpris.MediaPlayer2";
const char* const playerInterface = "org.mpris.MediaPlayer2.Player";

// The order of the interfaces matters: `busAcquired` registers `interfaces[0]` as the root
// interface and `interfaces[1]` as the player interface. Every property is read-only, which
// matches the vtable's missing setter.
const char* const introspection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Stopped, and any value the switch does not list, map to "Stopped".
const char* statusName(MediaPlayerState::Status status) {
    switch (status) {
    case MediaPlayerState::Status::playing:
        return "Playing";
    case MediaPlayerState::Status::paused:
        return "Paused";
    case MediaPlayerState::Status::stopped:
        break;
    }
    return "Stopped";
}

// Track ids are object paths: the site's track id, hashed into the path's alphabet.
std::string trackPath(const std::string& track) {
    // With no track, `metadataOf` sends only this placeholder track id.
    if (track.empty())
        return "/org/mpris/MediaPlayer2/TrackList/NoTrack";
    // Room for 16 hex digits plus the terminator. The hash is zero-padded to 16 digits, so where
    // `size_t` is 64 bits every track id has the same length.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016zx", std::hash<std::string>{}(track));
    return std::string("/brackel/track/t") + digits;
}

// Returns a floating `GVariant`; either the builder in `announce` or GDBus in `propertyRead` takes
// it over.
GVariant* metadataOf(const MediaPlayerState& state) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(trackPath(state.trackId).c_str()));
    // The other keys are sent only with a track. The title is always included then, even when it
    // is empty.
    if (!state.trackId.empty()) {
        g_variant_builder_add(&builder, "{sv}", "xesam:title",
                              g_variant_new_string(state.title.c_str()));
        if (!state.artist.empty()) {
            // `xesam:artist` is a string array, so the single artist becomes a one-element list
            // ended by a null pointer, with -1 telling GLib to count it.
            const char* artists[] = {state.artist.c_str(), nullptr};
            g_variant_builder_add(&builder, "{sv}", "xesam:artist",
                                  g_variant_new_strv(artists, -1));
        }
        if (!state.album.empty())
            g_variant_builder_add(&builder, "{sv}", "xesam:album",
                                  g_variant_new_string(state.album.c_str()));
        if (!state.artUrl.empty())
            g_variant_builder_add(&builder, "{sv}", "mpris:artUrl",
                                  g_variant_new_string(state.artUrl.c_str()));
        if (!state.lyric.empty())
            g_variant_builder_add(&builder, "{sv}", "xesam:asText",
                                  g_variant_new_string(state.lyric.c_str()));
        // A length of zero or below is left out rather than sent.
        if (state.lengthMicroseconds > 0)
            g_variant_builder_add(&builder, "{sv}", "mpris:length",
                                  g_variant_new_int64(state.lengthMicroseconds));
    }
    return g_variant_builder_end(&builder);
}

} // namespace

// State shared between the public methods and the D-Bus callbacks, which get its address as user
// data. It must therefore stay alive as long as the name ownership and registrations exist.
struct MediaPlayerMpris::Impl {
    std::string displayName;
    // Filled from the identifier the constructor receives.
    std::string desktopEntry;
    MediaPlayerCommands commands;
    MediaPlayerState state;
    std::int64_t publishedAt = 0; // monotonic microseconds of the last publish
    GRef<GDBusConnection> connection;
    GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node;
    // Stays 0 when the bus name is not valid. The two registration ids stay 0 until the bus is
    // acquired.
    guint ownerId = 0;
    guint rootRegistration = 0;
    guint playerRegistration = 0;

    // Builds a new floating value on each read and answers null for an unknown name so that
    // `propertyRead` can report an error. Several answers are fixed: CanQuit is true, HasTrackList
    // is false, the rates and volume are 1.0, and the scheme and MIME lists are empty. CanRaise
    // follows whether a raise callback was given.
    GVariant* property(const char* name) const {
        std::string key = name;
        if (key == "CanQuit")
            return g_variant_new_boolean(TRUE);
        if (key == "CanRaise")
            return g_variant_new_boolean(static_cast<bool>(commands.raise));
        if (key == "HasTrackList")
            return g_variant_new_boolean(FALSE);
        if (key == "Identity")
            return g_variant_new_string(displayName.c_str());
        if (key == "DesktopEntry")
            return g_variant_new_string(desktopEntry.c_str());
        if (key == "SupportedUriSchemes" || key == "SupportedMimeTypes")
            return g_variant_new_strv(nullptr, 0);
        if (key == "PlaybackStatus")
            return g_variant_new_string(statusName(state.status));
        if (key == "Rate" || key == "MinimumRate" || key == "MaximumRate" || key == "Volume")
            return g_variant_new_double(1.0);
        if (key == "Metadata")
            return metadataOf(state);
        if (key == "Position")
            return g_variant_new_int64(position());
        if (key == "CanGoNext")
            return g_variant_new_boolean(state.canGoNext);
        if (key == "CanGoPrevious")
            return g_variant_new_boolean(state.canGoPrevious);
        // All three follow `canPlayPause`, the same flag `transport` checks before it forwards
        // anything.
        if (key == "CanPlay" || key == "CanPause" || key == "CanControl")
            return g_variant_new_boolean(state.canPlayPause);
        if (key == "CanSeek")
            return g_variant_new_boolean(state.canSeek);
        return nullptr;
    }

    // The position now: the published one, moved on by the time since while playing.
    std::int64_t position() const {
        std::int64_t now = state.positionMicroseconds;
        if (state.status == MediaPlayerState::Status::playing)
            now += g_get_monotonic_time() - publishedAt;
        // Example: published at 5,000,000 µs while playing and read 2,000,000 µs later gives
        // 7,000,000. If the length is 6,000,000, the answer is capped at 6,000,000. While paused
        // or stopped the published value is returned unchanged.
        return state.lengthMicroseconds > 0 ? std::min(now, state.lengthMicroseconds) : now;
    }

    // Play and Pause send "toggle" only when they change the state: Play while playing does
    // nothing. Names not listed here, such as Seek, SetPosition and OpenUri, do nothing.
    void call(const std::string& method) {
        bool playing = state.status == MediaPlayerState::Status::playing;
        if (method == "PlayPause" || (method == "Play" && !playing) ||
            (method == "Pause" && playing))
            transport("toggle");
        else if (method == "Next")
            transport("next");
        else if (method == "Previous")
            transport("previous");
        else if (method == "Stop")
            transport("stop");
        else if (method == "Raise" && commands.raise)
            commands.raise();
        else if (method == "Quit" && commands.quit)
            commands.quit();
    }

    // Every transport action, Next included, needs both a transport callback and `canPlayPause`;
    // `canGoNext` is not checked here.
    void transport(const char* action) {
        if (commands.transport && state.canPlayPause)
            commands.transport(action);
    }

    // Without a connection it returns before storing `next`, so the kept state is not replaced.
    void announce(const MediaPlayerState& next) {
        if (!connection)
            return;
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        bool any = false;
        auto add = [&](const char* name, bool differs) {
            if (!differs)
                return;
            g_variant_builder_add(&changed, "{sv}", name, property(name));
            any = true;
        };
        // The old state is copied because `state` is overwritten before the comparisons, so that
        // `property` reports the new values.
        MediaPlayerState before = state;
        state = next; // property() reads the new values
        add("PlaybackStatus", before.status != next.status);
        // Metadata is announced only when the track id, title or length differs; the other
        // metadata fields do not trigger it.
        add("Metadata", before.trackId != next.trackId || before.title != next.title ||
                            before.lengthMicroseconds != next.lengthMicroseconds);
        add("CanGoNext", before.canGoNext != next.canGoNext);
        add("CanGoPrevious", before.canGoPrevious != next.canGoPrevious);
        add("CanPlay", before.canPlayPause != next.canPlayPause);
        add("CanPause", before.canPlayPause != next.canPlayPause);
        add("CanSeek", before.canSeek != next.canSeek);
        // The signal carries the player interface name, the changed values and an empty list of
        // invalidated names. When nothing changed, the unused builder is cleared to free it.
        if (any)
            g_dbus_connection_emit_signal(
                connection.get(), nullptr, objectPath, "org.freedesktop.DBus.Properties",
                "PropertiesChanged",
                g_variant_new("(sa{sv}as)", playerInterface, &changed, nullptr), nullptr);
        else
            g_variant_builder_clear(&changed);
    }
};

namespace {

// Each call gets an empty reply after dispatch, including the calls `call` ignores.
void methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<MediaPlayerMpris::Impl*>(data)->call(method);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// A null value comes with an UnknownProperty error, which GDBus sends back as the reply.
GVariant* propertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GError** error, gpointer data) {
    GVariant* value = static_cast<MediaPlayerMpris::Impl*>(data)->property(name);
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
}

// There is no setter; every property in the introspection is read-only.
const GDBusInterfaceVTable vtable{methodCalled, propertyRead, nullptr, {}};

// Keeps its own reference to the connection for later signals and unregistering. Both
// registrations share the vtable and the `Impl`, and their ids are kept for the destructor.
void busAcquired(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* impl = static_cast<MediaPlayerMpris::Impl*>(data);
    impl->connection = GRef<GDBusConnection>::retain(connection);
    impl->rootRegistration = g_dbus_connection_register_object(
        connection, objectPath, impl->node->interfaces[0], &vtable, impl, nullptr, nullptr);
    impl->playerRegistration = g_dbus_connection_register_object(
        connection, objectPath, impl->node->interfaces[1], &vtable, impl, nullptr, nullptr);
}

} // namespace

// The identifier is appended to the root interface name: "example" gives
// "org.mpris.MediaPlayer2.example".
std::string MediaPlayerMpris::busName(const std::string& identifier) {
    return std::string(rootInterface) + "." + identifier;
}

MediaPlayerMpris::MediaPlayerMpris(const std::string& identifier, std::string displayName,
                                   MediaPlayerCommands commands)
    : m_impl(new Impl{std::move(displayName), identifier, std::move(commands)}) {
    m_impl->node.reset(g_dbus_node_info_new_for_xml(introspection, nullptr));
    // Starting the clock here keeps the first `position` from adding the whole monotonic time
    // since boot.
    m_impl->publishedAt = g_get_monotonic_time();
    // With an invalid bus name nothing is owned, so the connection stays empty and `announce` and
    // Seeked do nothing.
    if (!g_dbus_is_name(busName(identifier).c_str()))
        return;
    m_impl->ownerId =
        g_bus_own_name(G_BUS_TYPE_SESSION, busName(identifier).c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                       busAcquired, nullptr, nullptr, m_impl.get(), nullptr);
}

// Both objects are unregistered only if the bus was acquired, and the name is given up afterwards.
MediaPlayerMpris::~MediaPlayerMpris() {
    if (m_impl->connection) {
        g_dbus_connection_unregister_object(m_impl->connection.get(), m_impl->rootRegistration);
        g_dbus_connection_unregister_object(m_impl->connection.get(), m_impl->playerRegistration);
    }
    if (m_impl->ownerId)
        g_bus_unown_name(m_impl->ownerId);
}

// `expected` is taken from the old state and the old clock, before either is replaced. Example:
// published at 10 s and playing, then 3 s later a state at 20 s is published. The expected
// position is 13 s, off by 7 s, so Seeked is sent.
void MediaPlayerMpris::publish(const MediaPlayerState& state) {
    auto expected = m_impl->position();
    // Only a jump within the same track counts; a change of track is never reported as a seek.
    bool jumped = state.trackId == m_impl->state.trackId &&
                  std::llabs(state.positionMicroseconds - expected) > 1'500'000;
    if (!(state == m_impl->state))
        m_impl->announce(state);
    // Resets the clock that `position` extrapolates from, on every call, even when the state was
    // unchanged.
    m_impl->publishedAt = g_get_monotonic_time();
    // Seeked carries the newly published position.
    if (jumped && m_impl->connection)
        g_dbus_connection_emit_signal(m_impl->connection.get(), nullptr, objectPath,
                                      playerInterface, "Seeked",
                                      g_variant_new("(x)", state.positionMicroseconds), nullptr);
}

} // namespace mirn
