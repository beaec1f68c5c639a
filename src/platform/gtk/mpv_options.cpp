#include "platform/gtk/mpv_options.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/url.hpp"

namespace brindlemar::gtk {

namespace {

// The containers a library video is read as, by the names of FFmpeg's demuxers (the
// library service reads its files as the same ones), and the subtitle files the
// service offers beside a video. Nothing else is opened through FFmpeg: a playlist or
// manifest named as a video is not read as one.
constexpr const char* readableFormats =
    "mov,matroska,avi,mpegts,mpeg,mpegvideo,asf,flv,ogg,srt,webvtt,ass";

}  // namespace

std::string decimal(double value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

const char* exactSeekLeadFor(const std::string& fileFormat) {
    // A keyframe at least every 2 s, as broadcast and disc streams have.
    for (const char* unindexed : {"mpegts", "mpeg", "mpegvideo"})
        if (fileFormat == unindexed) return "2";
    return "0";
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

MpvSettings mpvSettingsFor(const std::string& url, std::chrono::seconds forwardBuffer, const std::string& subtitleUrl,
                           const std::optional<HttpCookie>& cookie, bool softwareVideo) {
    MpvSettings settings;
    settings.softwareVideo = softwareVideo;
    auto& options = settings.options;
    // Nothing of the user's own mpv set-up is read, and nothing acts on its own: no
    // configuration, scripts, key bindings, on-screen controller, terminal or
    // remembered positions; no files looked up beside the media.
    for (const char* name : {"config", "terminal", "input-default-bindings", "input-vo-keyboard", "osc",
                             "ytdl", "load-scripts", "load-stats-overlay", "load-osd-console",
                             "load-auto-profiles", "resume-playback", "save-position-on-quit"})
        options.emplace_back(name, "no");
    options.emplace_back("sub-auto", "no");
    options.emplace_back("audio-file-auto", "no");
    options.emplace_back("cover-art-auto", "no");
    options.emplace_back("osd-level", "0");
    // Subtitles stay on the picture, clear of the control bar along its bottom.
    options.emplace_back("sub-use-margins", "no");
    options.emplace_back("sub-margin-y", "60");
    // Stays on the last picture at the end, and stays up with nothing open. The player
    // pauses at the end itself, once the end is confirmed: mpv's own pause there can
    // come after a play asked for with a seek back, and would hold that play back.
    options.emplace_back("keep-open", "yes");
    options.emplace_back("keep-open-pause", "no");
    options.emplace_back("idle", "yes");
    options.emplace_back("pause", "yes");
    options.emplace_back("vo", "libmpv");
    // The sound servers, then ALSA and JACK, in mpv's own order; without any of them the
    // video still plays, timed by the clock. Not SDL's sound, the one mpv would try
    // last: it only wraps the same servers again, and where there are none it took
    // from 5 to over 100 ms to give up (its ALSA device watcher), while mpv opens the
    // sound output before it hands the first picture on: the first picture waited.
    options.emplace_back("ao", "pipewire,pulse,alsa,jack");
    options.emplace_back("audio-fallback-to-null", "yes");
    // The stream comes over HTTP, so mpv caches it as it would a network stream: by
    // default up to 150 MiB ahead and 50 MiB behind, held for the rest of the film (an
    // 8 Mb/s film reaches that in about four minutes). From a service on this machine
    // the bytes come at once: `forwardBuffer` ahead (what the stall rule waits on),
    // within 64 MiB, and 16 MiB behind for a short step back.
    options.emplace_back("cache-secs", std::to_string(forwardBuffer.count()));
    options.emplace_back("demuxer-max-bytes", "64MiB");
    options.emplace_back("demuxer-max-back-bytes", "16MiB");
    // Up to 150 %, the boost the volume control offers.
    options.emplace_back("volume-max", "150");
    options.emplace_back("hwdec", environment("BRINDLEMAR_HWDEC")
                                      .value_or(softwareVideo ? "no" : "auto-safe"));
    // The file is played as the one file it is: no reference in it is followed (a
    // playlist, a manifest, an edit list or a script that names other addresses), so
    // no request goes anywhere but the address given.
    options.emplace_back("access-references", "no");
    options.emplace_back("demuxer-lavf-o", std::string("format_whitelist=[") + readableFormats + "]");
    const bool withCookie = cookie && isOnOrigin(url, cookie->origin);
    if (withCookie)
        settings.listOptions.emplace_back("http-header-fields",
                                          std::vector<std::string>{"Cookie: " + cookie->name + "=" + cookie->value});
    // The header goes with every request of this instance: a subtitle file elsewhere
    // would receive it, so it is not opened then.
    if (!subtitleUrl.empty() && (!withCookie || isOnOrigin(subtitleUrl, cookie->origin)))
        settings.listOptions.emplace_back("sub-files", std::vector<std::string>{subtitleUrl});

    settings.observed = {
        {observedPause, "pause", MPV_FORMAT_FLAG},
        {observedPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG},
        {observedSeeking, "seeking", MPV_FORMAT_FLAG},
        {observedCoreIdle, "core-idle", MPV_FORMAT_FLAG},
        {observedEofReached, "eof-reached", MPV_FORMAT_FLAG},
        {observedTimePos, "time-pos", MPV_FORMAT_DOUBLE},
        {observedDuration, "duration", MPV_FORMAT_DOUBLE},
        {observedTrackList, "track-list", MPV_FORMAT_NODE},
        {observedVolume, "volume", MPV_FORMAT_DOUBLE},
        {observedViaNetwork, "demuxer-via-network", MPV_FORMAT_FLAG},
        {observedMute, "mute", MPV_FORMAT_FLAG},
        {observedSpeed, "speed", MPV_FORMAT_DOUBLE},
        {observedSubDelay, "sub-delay", MPV_FORMAT_DOUBLE},
        {observedAudioDelay, "audio-delay", MPV_FORMAT_DOUBLE},
        {observedSubScale, "sub-scale", MPV_FORMAT_DOUBLE},
        {observedChapterList, "chapter-list", MPV_FORMAT_NODE},
        {observedHwdecCurrent, "hwdec-current", MPV_FORMAT_STRING},
        {observedVideoGamma, "video-params/gamma", MPV_FORMAT_STRING},
    };
    settings.logLevel = "warn";
    settings.hooks = {{preloadedHook, "on_preloaded"}};

    return settings;
}

}  // namespace brindlemar::gtk
