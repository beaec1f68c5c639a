// How a player's mpv instance is set up: its options, the cookie rule for its HTTP
// requests, the properties it reports and the hook that holds the start.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/gtk/mpv_instance.hpp"
#include "platform/platform.hpp"

namespace brindlemar::gtk {

// Reply ids: the observed properties, the hook, and the requests whose answer counts.
enum MpvReply : std::uint64_t {
    observedPause = 1,
    observedPausedForCache,
    observedSeeking,
    observedCoreIdle,
    observedEofReached,
    observedTimePos,
    observedDuration,
    observedTrackList,
    observedViaNetwork,
    observedVideoGamma,
    // The viewer's settings, observedVolume to observedHwdecCurrent.
    observedVolume,
    observedMute,
    observedSpeed,
    observedSubDelay,
    observedAudioDelay,
    observedSubScale,
    observedChapterList,
    observedHwdecCurrent,
    preloadedHook,
    tracksAtPreloadReply,
    tracksAtLoadReply,
    restartPositionReply,
    pictureAtEndReply,
    soundAtEndReply,
    atEndReply,
    endCheckReply,
    seekReply,
    // The tests' wait for the player to catch up with mpv, on each client.
    caughtUpRequestsReply,
    caughtUpEventsReply,
};

// The set-up of the instance that plays `url`. The HTTP requests carry `cookie` only
// when `url` lies on the cookie's origin; a subtitle file on another origin is then
// left out (the header goes with every request of the instance).
MpvSettings mpvSettingsFor(const std::string& url, std::chrono::seconds forwardBuffer, const std::string& subtitleUrl,
                           const std::optional<HttpCookie>& cookie, bool softwareVideo);

// A decimal number as mpv reads it, whatever the locale.
std::string decimal(double value);

// How many seconds before an exact seek's target mpv asks the demuxer of a file read
// as `fileFormat` (FFmpeg's demuxer names) to begin, as "2", or "0". MPEG transport
// and program streams have no index: FFmpeg's seek in them lands on the first
// keyframe it finds past the time asked, which can lie after the target, where an
// exact seek could no longer go back to it. Asked from earlier, it lands before.
const char* exactSeekLeadFor(const std::string& fileFormat);

// The user's environment setting `name`, when set and not empty.
std::optional<std::string> environment(const char* name);

}  // namespace brindlemar::gtk
