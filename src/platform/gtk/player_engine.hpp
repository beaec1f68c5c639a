// The player engine as the application reaches it. The player on libmpv is built into
// a module of its own (lib/brindlemar/player/libbrindlemar-player.so), which the
// application loads once its library page is up (gtk_player_engine.hpp); nothing of
// libmpv is linked into the application itself. The module's one exported function,
// named by playerEngineEntry, hands out this table of what mpv_player.hpp offers.
#pragma once

#include "platform/gtk/mpv_player.hpp"

namespace brindlemar::gtk {

struct PlayerEngine {
    decltype(&createMpvPlayer) createPlayer;
    decltype(&gtk::videoWidgetOf) videoWidgetOf;
    decltype(&playerReleasesPending) releasesPending;
    decltype(&waitForPlayerReleases) waitForReleases;
};

// The module's file name within its directory, as g_module_build_path makes it.
inline constexpr const char* playerEngineModule = "brindlemar-player";
inline constexpr const char* playerEngineEntry = "brindlemar_player_engine";
using PlayerEngineEntry = const PlayerEngine* (*)();

}  // namespace brindlemar::gtk
