// What the native player reports while it plays: failures, the time-control
// status (spinner and wake lock), progress, and the moment its audio and subtitle
// streams are known; and the tracks the user picks.
#include <cmath>
#include <string>

#include "bridge/page_events.hpp"
#include "player/language_selection.hpp"
#include "player/playback_session.hpp"

namespace brindlemar {

void PlaybackSession::playerItemStatusChanged() {
    if (!player) return;
    std::shared_ptr<PlayerItem> item = player->currentItem();
    if (!item || item->status() != ItemStatus::Failed) return;
    playbackFailed();
    host_.stopNative(false);
}

void PlaybackSession::playbackFailed() {
    std::shared_ptr<PlayerItem> item = player ? player->currentItem() : nullptr;
    int code = 0;
    switch (item ? item->error() : PlaybackError::Unknown) {
    case PlaybackError::UnrecognisedFormat:
    case PlaybackError::NotFound:
    case PlaybackError::Network:
    case PlaybackError::NoDecoder:
    case PlaybackError::OutputFailed: code = static_cast<int>(item->error()); break;
    case PlaybackError::Unknown: break;
    }
    host_.nativeEvent("error", "code:" + std::to_string(code));
}

void PlaybackSession::tracksChosen() {
    if (!player) return;
    // The position of the chosen track among the item's tracks of its kind; -1 for off.
    auto chosen = [this](MediaCharacteristic characteristic) {
        std::optional<std::size_t> index = player->selectedMediaOption(characteristic);
        if (!index || !player->mediaSelectionEnabled(characteristic)) return std::string("-1");
        return std::to_string(*index);
    };
    host_.nativeEvent("tracks", "audio:" + chosen(MediaCharacteristic::Audible) +
                              ",subtitles:" + chosen(MediaCharacteristic::Legible));
}

void PlaybackSession::timeControlStatusChanged() {
    if (!player) return;
    if (player->timeControlStatus() == TimeControlStatus::Playing) {
        nativeStarted = true;
        nativeEnded = false;  // playing again: the end is behind
    }
    host_.setNativeAwake(player->timeControlStatus() != TimeControlStatus::Paused);
    refreshNowPlaying();
    if (!loadingIndicator) return;
    if (player->timeControlStatus() == TimeControlStatus::WaitingToPlay) {
        loadingIndicator->startAnimation();
    } else {
        loadingIndicator->stopAnimation();
    }
}

// Still waiting to play when the start deadline comes: the page hears "stalled", once.
// A player that has played, or is paused (by the page, the user or its end), is not
// stalled.
void PlaybackSession::nativeStartDue() {
    if (!player) return;
    if (player->timeControlStatus() == TimeControlStatus::Playing) nativeStarted = true;
    if (nativeStarted || player->timeControlStatus() != TimeControlStatus::WaitingToPlay) return;
    host_.nativeEvent("stalled", "");
}

void PlaybackSession::playerTimeTick(double seconds) {
    if (!player) return;
    std::shared_ptr<PlayerItem> item = player->currentItem();
    if (!item) return;
    double duration = item->duration().value_or(0.0);
    if (!std::isfinite(duration)) duration = 0.0;
    host_.nativeEvent("time", "position:" + formatNumber(seconds) + ",duration:" + formatNumber(duration));
    nowPlayingPositionChanged(seconds);
    // The page may have ended playback on hearing the time.
    if (!player) return;
    updateSkipIntro(seconds);
    updateNextUp(seconds);
}

void PlaybackSession::mediaSelectionLoaded(const std::string& audio, const std::string& subtitles,
                                           bool externalSubtitles) {
    std::shared_ptr<PlayerItem> item = player ? player->currentItem() : nullptr;
    if (!item) return;
    selectLanguage(audio, MediaCharacteristic::Audible, *item);
    // A subtitle file the page sent along is what the user asked to see; when it could
    // not be opened, the subtitle choice applies as usual.
    if (externalSubtitles) {
        if (auto options = item->mediaSelectionOptions(MediaCharacteristic::Legible)) {
            for (std::size_t i = 0; i < options->size(); ++i) {
                if ((*options)[i].external) {
                    item->selectMediaOption(i, MediaCharacteristic::Legible);
                    return;
                }
            }
        }
    }
    selectLanguage(subtitles, MediaCharacteristic::Legible, *item);
}

void PlaybackSession::playerSettingsChanged() {
    if (!player) return;
    settings_.playerChanged(*player);
    refreshNowPlaying();  // the speed may have changed
}

void PlaybackSession::applyPlayerPreferences() {
    if (!player) return;
    player->setVolume(settings_.current().volume);
    player->setMuted(settings_.current().muted);
}

}  // namespace brindlemar
