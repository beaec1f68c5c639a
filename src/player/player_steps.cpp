/*
 * Turns a key or control press into the next value of a player setting and writes those values as
 * display labels with comma decimals. Each step takes the current value and a direction sign. It
 * treats a value that is not finite as the default, rounds to stop floating-point drift, and
 * clamps to the setting's range. Only setPlayerVolume, togglePlayPause and SeekRun act on a
 * Player. SeekRun keeps the last target of a run of keyframe seeks for the exact seek that ends
 * the run.
 */
#include "player/player_steps.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/platform.hpp"

namespace brindlemar {

namespace {

// Values closer than this to a menu speed are that speed (a player may report
// 1.2500000001 for 1.25).
constexpr double rateTolerance = 1e-6;

// Rounds to a number of decimals, so that repeated steps do not drift (0.1 + 0.2).
double rounded(double value, double scale) {
    // With scale 100, 0.1 + 0.2 = 0.30000000000000004 becomes round(30.000000000000004) / 100 =
    // 0.3.
    return std::round(value * scale) / scale;
}

}  // namespace

const std::vector<double>& playbackRates() {
    static const std::vector<double> rates = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
    return rates;
}

double nextRate(double current, int direction) {
    const std::vector<double>& rates = playbackRates();
    if (!std::isfinite(current)) return 1.0;
    if (direction > 0) {
        // Going up from 1.1 gives 1.25. From 1.25000000001 the tolerance skips 1.25 itself and
        // gives 1.5.
        for (double rate : rates)
            if (rate > current + rateTolerance) return rate;
        return rates.back();
    }
    if (direction < 0) {
        for (auto rate = rates.rbegin(); rate != rates.rend(); ++rate)
            if (*rate < current - rateTolerance) return *rate;
        return rates.front();
    }
    // Direction 0 takes no step and only holds the speed within 0.5...2, so 3.0 becomes 2.0 and
    // 0.8 stays 0.8.
    return std::clamp(current, rates.front(), rates.back());
}

double stepVolume(double current, int direction) {
    if (!std::isfinite(current)) current = 1.0;
    const double step = direction > 0 ? 0.05 : direction < 0 ? -0.05 : 0.0;
    return std::clamp(rounded(current + step, 100), 0.0, Player::maxVolume);
}

void setPlayerVolume(Player& player, double volume) {
    if (std::isnan(volume)) return;
    player.setVolume(std::clamp(volume, 0.0, Player::maxVolume));
    // The volume is set before unmuting, so a muted player comes back at the new level.
    if (player.muted()) player.setMuted(false);
}

void togglePlayPause(Player& player) {
    if (player.timeControlStatus() == TimeControlStatus::Paused) {
        player.play();
    } else {
        player.pause();
    }
}

std::optional<double> seekStepTarget(double from, double offset, std::optional<double> duration) {
    if (!std::isfinite(offset)) return std::nullopt;
    // From 4 s, a step of -10 gives 0. From 90 s with a 95 s duration, a step of +10 gives 95.
    double target = std::max(0.0, from + offset);
    if (duration) target = std::min(target, *duration);
    return target;
}

void SeekRun::seek(Player& player, double target) {
    // Each seek overwrites the kept target, so end() seeks exactly only to the last one.
    target_ = target;
    player.seekToKeyframe(target);
}

void SeekRun::end(Player& player) {
    // std::exchange clears the target before seeking, so a second end() with no seek in between
    // does nothing.
    if (std::optional<double> target = std::exchange(target_, std::nullopt)) player.seek(*target);
}

std::optional<std::size_t> nextTrackInCycle(std::optional<std::size_t> current, std::size_t count, bool audio) {
    if (count == 0) return std::nullopt;
    // With 3 audio tracks, 2 wraps to 0, and no current track starts at 0.
    if (audio) return current ? (*current + 1) % count : 0;
    if (!current) return 0;
    // Subtitles go 0, 1, 2 and then nothing (off); the press after off starts again at 0.
    if (*current + 1 < count) return *current + 1;
    return std::nullopt;
}

double stepDelay(double current, int direction) {
    if (!std::isfinite(current)) current = 0.0;
    const double step = direction > 0 ? 0.1 : direction < 0 ? -0.1 : 0.0;
    // Rounding to thousandths keeps whole milliseconds: 0.3 - 0.1 = 0.19999999999999998 rounds to
    // 0.2.
    const double delay = rounded(current + step, 1000);
    return delay == 0 ? 0.0 : delay;  // never "-0"
}

double stepSubtitleScale(double current, int direction) {
    if (!std::isfinite(current)) current = 1.0;
    const double step = direction > 0 ? 0.1 : direction < 0 ? -0.1 : 0.0;
    return std::clamp(rounded(current + step, 100), 0.5, 2.0);
}

PlayerPreferences usablePlayerPreferences(PlayerPreferences stored) {
    // An infinite volume is as damaged as a missing one: the normal level, not the loudest.
    if (!std::isfinite(stored.volume)) stored.volume = 1.0;
    // NaN also fails isfinite and becomes 1 first; std::clamp would otherwise hand NaN back
    // unchanged.
    stored.volume = std::clamp(stored.volume, 0.0, Player::maxVolume);
    return stored;
}

std::string rateLabel(double rate) {
    if (!std::isfinite(rate)) rate = 1.0;
    // Written without the locale: two decimals at most, trailing zeros dropped, a comma.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, rounded(rate, 100), std::chars_format::fixed, 2);
    std::string text(buffer, end);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    std::replace(text.begin(), text.end(), '.', ',');
    return text + "\u00d7";
}

std::string delayLabel(double seconds) {
    // A day either way is more than any delay; the bound keeps the arithmetic exact.
    const long long ms = std::isfinite(seconds) ? std::llround(std::clamp(seconds, -86400.0, 86400.0) * 1000) : 0;
    if (ms == 0) return "0 ms";
    return (ms > 0 ? "+" : "\u2212") + std::to_string(ms > 0 ? ms : -ms) + " ms";
}

std::string percentLabel(double share) {
    // 1.504 gives round(150.4) = "150 %"; a value that is not finite reads "0 %".
    const long long percent = std::isfinite(share) ? std::llround(std::clamp(share, -1e6, 1e6) * 100) : 0;
    return std::to_string(percent) + " %";
}

}  // namespace brindlemar
