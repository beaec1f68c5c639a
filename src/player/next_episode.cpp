// The end of an episode: the card that names what follows and counts down to it,
// and the "Saltar intro" button while an opening chapter plays.
#include <cmath>

#include "player/chapters.hpp"
#include "player/playback_session.hpp"

namespace brindlemar {

namespace {
// The card shows this many seconds before the end, and counts down as many.
constexpr int nextUpSeconds = 10;
// Shorter videos show it only once they have played to their end.
constexpr double nextUpMinimumDuration = 20;
// For those, a position this far before the end means the user went back.
constexpr double endSlack = 1.0;
constexpr auto countdownStep = std::chrono::milliseconds(1000);

std::optional<double> knownDuration(const Player& player) {
    std::shared_ptr<PlayerItem> item = player.currentItem();
    std::optional<double> duration = item ? item->duration() : std::nullopt;
    if (duration && (!std::isfinite(*duration) || *duration <= 0)) return std::nullopt;
    return duration;
}
}  // namespace

void PlaybackSession::updateNextUp(double seconds) {
    // Progress also comes after a seek while paused, and at the end itself: the end is
    // left once the position moves back from it (or playback goes on, see
    // timeControlStatusChanged), not on any progress.
    if (nativeEnded && std::isfinite(seconds) && seconds < nativeEndedAt - endSlack) nativeEnded = false;
    if (!player || !nextTitle || nextUpCancelled || nextSent || !std::isfinite(seconds)) return;
    const bool shown = nextUpSecondsLeft > 0;
    std::optional<double> duration = knownDuration(*player);
    if (duration && *duration >= nextUpMinimumDuration && seconds >= *duration - nextUpSeconds) {
        if (!shown) {
            nextUpFrom = *duration - nextUpSeconds;
            showNextUp();
        }
    } else if (shown && seconds < nextUpFrom) {
        // Sent back out of the last seconds: the card goes, and may come again.
        hideNextUp(false);
    }
}

void PlaybackSession::playbackReachedEnd() {
    nativeEnded = true;
    nativeEndedAt = player ? knownDuration(*player).value_or(nowPlayingPosition) : nowPlayingPosition;
    host_.nativeEvent("ended", "");
    if (!player || !nextTitle || nextUpCancelled || nextSent || nextUpSecondsLeft > 0) return;
    std::optional<double> duration = knownDuration(*player);
    if (duration && *duration >= nextUpMinimumDuration) {
        nextUpFrom = *duration - nextUpSeconds;
    } else {
        nextUpFrom = duration.value_or(nowPlayingPosition) - endSlack;
    }
    showNextUp();
}

void PlaybackSession::showNextUp() {
    if (!playerView || !nextTitle) return;
    nextUpSecondsLeft = nextUpSeconds;
    const std::uint64_t countdown = ++nextUpCountdown;
    playerView->showNextUp(*nextTitle, nextUpSecondsLeft);
    platform_.after(countdownStep, [weak = weak_from_this(), countdown] {
        if (auto self = weak.lock()) self->nextUpTick(countdown);
    });
}

void PlaybackSession::nextUpTick(std::uint64_t countdown) {
    // A countdown stopped since ends here (one of an earlier playback went with it).
    if (countdown != nextUpCountdown || nextUpSecondsLeft <= 0) return;
    if (!player || !playerView || !nextTitle) return;
    auto again = [this, countdown] {
        platform_.after(countdownStep, [weak = weak_from_this(), countdown] {
            if (auto self = weak.lock()) self->nextUpTick(countdown);
        });
    };
    // Paused before the end, the viewer has stopped to look: the countdown waits.
    if (!nativeEnded && player->timeControlStatus() == TimeControlStatus::Paused) {
        again();
        return;
    }
    if (nextUpSecondsLeft == 1) {
        playNext();  // takes the card away
        return;
    }
    playerView->showNextUp(*nextTitle, --nextUpSecondsLeft);
    again();
}

void PlaybackSession::hideNextUp(bool cancelled) {
    if (cancelled) nextUpCancelled = true;
    ++nextUpCountdown;
    if (std::exchange(nextUpSecondsLeft, 0) > 0 && playerView) playerView->hideNextUp();
}

void PlaybackSession::playNext() {
    if (!player || !nextTitle || nextSent) return;
    hideNextUp(false);
    nextSent = true;
    host_.nativeEvent("next", "");
    refreshNowPlaying();  // nothing follows any more
}

void PlaybackSession::updateSkipIntro(double seconds) {
    if (!player || !playerView) return;
    std::shared_ptr<PlayerItem> item = player->currentItem();
    if (!item) return;
    const std::vector<Chapter> chapters = item->chapters();
    std::optional<std::size_t> current = chapterAt(chapters, seconds);
    const bool opening = current && isOpeningTitle(chapters[*current].title);
    if (opening == skipIntroShown) return;
    skipIntroShown = opening;
    playerView->setSkipIntroVisible(opening);
}

void PlaybackSession::skipIntro() {
    if (!player) return;
    std::shared_ptr<PlayerItem> item = player->currentItem();
    if (!item) return;
    std::optional<double> target = skipIntroTarget(item->chapters(), nowPlayingPosition, knownDuration(*player));
    if (!target) return;
    player->seek(*target);
    // Gone at once; the next progress tells where playback is.
    if (skipIntroShown && playerView) playerView->setSkipIntroVisible(false);
    skipIntroShown = false;
}

}  // namespace brindlemar
