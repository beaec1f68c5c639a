// The player's keys as the control bar takes them, and the commands they (and the
// bar's buttons) ask for.
#include "platform/gtk/gtk_player_controls.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "player/chapters.hpp"
#include "player/player_keys.hpp"
#include "player/player_steps.hpp"

namespace brindlemar::gtk {

namespace {

// Keypad variants map to the same named keys; any other keyval yields nullopt and is then taken as
// a character.
std::optional<PlayerKeyPress::Named> namedKey(guint keyval) {
    using Named = PlayerKeyPress::Named;
    switch (keyval) {
    case GDK_KEY_space: return Named::Space;
    case GDK_KEY_Left: case GDK_KEY_KP_Left: return Named::Left;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: return Named::Right;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return Named::Up;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return Named::Down;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return Named::PageUp;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return Named::PageDown;
    case GDK_KEY_BackSpace: return Named::BackSpace;
    case GDK_KEY_F1: return Named::F1;
    default: return std::nullopt;
    }
}

// A seek key's run ends this long after its last press if its release never comes
// here (the window lost the keyboard meanwhile): longer than a held key's wait before
// it repeats.
constexpr guint keyRunEndMs = 1000;

}  // namespace

bool PlayerControls::handleKey(const GdkEventKey* event, GtkWidget* focus) {
    const guint keyval = event->keyval;
    // A modifier key on its own never counts, so pressing Ctrl alone neither hides the list of
    // keys nor pokes the bar.
    if (event->is_modifier) return false;
    if (event->type == GDK_KEY_RELEASE) {
        // Letting go of a seek key lands its seeks exactly.
        const std::optional<PlayerKeyPress::Named> named = namedKey(keyval);
        // Only the release of Left or Right while a key run has a target is taken; every other
        // release passes on.
        if (!keyRun_.target() || (named != PlayerKeyPress::Named::Left && named != PlayerKeyPress::Named::Right))
            return false;
        endKeyRun();
        return true;
    }
    const bool inBar = focus && gtk_widget_is_ancestor(focus, revealer_.get());
    // Tab brings the bar back and walks through its controls.
    if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab) {
        poke();
        if (inBar) return false;
        // From outside the bar, Tab moves focus to the play button and is consumed; inside the bar
        // it is left to GTK's own focus chain.
        gtk_widget_grab_focus(playButton_);
        return true;
    }
    // A focused control takes its own activation keys.
    if (inBar && (keyval == GDK_KEY_space || keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter)) {
        poke();
        return false;
    }
    PlayerKeyPress key;
    // Ctrl, Alt and Super count as modifiers; Shift does not, so a shifted character is still
    // looked up as a plain key.
    key.withModifier = (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
    if (std::optional<PlayerKeyPress::Named> named = namedKey(keyval)) {
        key.named = *named;
    } else {
        // The key is lowered first, so 'M' and 'm' give the same character.
        key.character = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
    }
    std::optional<PlayerCommand> command = playerCommandForKey(key);
    const bool helpShown = gtk_widget_get_visible(help_.get());
    if (!command) {
        // Any other key puts the list of keys away.
        if (helpShown && !key.withModifier && keyval != GDK_KEY_Escape) {
            setHelpVisible(false);
            return true;
        }
        return false;
    }
    // Any command other than ShowKeys closes the list first; ShowKeys itself toggles it in
    // perform.
    if (helpShown && *command != PlayerCommand::ShowKeys) setHelpVisible(false);
    // Seek keys go through a key run, fast to keyframes, rather than through perform's seekBy.
    if (*command == PlayerCommand::SeekBack || *command == PlayerCommand::SeekForward)
        keySeek(*command == PlayerCommand::SeekForward ? keySeekSeconds : -keySeekSeconds);
    else
        perform(*command);
    // ShowKeys does not poke, so showing the list does not bring the bar up.
    if (*command != PlayerCommand::ShowKeys) poke();
    return true;
}

void PlayerControls::setHelpVisible(bool visible) {
    gtk_widget_set_visible(help_.get(), visible);
}

void PlayerControls::perform(PlayerCommand command) {
    auto player = player_.lock();
    // Without a player every command is dropped, even ToggleFullscreen and ShowKeys.
    if (!player) return;
    switch (command) {
    case PlayerCommand::TogglePause: togglePause(); break;
    case PlayerCommand::SeekBack: seekBy(-keySeekSeconds); break;
    case PlayerCommand::SeekForward: seekBy(keySeekSeconds); break;
    case PlayerCommand::VolumeUp: changeVolume(1); break;
    case PlayerCommand::VolumeDown: changeVolume(-1); break;
    case PlayerCommand::ToggleMute:
        player->setMuted(!player->muted());
        // The message reads muted() after the change; an unknown volume is shown as 100 %.
        showMessage(player->muted() ? "Silencio" : "Sonido: " + percentLabel(player->volume().value_or(1.0)));
        break;
    case PlayerCommand::ToggleFullscreen:
        if (actions_.toggleFullscreen) actions_.toggleFullscreen();
        break;
    case PlayerCommand::CycleAudio: cycleTrack(MediaCharacteristic::Audible); break;
    case PlayerCommand::CycleSubtitles: cycleTrack(MediaCharacteristic::Legible); break;
    case PlayerCommand::SlowerSpeed:
    case PlayerCommand::FasterSpeed:
    case PlayerCommand::NormalSpeed:
        // NormalSpeed always sets 1.0; the other two step the current rate through nextRate.
        player->setRate(command == PlayerCommand::NormalSpeed
                            ? 1.0
                            : nextRate(player->rate(), command == PlayerCommand::FasterSpeed ? 1 : -1));
        showMessage("Velocidad: " + rateLabel(player->rate()));
        break;
    case PlayerCommand::PreviousChapter: stepChapter(-1); break;
    case PlayerCommand::NextChapter: stepChapter(1); break;
    case PlayerCommand::SubtitleDelayLess:
    case PlayerCommand::SubtitleDelayMore:
        player->setSubtitleDelay(
            stepDelay(player->subtitleDelay(), command == PlayerCommand::SubtitleDelayMore ? 1 : -1));
        showMessage("Retraso de los subtítulos: " + delayLabel(player->subtitleDelay()));
        break;
    case PlayerCommand::AudioDelayLess:
    case PlayerCommand::AudioDelayMore:
        player->setAudioDelay(stepDelay(player->audioDelay(), command == PlayerCommand::AudioDelayMore ? 1 : -1));
        showMessage("Retraso del audio: " + delayLabel(player->audioDelay()));
        break;
    case PlayerCommand::SubtitleSmaller:
    case PlayerCommand::SubtitleLarger:
        player->setSubtitleScale(
            stepSubtitleScale(player->subtitleScale(), command == PlayerCommand::SubtitleLarger ? 1 : -1));
        showMessage("Tamaño de los subtítulos: " + percentLabel(player->subtitleScale()));
        break;
    case PlayerCommand::ShowKeys: setHelpVisible(!gtk_widget_get_visible(help_.get())); break;
    }
}

void PlayerControls::changeVolume(int direction) {
    auto player = player_.lock();
    if (!player) return;
    // An unknown volume is taken as 1.0 before stepping, so the first step starts from full
    // volume.
    setPlayerVolume(*player, stepVolume(player->volume().value_or(1.0), direction));
    showMessage("Volumen: " + percentLabel(player->volume().value_or(1.0)));
}

void PlayerControls::scrollVolume(int steps) {
    // At most four steps per call: 7 gives four steps up, −2 gives two down, and 0 changes nothing
    // but still pokes.
    for (int i = 0; i < std::min(std::abs(steps), 4); ++i) changeVolume(steps > 0 ? 1 : -1);
    poke();
}

void PlayerControls::togglePause() {
    auto player = player_.lock();
    if (player) togglePlayPause(*player);
}

void PlayerControls::seekBy(double seconds) {
    auto player = player_.lock();
    if (!player) return;
    // Steps run from lastPosition_, not from the player's current time, so quick repeated steps
    // add up even before the player reaches the last target.
    if (std::optional<double> target = stepFrom(*player, lastPosition_, seconds)) player->seek(*target);
}

// Where a step of `seconds` from `from` lands; the bar's position moves there.
std::optional<double> PlayerControls::stepFrom(Player& player, double from, double seconds) {
    auto item = player.currentItem();
    // When seekStepTarget gives no target, lastPosition_ stays as it was and the caller does not
    // seek.
    const std::optional<double> target = seekStepTarget(from, seconds, item ? item->duration() : std::nullopt);
    if (target) lastPosition_ = *target;
    return target;
}

// A seek key pressed, or repeating while held: a step on from the last one of its run,
// to a keyframe at once; the exact seek follows when the key is let go.
void PlayerControls::keySeek(double seconds) {
    auto player = player_.lock();
    if (!player) return;
    // While a run is under way each step starts from the run's last target, so three presses of a
    // forward key move three steps even if the player has not caught up.
    const std::optional<double> target = stepFrom(*player, keyRun_.target().value_or(lastPosition_), seconds);
    if (!target) return;
    keyRun_.seek(*player, *target);
    // Each press restarts the timer; if a second passes with no further press and no release, the
    // run ends as though the key were let go. The callback clears keyRunEnd_ before endKeyRun so
    // that call does not remove the source that is running.
    g_clear_handle_id(&keyRunEnd_, g_source_remove);
    keyRunEnd_ = g_timeout_add(keyRunEndMs, [](gpointer d) -> gboolean {
        auto* self = static_cast<PlayerControls*>(d);
        self->keyRunEnd_ = 0;
        self->endKeyRun();
        return G_SOURCE_REMOVE;
    }, this);
}

void PlayerControls::endKeyRun() {
    // Cancels the pending timer, so a run that ends on release is not ended a second time by it.
    g_clear_handle_id(&keyRunEnd_, g_source_remove);
    if (auto player = player_.lock()) keyRun_.end(*player);
}

// The next chapter, or back to the start of this one (to the one before from its
// first seconds).
void PlayerControls::stepChapter(int direction) {
    auto player = player_.lock();
    // A missing player is reported the same way as a video without chapters.
    if (!player || chapters_.empty()) {
        showMessage("Este vídeo no tiene capítulos");
        return;
    }
    std::optional<double> target = chapterStepTarget(chapters_, lastPosition_, direction);
    if (!target) {
        // With no target, only a forward step shows a message; a backward step is silent.
        if (direction > 0) showMessage("No hay más capítulos");
        return;
    }
    lastPosition_ = *target;
    player->seek(*target);
    if (std::optional<std::size_t> index = brindlemar::chapterAt(chapters_, *target)) {
        const std::string& title = chapters_[*index].title;
        // Chapters are numbered from 1 here: index 2 shows "Capítulo 3", with ": " and the title
        // only when the title is not empty.
        showMessage("Capítulo " + std::to_string(*index + 1) + (title.empty() ? "" : ": " + title));
    }
}

}  // namespace brindlemar::gtk
