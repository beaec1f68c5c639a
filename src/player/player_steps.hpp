// The steps the player's keys and controls take: speed, volume, seeks, tracks, delays
// and subtitle size, and how their values read in Spanish. Pure functions of the
// current value, but for the volume, which is set on the player as the keys set it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace brindlemar {

// The speeds offered in the control bar's menu, slowest first: 0.5 ... 2.
const std::vector<double>& playbackRates();
// The next speed of that menu up (direction > 0) or down (direction < 0) from
// `current`; from a speed not on the menu, the nearest one that way. At either end
// the speed stays there; a value that is not a number gives normal speed.
double nextRate(double current, int direction);

// The volume 5 % up or down, within 0...Player::maxVolume.
double stepVolume(double current, int direction);
// Sets the volume (held to 0...Player::maxVolume; not a number changes nothing) as a
// volume key does: a change of volume also brings the sound back when muted.
void setPlayerVolume(Player& player, double volume);
// Plays when paused, pauses otherwise (while waiting for data too): the play/pause key
// and the desktop's media control.
void togglePlayPause(Player& player);

// How far the seek keys move: 10 s back or on.
inline constexpr double keySeekSeconds = 10.0;
// Where a step of `offset` seconds from `from` lands: never before the start, never
// past the end when the duration is known. Nothing when the step is not a finite
// number.
std::optional<double> seekStepTarget(double from, double offset, std::optional<double> duration);

// The seeks of a hand on the move: the seek bar dragged, a seek key pressed and held.
// Each goes to a keyframe, which shows a picture at once (an exact seek decodes from
// the keyframe before its target, seconds of video in some files); when the hand
// stops, the last target is sought exactly. A seek outside a run is exact.
class SeekRun {
public:
    // A seek to `target` within the run: the first one begins it.
    void seek(Player& player, double target);
    // The run is over: its last target, sought exactly. Nothing when none was made.
    void end(Player& player);
    // The last target of the run under way: where the next step of a held key starts.
    std::optional<double> target() const { return target_; }

private:
    std::optional<double> target_;
};

// The track the cycle keys choose after `current`, among `count` of one kind: the
// next audio track round and round; the next subtitle track, through "off" (nothing)
// after the last. Nothing for audio only when there is none.
std::optional<std::size_t> nextTrackInCycle(std::optional<std::size_t> current, std::size_t count, bool audio);
// A subtitle or audio delay 100 ms later (direction > 0) or earlier, in whole
// milliseconds.
double stepDelay(double current, int direction);
// The subtitle size 10 % larger or smaller, within 0.5...2.
double stepSubtitleScale(double current, int direction);

// Remembered volume and mute as stored, made usable: a volume that is not a number
// is the normal level (1), as is an infinite one; one out of range is the nearest end
// of 0...Player::maxVolume.
PlayerPreferences usablePlayerPreferences(PlayerPreferences stored);

// "0,5×", "1×", "1,25×": a speed as the menu and the on-picture notice write it.
std::string rateLabel(double rate);
// "0 ms", "+100 ms", "−1200 ms": a delay in milliseconds, signed.
std::string delayLabel(double seconds);
// "150 %": a volume or subtitle size as a percentage.
std::string percentLabel(double share);

}  // namespace brindlemar
