// The player's volume and mute, remembered across videos and launches: loaded once
// at launch, given to every new player, and stored again whenever the user changes
// them, with the control bar, a key or the mouse wheel.
#pragma once

#include <optional>

#include "platform/platform.hpp"

namespace brindlemar {

class RememberedPlayerSettings {
public:
    explicit RememberedPlayerSettings(Platform& platform) : platform_(platform) {}

    // What every new player is given.
    const PlayerPreferences& current() const { return current_; }
    // The stored ones came (nothing stored: none). True when they are now the current
    // ones and belong on a player that already plays.
    bool loaded(std::optional<PlayerPreferences> stored);
    // The player reports its volume and mute: what the user changed is stored.
    void playerChanged(const Player& player);

private:
    Platform& platform_;
    PlayerPreferences current_;
    bool loaded_ = false;   // the stored ones came (or there were none)
    bool changed_ = false;  // the user changed them since launch
};

}  // namespace brindlemar
