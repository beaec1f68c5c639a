#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/gtk/mpv_options.hpp"
#include "platform/gtk/mpv_picture.hpp"
#include "platform/gtk/mpv_player_impl.hpp"

namespace brindlemar::gtk {

namespace {

// mpv keeps delays and the subtitle size in single precision: read back to the
// thousandth, they are the values that were set.
double thousandths(double value) {
    return std::round(value * 1000) / 1000;
}

}  // namespace

// ---- tracks, and the start held until the choices are made ----

// The media is open and its tracks are known, but none is chosen or decoded yet. mpv
// waits here until the hook is continued: the track list is read, the completions
// of loadMediaSelectionOptions run, and the choices they make reach mpv before it
// goes on, so that playback starts in them (see continuePreload).
void MpvPlayer::preloaded(std::uint64_t hookId) {
    preloadHook_ = hookId;
    ask(tracksAtPreloadReply, "track-list", MPV_FORMAT_NODE);
}

void MpvPlayer::tracksAtPreload(const MpvEvent& event) {
    if (event.error >= 0 && event.tracks) state_->tracks = *event.tracks;
    state_->streamsKnown = true;
    completeMediaSelectionLoads();
    // The completions were queued just before, at the same priority: they run first,
    // and so does work they queue in turn, up to two more turns of the main loop
    // (the application chooses one turn later). A lower priority would do without
    // counting turns, but drawing runs above it: a busy window would hold mpv here.
    queue_.post([this] { queue_.post([this] { queue_.post([this] { continuePreload(); }); }); });
}

// The choices held meanwhile are set on the instance's thread, in order, before the
// hook is continued there: mpv then selects exactly these tracks.
void MpvPlayer::continuePreload() {
    if (!preloadHook_) return;
    const std::uint64_t hook = *std::exchange(preloadHook_, std::nullopt);
    std::vector<std::pair<std::string, std::string>> choices;
    if (pendingAudio_)
        if (auto value = trackPropertyValue(state_->tracks, MediaCharacteristic::Audible, *pendingAudio_))
            choices.emplace_back("aid", *value);
    if (pendingSubtitle_)
        if (auto value = trackPropertyValue(state_->tracks, MediaCharacteristic::Legible, *pendingSubtitle_))
            choices.emplace_back("sid", *value);
    pendingAudio_.reset();
    pendingSubtitle_.reset();
    // Before anything is decoded: mpv's software renderer never turns the picture
    // itself, the filters do.
    pictureTurns_ = quarterTurns(videoRotationOf(state_->tracks));
    pictureSetUp_ = true;
    if (softwareRenderer_) {
        pictureFilters_ = softwarePictureFilters(pictureTurns_, highDynamicRange_);
        choices.emplace_back("video-rotate", "no");
        if (!pictureFilters_.empty()) choices.emplace_back("vf", pictureFilters_);
    }
    ++requestsMade_;
    instance_->run([choices, hook](mpv_handle* handle) {
        if (!handle) return;
        for (const auto& [name, value] : choices) mpv_set_property_string(handle, name.c_str(), value.c_str());
        // Before the start's own seek (a resume position) is made.
        if (char* format = mpv_get_property_string(handle, "file-format")) {
            mpv_set_property_string(handle, "hr-seek-demuxer-offset", exactSeekLeadFor(format));
            mpv_free(format);
        }
        mpv_hook_continue(handle, hook);
    });
}

void MpvPlayer::loadMediaSelectionOptions(std::function<void()> completion) {
    pendingLoads_.push_back(std::move(completion));
    if (state_->streamsKnown || state_->status == ItemStatus::Failed) completeMediaSelectionLoads();
}

void MpvPlayer::completeMediaSelectionLoads() {
    for (auto& completion : std::exchange(pendingLoads_, {})) queue_.post(std::move(completion));
}

// ---- the viewer's settings ----

// What mpv reports of the viewer's settings (and of the chapters).
void MpvPlayer::settingChanged(const MpvEvent& event) {
    const bool flag = event.flag.value_or(false);
    const std::optional<double>& number = event.number;
    switch (event.replyId) {
    case observedVolume:
        if (number) volume_ = std::clamp(*number / 100.0, 0.0, maxVolume);
        break;
    case observedMute:
        muted_ = flag;
        break;
    case observedSpeed:
        if (number) rate_ = *number;
        break;
    case observedSubDelay:
        if (number) subtitleDelay_ = thousandths(*number);
        break;
    case observedAudioDelay:
        if (number) audioDelay_ = thousandths(*number);
        break;
    case observedSubScale:
        if (number) subtitleScale_ = thousandths(*number);
        break;
    case observedChapterList:
        state_->chapters = event.chapters.value_or(std::vector<Chapter>{});
        break;
    case observedHwdecCurrent:
        hardwareDecoder_ = event.text.value_or("");
        if (hardwareDecoder_ == "no") hardwareDecoder_.clear();
        break;
    default:
        break;
    }
    if (event.replyId >= observedVolume && event.replyId <= observedHwdecCurrent) settingsChanged();
}

void MpvPlayer::setSetting(const char* name, const std::string& value) {
    if (handle_) {
        setProperty(name, value);
    } else {
        pendingSettings_.emplace_back(name, value);
    }
}

// What mpv reports comes back through the observed properties, and is told again.
void MpvPlayer::settingsChanged() {
    queue_.post(settingsObservers_.notifier());
}

// A number the viewer sets: held to its range, read back at once (so that steps made
// in a row add up), and passed on to mpv as `scale` times the value.
void MpvPlayer::setNumber(const char* name, double& field, double value, double low, double high, double scale) {
    if (std::isnan(value)) return;
    field = std::clamp(value, low, high);
    setSetting(name, decimal(field * scale));
    settingsChanged();
}

void MpvPlayer::setVolume(double volume) {
    double known = volume_.value_or(1.0);
    setNumber("volume", known, volume, 0.0, maxVolume, 100.0);
    if (!std::isnan(volume)) volume_ = known;
}

void MpvPlayer::setMuted(bool muted) {
    muted_ = muted;
    setSetting("mute", muted ? "yes" : "no");
    settingsChanged();
}

void MpvPlayer::setRate(double rate) {
    setNumber("speed", rate_, rate, minRate, maxRate);
}

void MpvPlayer::setSubtitleDelay(double seconds) {
    setNumber("sub-delay", subtitleDelay_, seconds, -600.0, 600.0);
}

void MpvPlayer::setAudioDelay(double seconds) {
    setNumber("audio-delay", audioDelay_, seconds, -600.0, 600.0);
}

void MpvPlayer::setSubtitleScale(double scale) {
    setNumber("sub-scale", subtitleScale_, scale, 0.5, 2.0);
}

// A compressor on the sound: loud passages come down, and the whole is lifted back.
void MpvPlayer::setNightMode(bool on) {
    if (nightMode_ == on) return;
    nightMode_ = on;
    setSetting("af", on ? "lavfi=[acompressor=threshold=0.05:ratio=6:attack=5:release=200:makeup=3]" : "");
    settingsChanged();
}

// Settles which decoders mpv tries, before the media opens. The environment's choice
// (for tests and troubleshooting) stands over the page's.
void MpvPlayer::setHardwareDecoding(bool allowed) {
    if (environment("BRINDLEMAR_HWDEC")) return;
    setSetting("hwdec", allowed ? "auto-safe" : "no");
}

// Choices made before the tracks are known, or while mpv waits at the hook, are
// passed on when the hook is continued; later ones at once.
void MpvPlayer::selectMediaOption(std::optional<std::size_t> index, MediaCharacteristic characteristic) {
    if (!handle_ || !state_->streamsKnown || preloadHook_) {
        (characteristic == MediaCharacteristic::Audible ? pendingAudio_ : pendingSubtitle_) = index;
        return;
    }
    if (auto value = trackPropertyValue(state_->tracks, characteristic, index)) {
        setProperty(characteristic == MediaCharacteristic::Audible ? "aid" : "sid", *value);
        apply(playback::SwitchTrack{});
        // The choice reads back at once, before mpv reports its new track list.
        std::optional<std::int64_t> id = index ? trackIdOf(state_->tracks, characteristic, *index) : std::nullopt;
        for (MpvTrack& track : state_->tracks)
            if (track.type == trackTypeOf(characteristic)) track.selected = id && track.id == *id;
    }
}

}  // namespace brindlemar::gtk
