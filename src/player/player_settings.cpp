#include "player/player_settings.hpp"

#include <cmath>
#include <utility>

#include "player/player_steps.hpp"

namespace brindlemar {

namespace {
// A volume the player reports this close to the remembered one is the same volume
// (players keep their own units and round).
constexpr double volumeTolerance = 0.0005;
}  // namespace

bool RememberedPlayerSettings::loaded(std::optional<PlayerPreferences> stored) {
    if (std::exchange(loaded_, true)) return false;
    // Nothing stored keeps the defaults; and what the user chose in a video that began
    // before the answer came wins over what was stored.
    if (!stored || changed_) return false;
    current_ = usablePlayerPreferences(*stored);
    return true;
}

void RememberedPlayerSettings::playerChanged(const Player& player) {
    PlayerPreferences reported = current_;
    std::optional<double> volume = player.volume();
    if (volume && std::isfinite(*volume) && std::fabs(*volume - current_.volume) > volumeTolerance)
        reported.volume = *volume;
    reported.muted = player.muted();
    if (reported == current_) return;
    current_ = usablePlayerPreferences(reported);
    changed_ = true;
    platform_.savePlayerPreferences(current_);
}

}  // namespace brindlemar
