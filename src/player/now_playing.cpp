// Native playback as the desktop's media controls see it (media keys, the desktop
// shell's now-playing list), and what their commands do. Each command acts exactly
// as the player's own control bar or keys do, so the page hears the same events:
// pausing and playing change only the progress it hears, a seek shows in the next
// progress, and Stop is the Escape key (the page hears "closed"). Next is the
// next-episode card's "Reproducir ahora", and a volume set from the desktop is a
// volume key: it unmutes and is remembered.
#include <algorithm>
#include <cmath>

#include "player/player_steps.hpp"
#include "player/playback_session.hpp"

namespace brindlemar {

namespace {
// Progress arrives once a second of playback; a larger step than this is a seek.
constexpr double seekJump = 2.5;
}  // namespace

void PlaybackSession::publishNowPlaying(const std::string& title, double position, std::uint64_t track) {
    nowPlayingPosition = std::isfinite(position) && position > 1.0 ? position : 0.0;
    nowPlayingInfo = NowPlayingInfo{};
    nowPlayingInfo.trackId = "/com/brindlemar/app/track/" + std::to_string(track);
    nowPlayingInfo.title = title;
    nowPlayingInfo.rate = currentRate();
    nowPlayingInfo.volume = currentVolume();
    nowPlayingInfo.canGoNext = canGoNext();

    std::weak_ptr<PlaybackSession> weak = weak_from_this();
    // Each command acts on this playback while it lasts, through the player it shares
    // with the control bar.
    auto withPlayer = [weak](void (Player::*operation)()) {
        return [weak, operation] {
            auto self = weak.lock();
            if (self && self->player) (self->player.get()->*operation)();
        };
    };
    NowPlayingCommands commands;
    commands.play = withPlayer(&Player::play);
    commands.pause = withPlayer(&Player::pause);
    commands.playPause = whileAlive(&PlaybackSession::mediaPlayPause);
    commands.stop = [weak] {  // as the Escape key
        auto self = weak.lock();
        if (self && self->playerView) self->host_.stopNative(true);
    };
    commands.raise = [weak] {
        if (auto self = weak.lock()) self->window_.makeKeyAndOrderFront();
    };
    commands.seekBy = [weak](double offset) {
        if (auto self = weak.lock()) self->mediaSeekBy(offset);
    };
    commands.setPosition = [weak](const std::string& trackId, double to) {
        if (auto self = weak.lock()) self->mediaSetPosition(trackId, to);
    };
    commands.position = [weak] {
        auto self = weak.lock();
        return self ? self->nowPlayingPosition : 0.0;
    };
    commands.setRate = [weak](double rate) {
        if (auto self = weak.lock()) self->mediaSetRate(rate);
    };
    commands.setVolume = [weak](double volume) {
        if (auto self = weak.lock()) self->mediaSetVolume(volume);
    };
    commands.next = whileAlive(&PlaybackSession::playNext);
    nowPlaying = platform_.publishNowPlaying(nowPlayingInfo, std::move(commands));
}

void PlaybackSession::refreshNowPlaying() {
    if (!nowPlaying || !player) return;
    NowPlayingInfo info = nowPlayingInfo;
    info.status = player->timeControlStatus() == TimeControlStatus::Paused ? NowPlayingStatus::Paused
                                                                           : NowPlayingStatus::Playing;
    if (std::shared_ptr<PlayerItem> item = player->currentItem()) {
        std::optional<double> duration = item->duration();
        if (duration && std::isfinite(*duration) && *duration > 0) info.duration = duration;
    }
    info.rate = currentRate();
    info.volume = currentVolume();
    info.canGoNext = canGoNext();
    if (info == nowPlayingInfo) return;
    nowPlayingInfo = info;
    nowPlaying->update(info);
}

void PlaybackSession::nowPlayingPositionChanged(double seconds) {
    if (!nowPlaying || !std::isfinite(seconds)) return;
    // Seeks made by the control bar or the page show up here as a jump.
    bool jumped = std::fabs(seconds - nowPlayingPosition) > seekJump;
    nowPlayingPosition = seconds;
    if (jumped) nowPlaying->seeked(seconds);
    refreshNowPlaying();  // the duration may have become known
}

void PlaybackSession::mediaPlayPause() {
    if (player) togglePlayPause(*player);
}

void PlaybackSession::mediaSeekBy(double offset) {
    if (!player || !nowPlaying) return;
    const std::optional<double> target = seekStepTarget(nowPlayingPosition, offset, nowPlayingInfo.duration);
    if (!target) return;
    player->seek(*target);
    nowPlayingPosition = *target;
    nowPlaying->seeked(*target);
}

void PlaybackSession::mediaSetPosition(const std::string& trackId, double position) {
    if (!player || !nowPlaying || trackId != nowPlayingInfo.trackId) return;
    // Outside the video: nothing happens.
    if (!std::isfinite(position) || position < 0) return;
    if (nowPlayingInfo.duration && position > *nowPlayingInfo.duration) return;
    player->seek(position);
    nowPlayingPosition = position;
    nowPlaying->seeked(position);
}

void PlaybackSession::mediaSetRate(double rate) {
    if (!player || !std::isfinite(rate)) return;
    // The desktop shows the new speed once the player reports it changed.
    player->setRate(std::clamp(rate, Player::minRate, Player::maxRate));
}

void PlaybackSession::mediaSetVolume(double volume) {
    // As a volume key sets it; the player reports the change, and the settings
    // observer stores it and shows it to the desktop.
    if (player) setPlayerVolume(*player, volume);
}

double PlaybackSession::currentRate() const {
    const double rate = player ? player->rate() : 1.0;
    return std::isfinite(rate) ? std::clamp(rate, Player::minRate, Player::maxRate) : 1.0;
}

double PlaybackSession::currentVolume() const {
    // Until the player knows its volume, it is the one it was given.
    const double volume = player && player->volume() ? *player->volume() : settings_.current().volume;
    return std::isfinite(volume) ? std::clamp(volume, 0.0, Player::maxVolume) : 1.0;
}

bool PlaybackSession::canGoNext() const {
    return nextTitle && !nextSent;
}

}  // namespace brindlemar
