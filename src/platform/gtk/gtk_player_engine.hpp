// Loading the player engine's module (see player_engine.hpp): once per process, on a
// thread of GLib's pool, since opening it maps libmpv and the libraries it needs and
// runs their constructors, which is far too slow for the main loop. The module stays
// loaded until the process ends. Main loop only.
#pragma once

#include <functional>
#include <string>

#include "platform/gtk/player_engine.hpp"

namespace brindlemar::gtk {

// Begins loading the module from `directory`, unless that has begun already; `done`
// comes on a later turn of the main loop once the load is over, however it went.
void loadPlayerEngine(const std::string& directory, std::function<void()> done);

// The engine, once its module is loaded; nullptr before, and after a load that failed.
const PlayerEngine* loadedPlayerEngine();

}  // namespace brindlemar::gtk
