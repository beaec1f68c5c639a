/*
 * Publishes the native playback over D-Bus as an MPRIS player on the session bus, for as long as
 * the object returned by publishMpris lives. The constructor asks for the bus name; once the bus
 * is acquired, both interfaces are registered on one object path with a shared vtable. Until then,
 * update only records the info without signalling. Reads of properties are answered from the last
 * info, except Position, which is asked of the commands each time. Writes and method calls are
 * turned into NowPlayingCommands. The destructor unregisters both objects before it gives up the
 * name.
 */
#include "platform/gtk/gtk_mpris.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/gtk/gref.hpp"
#include "platform/media_time.hpp"

namespace brindlemar::gtk {

namespace {

// The name is requested with DO_NOT_QUEUE, so if another process holds it, this one does not wait
// in line for it.
constexpr const char* busName = "org.mpris.MediaPlayer2.brindlemar";
constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
constexpr const char* rootInterface = "org.mpris.MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* desktopEntry = "com.brindlemar.app";

// Rate may be set within MinimumRate and MaximumRate; the player's speed is what it
// shows. Volume is the player's own scale as it is: 1 is the video's level, up to the
// control bar's boost of 1.5; mute is not part of it. Setting it is a volume key.
constexpr const char* introspection = R"(<node>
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
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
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

// Parsed once and kept for the process's lifetime; the same node data is looked up for both
// registrations.
GDBusNodeInfo* nodeInfo() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return info;
}

const char* statusName(NowPlayingStatus status) {
    return status == NowPlayingStatus::Playing ? "Playing" : "Paused";
}

// Builds the Metadata dictionary. Keys are added only when they have a value: no trackid for a
// string that is not a valid object path, and no length until the duration is known.
GVariant* metadata(const NowPlayingInfo& info) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (g_variant_is_object_path(info.trackId.c_str()))
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(info.trackId.c_str()));
    // The title comes from the page: only valid UTF-8 may go on the bus.
    g_autofree char* title = g_utf8_make_valid(info.title.c_str(), static_cast<gssize>(info.title.size()));
    // g_utf8_make_valid replaces invalid sequences, so a bad title still gives a string the bus
    // accepts.
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title));
    if (info.duration)
        g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(wholeMicroseconds(*info.duration)));
    return g_variant_builder_end(&builder);
}

class MprisPlayer final : public NowPlaying {
public:
    // `this` is the user data of the bus callbacks. No handler is given for name acquired or lost,
    // so only onBusAcquired runs.
    MprisPlayer(const NowPlayingInfo& info, NowPlayingCommands commands)
        : info_(info), commands_(std::move(commands)) {
        // The callbacks stop as soon as g_bus_unown_name() is called, so `this` is safe.
        ownerId_ = g_bus_own_name(G_BUS_TYPE_SESSION, busName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onBusAcquired,
                                  nullptr, nullptr, this, nullptr);
    }

    // connection_ is set only after onBusAcquired, so without it there is nothing to unregister.
    // The ids are zeroed so no later path sees them as live.
    ~MprisPlayer() override {
        if (connection_) {
            for (guint* id : {&rootId_, &playerId_}) {
                if (*id) g_dbus_connection_unregister_object(connection_.get(), *id);
                *id = 0;
            }
        }
        if (ownerId_) g_bus_unown_name(ownerId_);
    }

    // Diffs the new info against the last one and sends a single PropertiesChanged carrying only
    // what differs. Example: if only the status changes from Playing to Paused, the signal holds
    // one entry, PlaybackStatus "Paused". Doubles are compared exactly.
    void update(const NowPlayingInfo& info) override {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        bool any = false;
        if (info.status != info_.status) {
            g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string(statusName(info.status)));
            any = true;
        }
        // Any change to trackId, title or duration resends the whole Metadata dictionary, since it
        // travels as one property.
        if (info.trackId != info_.trackId || info.title != info_.title || info.duration != info_.duration) {
            g_variant_builder_add(&changed, "{sv}", "Metadata", metadata(info));
            any = true;
        }
        if (info.rate != info_.rate) {
            g_variant_builder_add(&changed, "{sv}", "Rate", g_variant_new_double(info.rate));
            any = true;
        }
        if (info.volume != info_.volume) {
            g_variant_builder_add(&changed, "{sv}", "Volume", g_variant_new_double(info.volume));
            any = true;
        }
        if (info.canGoNext != info_.canGoNext) {
            g_variant_builder_add(&changed, "{sv}", "CanGoNext", g_variant_new_boolean(info.canGoNext));
            any = true;
        }
        // Stored even when nothing is sent, so that later Get calls and the next diff both start
        // from the latest state, including before the bus is acquired.
        info_ = info;
        // With nothing changed, or the player not registered, the builder is cleared so that what
        // it holds is freed.
        if (!any || !playerId_) {
            g_variant_builder_clear(&changed);
            return;
        }
        emit("org.freedesktop.DBus.Properties", "PropertiesChanged",
             g_variant_new("(sa{sv}as)", playerInterface, &changed, nullptr));
    }

    // Unlike update, this is sent on every call, since the position itself is never compared.
    // Example: a seek to 12.5 seconds becomes 12500000.
    void seeked(double position) override {
        if (playerId_) emit(playerInterface, "Seeked", g_variant_new("(x)", wholeMicroseconds(position)));
    }

private:
    // The destination is null, so the signal is broadcast to every listener, not sent to one peer.
    void emit(const char* interface, const char* signal, GVariant* parameters) {
        // Queued on the connection; never waits for the bus.
        g_dbus_connection_emit_signal(connection_.get(), nullptr, objectPath, interface, signal, parameters, nullptr);
    }

    // Takes a reference to the connection for emit and for the destructor. If a registration
    // fails, its id stays 0; for playerId_ that keeps update and seeked silent.
    static void onBusAcquired(GDBusConnection* connection, const char*, gpointer data) {
        auto* self = static_cast<MprisPlayer*>(data);
        self->connection_ = ref(connection);
        // One static vtable serves both interfaces; each callback tells them apart by the
        // interface name it receives.
        static const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, onSetProperty, {}};
        self->rootId_ = g_dbus_connection_register_object(
            connection, objectPath, g_dbus_node_info_lookup_interface(nodeInfo(), rootInterface), &vtable, self,
            nullptr, nullptr);
        self->playerId_ = g_dbus_connection_register_object(
            connection, objectPath, g_dbus_node_info_lookup_interface(nodeInfo(), playerInterface), &vtable, self,
            nullptr, nullptr);
    }

    static GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char* interface,
                                   const char* property, GError** error, gpointer data) {
        auto* self = static_cast<MprisPlayer*>(data);
        auto is = [property](const char* name) { return std::strcmp(property, name) == 0; };
        // Anything not on the root interface is treated as the player interface. GDBus only passes
        // through interfaces that are registered.
        if (std::strcmp(interface, rootInterface) == 0) {
            if (is("CanQuit") || is("HasTrackList")) return g_variant_new_boolean(FALSE);
            if (is("CanRaise")) return g_variant_new_boolean(TRUE);
            if (is("Identity")) return g_variant_new_string("Brindlemar");
            if (is("DesktopEntry")) return g_variant_new_string(desktopEntry);
            if (is("SupportedUriSchemes") || is("SupportedMimeTypes")) return g_variant_new_strv(nullptr, 0);
        } else {
            if (is("PlaybackStatus")) return g_variant_new_string(statusName(self->info_.status));
            if (is("Metadata")) return metadata(self->info_);
            if (is("Position")) {
                // Position is not kept in info_: it is asked of the player when read, and falls
                // back to 0 with no command set.
                double position = self->commands_.position ? self->commands_.position() : 0.0;
                return g_variant_new_int64(wholeMicroseconds(position));
            }
            if (is("Rate")) return g_variant_new_double(self->info_.rate);
            if (is("MinimumRate")) return g_variant_new_double(Player::minRate);
            if (is("MaximumRate")) return g_variant_new_double(Player::maxRate);
            if (is("Volume")) return g_variant_new_double(self->info_.volume);
            if (is("CanGoNext")) return g_variant_new_boolean(self->info_.canGoNext);
            if (is("CanGoPrevious")) return g_variant_new_boolean(FALSE);
            if (is("CanPlay") || is("CanPause") || is("CanSeek") || is("CanControl"))
                return g_variant_new_boolean(TRUE);
        }
        // Reached for a name absent from the branch of its interface; the error tells the caller
        // which property it asked for.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Propiedad desconocida: %s", property);
        return nullptr;
    }

    // Only Rate and Volume are writable (GDBus refuses the others, and values of another
    // type, by the introspection data). The new value shows once the player reports it.
    static gboolean onSetProperty(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                  GVariant* value, GError** error, gpointer data) {
        auto* self = static_cast<MprisPlayer*>(data);
        // A Volume that is not a double falls through to the check below, which rejects it as
        // read-only.
        if (std::strcmp(property, "Volume") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
            const double volume = g_variant_get_double(value);
            // NaN is rejected. Infinities are passed on, to be clamped by the core like any value
            // out of range.
            if (std::isnan(volume)) {
                g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "Volumen no válido");
                return FALSE;
            }
            // The core holds it to the player's range (a negative one is silence).
            if (auto setVolume = self->commands_.setVolume) setVolume(volume);
            return TRUE;
        }
        if (std::strcmp(property, "Rate") != 0 || !g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "Propiedad de solo lectura: %s",
                        property);
            return FALSE;
        }
        const double rate = g_variant_get_double(value);
        if (!std::isfinite(rate)) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "Velocidad no válida");
            return FALSE;
        }
        // A rate of 0 is a pause in this protocol; any other is held to the player's range.
        std::function<void()> command;
        // Example: Rate 0 calls pause; a rate above Player::maxRate is sent as Player::maxRate; a
        // rate below Player::minRate is sent as Player::minRate.
        if (rate == 0) {
            command = self->commands_.pause;
        } else {
            command = [setRate = self->commands_.setRate,
                       rate = std::clamp(rate, Player::minRate, Player::maxRate)] {
                if (setRate) setRate(rate);
            };
        }
        // Either way the write reports success at once; the Rate property changes only when update
        // brings the player's new speed.
        if (command) command();
        return TRUE;
    }

    static void onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<MprisPlayer*>(data);
        auto is = [method](const char* name) { return std::strcmp(method, name) == 0; };
        // Refused with an error rather than ignored, so the caller learns that no address is
        // opened.
        if (is("OpenUri")) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                  "Brindlemar no abre direcciones");
            return;
        }
        // The command may end the playback and with it this object: everything it
        // needs is copied first, and the reply is sent before it runs.
        std::function<void()> command;
        if (is("Raise")) command = self->commands_.raise;
        else if (is("Play")) command = self->commands_.play;
        else if (is("Pause")) command = self->commands_.pause;
        else if (is("PlayPause")) command = self->commands_.playPause;
        else if (is("Stop")) command = self->commands_.stop;
        else if (is("Next")) command = self->commands_.next;
        else if (is("Seek")) {
            gint64 offset = 0;
            // The offset arrives in microseconds: -10000000 becomes a seek of -10.0 seconds.
            g_variant_get(parameters, "(x)", &offset);
            command = [seekBy = self->commands_.seekBy, offset] {
                if (seekBy) seekBy(static_cast<double>(offset) / 1e6);
            };
        } else if (is("SetPosition")) {
            const char* track = nullptr;
            gint64 position = 0;
            // "&o" borrows the path from `parameters`, which belong to the invocation. The
            // invocation is finished by the reply below, which is why the track is copied into a
            // std::string.
            g_variant_get(parameters, "(&ox)", &track, &position);
            command = [setPosition = self->commands_.setPosition, track = std::string(track), position] {
                if (setPosition) setPosition(track, static_cast<double>(position) / 1e6);
            };
        }
        // Quit (CanQuit is false) and Previous (nothing goes back) do nothing; Next does
        // nothing either when nothing follows (CanGoNext is false).
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Runs last, after the reply, and only touches copies, so it still works if it destroys
        // this object.
        if (command) command();
    }

    // The last info given to the constructor or to update. Both the diff and the property reads
    // use it.
    NowPlayingInfo info_;
    NowPlayingCommands commands_;
    guint ownerId_ = 0;
    // Held from onBusAcquired on. Empty until then.
    GRef<GDBusConnection> connection_;
    guint rootId_ = 0;
    // Registration ids, 0 while not registered. playerId_ gates every signal.
    guint playerId_ = 0;
};

}  // namespace

// The returned object is the publication: destroying it takes the player off the bus.
std::unique_ptr<NowPlaying> publishMpris(const NowPlayingInfo& info, NowPlayingCommands commands) {
    return std::make_unique<MprisPlayer>(info, std::move(commands));
}

}  // namespace brindlemar::gtk
