// The entry of the player engine's module: its only exported symbol (everything else
// of the module stays local to it).
#include "platform/gtk/player_engine.hpp"

extern "C" __attribute__((visibility("default"))) const brindlemar::gtk::PlayerEngine* brindlemar_player_engine() {
    using namespace brindlemar::gtk;
    static constexpr PlayerEngine engine{&createMpvPlayer, &videoWidgetOf, &playerReleasesPending,
                                         &waitForPlayerReleases};
    return &engine;
}
