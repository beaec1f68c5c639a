#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/gtk/mpv_errors.hpp"
#include "platform/gtk/mpv_options.hpp"
#include "platform/gtk/mpv_picture.hpp"
#include "platform/gtk/mpv_player_impl.hpp"
#include "platform/media_time.hpp"

namespace brindlemar::gtk {

namespace {

class MpvPlayerItem final : public PlayerItem {
public:
    explicit MpvPlayerItem(std::shared_ptr<PlaybackState> state) : state_(std::move(state)) {}

    ItemStatus status() const override { return state_->status; }
    std::optional<double> duration() const override { return state_->duration; }

    std::optional<std::vector<MediaOption>> mediaSelectionOptions(
        MediaCharacteristic characteristic) const override {
        if (!state_->player || !state_->streamsKnown) return std::nullopt;
        return optionsOf(state_->tracks, characteristic);
    }

    void selectMediaOption(std::optional<std::size_t> index, MediaCharacteristic characteristic) override {
        if (state_->player) state_->player->selectMediaOption(index, characteristic);
    }

    PlaybackError error() const override { return state_->error; }
    std::vector<Chapter> chapters() const override { return state_->chapters; }

private:
    std::shared_ptr<PlaybackState> state_;
};

// mpv begins a seek it held back within 0.3 s; one it cannot make in the stream (it
// says so in its log) it never begins.
constexpr guint seekBeginBoundMs = 1000;

}  // namespace

MpvPlayer::MpvPlayer(const std::string& url, std::chrono::seconds forwardBuffer, const std::string& subtitleUrl,
                     const std::optional<HttpCookie>& cookie, VideoOutput output)
    : url_(url), item_(std::make_shared<MpvPlayerItem>(state_)),
      softwareRenderer_(output == VideoOutput::Software) {
    state_->player = this;
    instance_ = std::make_unique<MpvInstance>(
        mpvSettingsFor(url, forwardBuffer, subtitleUrl, cookie, softwareRenderer_),
        MpvInstance::Callbacks{
            [this](mpv_handle* handle) { started(handle); },
            [this](std::vector<MpvEvent> events) { handle(events); },
            [this](bool newVideo) {
                if (newVideo) pictureShown();
                if (softwareVideo_) softwareVideo_->newFrame();
            },
        });
}

MpvPlayer::~MpvPlayer() {
    state_->player = nullptr;
    for (auto& [id, observer] : timeObservers_) g_clear_handle_id(&observer->source, g_source_remove);
    g_clear_handle_id(&endCheck_, g_source_remove);
    g_clear_handle_id(&seekNeverBegun_, g_source_remove);
    // The OpenGL context goes before the instance it renders for.
    openGlVideo_.reset();
    softwareVideo_.reset();
    // A hook still held is let go with the instance.
    instance_.reset();
    handle_ = nullptr;
}

// ---- start ----

void MpvPlayer::started(mpv_handle* handle) {
    if (!handle) {
        // mpv could not set up its outputs (or anything else) for this instance.
        state_->error = PlaybackError::OutputFailed;
        fail("the player could not start");
        return;
    }
    handle_ = handle;
    if (openGlVideo_) openGlVideo_->setHandle(handle);
    for (const auto& [name, value] : std::exchange(pendingSettings_, {})) setProperty(name.c_str(), value);
    if (rules_.wantsToPlay) setPause(false);
    load();
}

// Opened once there is somewhere to show the picture: at once with the software
// renderer, once the OpenGL context exists otherwise.
void MpvPlayer::load() {
    if (!handle_ || loadIssued_) return;
    if (!softwareRenderer_ && !openGlAttached_) return;
    loadIssued_ = true;
    std::vector<std::string> arguments{"loadfile", url_, "replace"};
    if (startAt_ && *startAt_ > 0) arguments.push_back("start=" + decimal(*startAt_));
    command(std::move(arguments));
}

void MpvPlayer::fail(const char* reason) {
    g_message("Reproducción nativa: %s", reason);
    if (state_->status == ItemStatus::Unknown) {
        setStatus(ItemStatus::Failed);
        completeMediaSelectionLoads();
    }
    apply(playback::Failed{});
}

// ---- mpv's events ----

void MpvPlayer::handle(const std::vector<MpvEvent>& events) {
    if (!handle_) return;
    // mpv hands out its messages after its other events: a failure's own words may
    // come behind it in the batch, and are taken first.
    for (const MpvEvent& event : events) {
        if (event.id != MPV_EVENT_LOG_MESSAGE || !event.text) continue;
        recentMessages_.push_back(*event.text);
        if (recentMessages_.size() > 12) recentMessages_.pop_front();
    }
    for (const MpvEvent& event : events) handle(event);
    apply(playback::Settle{});
}

void MpvPlayer::handle(const MpvEvent& event) {
    switch (event.id) {
    case MPV_EVENT_PROPERTY_CHANGE:
        propertyChanged(event);
        break;
    case MPV_EVENT_HOOK:
        if (event.replyId == preloadedHook) preloaded(event.hookId);
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY:
        reply(event);
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        apply(playback::Restarted{});
        break;
    case MPV_EVENT_COMMAND_REPLY:
        if (event.replyId == seekReply) apply(playback::SeekQueued{event.error});
        break;
    case MPV_EVENT_SEEK:
        // In order with the replies to the seeks asked for only on their own client.
        if (event.ofRequests) {
            pictureAfterSeekDue_ = true;
            apply(playback::SeekBegun{});
        }
        break;
    case MPV_EVENT_FILE_LOADED:
        fileLoaded();
        break;
    case MPV_EVENT_END_FILE:
        fileEnded(event);
        break;
    default:
        break;
    }
}

void MpvPlayer::reply(const MpvEvent& event) {
    const bool answered = event.error >= 0;
    const bool flag = answered && event.flag.value_or(false);
    switch (event.replyId) {
    case tracksAtPreloadReply:
        tracksAtPreload(event);
        break;
    case tracksAtLoadReply:
        // Older than any change reported since.
        if (answered && event.tracks && !tracksReported_) {
            state_->tracks = *event.tracks;
            tracksReported_ = true;
        }
        break;
    case pictureAtEndReply:
        apply(playback::PictureAtEnd{flag});
        break;
    case soundAtEndReply:
        apply(playback::SoundAtEnd{answered && event.text && !event.text->empty()});
        break;
    case atEndReply:
        apply(playback::AtEnd{flag});
        break;
    case endCheckReply:
        apply(playback::EndCheck{flag});
        break;
    case restartPositionReply:
        if (answered && event.number) apply(playback::RestartPosition{*event.number});
        break;
    case caughtUpRequestsReply:
        // The events' client may be waited on: it is asked on the instance's thread.
        instance_->run([](mpv_handle* events) {
            if (events) mpv_get_property_async(events, caughtUpEventsReply, "pause", MPV_FORMAT_FLAG);
        });
        break;
    case caughtUpEventsReply:
        caughtUpRoundTripEnded();
        break;
    default:
        break;
    }
}

void MpvPlayer::propertyChanged(const MpvEvent& event) {
    using playback::Flag;
    const bool flag = event.flag.value_or(false);
    switch (event.replyId) {
    case observedPause:
        apply(playback::FlagChanged{Flag::Paused, event.flag.value_or(true)});
        break;
    case observedCoreIdle:
        apply(playback::FlagChanged{Flag::CoreIdle, event.flag.value_or(true)});
        break;
    case observedSeeking:
        apply(playback::FlagChanged{Flag::Seeking, flag});
        break;
    case observedPausedForCache:
        apply(playback::FlagChanged{Flag::PausedForCache, flag});
        break;
    case observedViaNetwork:
        apply(playback::FlagChanged{Flag::ViaNetwork, flag});
        break;
    case observedEofReached:
        apply(playback::FlagChanged{Flag::EndReached, flag});
        break;
    case observedTimePos:
        apply(playback::PositionChanged{event.number});
        break;
    case observedDuration:
        state_->duration = event.number && std::isfinite(*event.number) ? event.number : std::nullopt;
        break;
    case observedVideoGamma:
        // Known with the first decoded picture: HDR is tone-mapped from then on.
        highDynamicRange_ = isHighDynamicRange(event.text.value_or(""));
        updatePictureFilters();
        break;
    case observedTrackList:
        // Until the media is open, the list read at the hook holds.
        if (rules_.loaded && event.tracks) {
            state_->tracks = *event.tracks;
            tracksReported_ = true;
        }
        break;
    default:
        settingChanged(event);
        break;
    }
}

void MpvPlayer::fileLoaded() {
    if (!state_->streamsKnown) {
        state_->streamsKnown = true;
        completeMediaSelectionLoads();
    }
    setStatus(ItemStatus::ReadyToPlay);
    apply(playback::FileLoaded{std::exchange(seekAfterLoad_, std::nullopt)});
    // A change of the list reported before this was left out (see propertyChanged):
    // read it again.
    ask(tracksAtLoadReply, "track-list", MPV_FORMAT_NODE);
}

void MpvPlayer::fileEnded(const MpvEvent& end) {
    if (end.endReason == MPV_END_FILE_REASON_ERROR) {
        state_->error = playbackErrorOf(end.endError, recentMessages_);
        for (const std::string& message : recentMessages_) g_message("mpv: %s", message.c_str());
        if (state_->status == ItemStatus::Unknown) {
            fail(mpv_error_string(end.endError));
            return;
        }
        g_message("Reproducción nativa interrumpida: %s", mpv_error_string(end.endError));
        apply(playback::FileFailed{});
        return;
    }
    // Only when the last picture could not be kept.
    if (end.endReason == MPV_END_FILE_REASON_EOF) apply(playback::FileEndedAtEnd{});
}

// ---- the rules, carried out ----

void MpvPlayer::apply(const playback::Input& input) {
    const playback::Output out = playback::step(rules_, input);
    for (playback::Request request : out.requests) carryOut(request);
    for (playback::Notice notice : out.notices) tell(notice);
    // The timers follow the state.
    if (playback::endCheckDue(rules_) && handle_) {
        if (!endCheck_) endCheck_ = g_timeout_add(500, onEndCheck, this);
    } else {
        g_clear_handle_id(&endCheck_, g_source_remove);
    }
    if (!rules_.seekBeginDue) {
        g_clear_handle_id(&seekNeverBegun_, g_source_remove);
    } else if (!seekNeverBegun_) {
        seekNeverBegun_ = g_timeout_add(seekBeginBoundMs, onSeekNeverBegun, this);
    }
}

void MpvPlayer::carryOut(playback::Request request) {
    using playback::Request;
    if (!handle_) return;  // the start passes on what was asked for meanwhile
    switch (request) {
    case Request::Unpause:
        setPause(false);
        break;
    case Request::PauseEngine:
        if (state_->status != ItemStatus::Failed) setPause(true);
        break;
    case Request::SeekToTarget:
        command({"seek", decimal(rules_.seekTarget), rules_.seekToKeyframe ? "absolute+keyframes" : "absolute+exact"},
                seekReply);
        break;
    case Request::AskRestartPosition:
        ask(restartPositionReply, "time-pos", MPV_FORMAT_DOUBLE);
        break;
    case Request::AskEndCheck:
        ask(endCheckReply, "eof-reached", MPV_FORMAT_FLAG);
        break;
    case Request::AskEnd:
        // The replies come in order, after everything up to the end.
        ask(pictureAtEndReply, "vo-configured", MPV_FORMAT_FLAG);
        ask(soundAtEndReply, "current-ao", MPV_FORMAT_STRING);
        ask(atEndReply, "eof-reached", MPV_FORMAT_FLAG);
        break;
    }
}

void MpvPlayer::tell(playback::Notice notice) {
    using playback::Notice;
    switch (notice) {
    case Notice::TimeControlChanged:
        queue_.post(timeControlObservers_.notifier());
        break;
    case Notice::PositionJumped:
        positionJumped(rules_.jumpedTo);
        break;
    case Notice::PlayedToEnd:
        post(ItemNotification::PlayedToEnd);
        break;
    case Notice::NothingPlayed:
        state_->error = playbackErrorOf(MPV_ERROR_NOTHING_TO_PLAY, recentMessages_);
        for (const std::string& message : recentMessages_) g_message("mpv: %s", message.c_str());
        g_message("Reproducción nativa interrumpida: %s", mpv_error_string(MPV_ERROR_NOTHING_TO_PLAY));
        break;
    case Notice::FailedToPlayToEnd:
        post(ItemNotification::FailedToPlayToEnd);
        break;
    case Notice::Stalled:
        post(ItemNotification::PlaybackStalled);
        break;
    }
}

gboolean MpvPlayer::onEndCheck(gpointer data) {
    auto* self = static_cast<MpvPlayer*>(data);
    self->ask(endCheckReply, "eof-reached", MPV_FORMAT_FLAG);
    return G_SOURCE_CONTINUE;
}

gboolean MpvPlayer::onSeekNeverBegun(gpointer data) {
    auto* self = static_cast<MpvPlayer*>(data);
    self->seekNeverBegun_ = 0;
    self->apply(playback::SeekNeverBegun{});
    return G_SOURCE_REMOVE;
}

void MpvPlayer::setStatus(ItemStatus status) {
    if (state_->status == status) return;
    state_->status = status;
    queue_.post(statusObservers_.notifier());
}

void MpvPlayer::setPause(bool paused) {
    ++requestsMade_;
    int flag = paused ? 1 : 0;
    mpv_set_property_async(handle_, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvPlayer::setProperty(const char* name, const std::string& value) {
    ++requestsMade_;
    const char* text = value.c_str();
    mpv_set_property_async(handle_, 0, name, MPV_FORMAT_STRING, &text);
}

void MpvPlayer::command(std::vector<std::string> arguments, std::uint64_t replyId) {
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    ++requestsMade_;
    mpv_command_async(handle_, replyId, argv.data());
}

void MpvPlayer::ask(std::uint64_t replyId, const char* property, mpv_format format) {
    ++requestsMade_;
    mpv_get_property_async(handle_, replyId, property, format);
}

// ---- play, pause, seek ----

void MpvPlayer::play() {
    if (state_->status == ItemStatus::Failed) return;
    apply(playback::Play{});
}

void MpvPlayer::pause() {
    apply(playback::Pause{});
}

void MpvPlayer::seek(double seconds) {
    seekTo(seconds, false);
}

void MpvPlayer::seekToKeyframe(double seconds) {
    seekTo(seconds, true);
}

// NaN seeks nowhere; before the media is opened, the seek is where it opens (exactly).
void MpvPlayer::seekTo(double seconds, bool toKeyframe) {
    const std::optional<std::int64_t> ticks = seekTicks(seconds);
    if (!ticks || state_->status == ItemStatus::Failed) return;
    const double target = static_cast<double>(*ticks) / seekTicksPerSecond;
    if (!loadIssued_) {
        startAt_ = target;
    } else if (!rules_.loaded) {
        seekAfterLoad_ = target;
    }
    apply(playback::Seek{target, toKeyframe});
}

// ---- for the tests: the player and mpv caught up ----

void MpvPlayer::whenCaughtUp(std::function<void()> done) {
    caughtUpWaiters_.push_back(std::move(done));
    if (!catchingUp_) catchUp();
}

// A read on the requests' client is answered after every request made before it; the
// read it is followed by on the events' client, after every event mpv had queued for
// the player by then (and the properties that changed before are reported with it).
// Events handled meanwhile may have asked more of mpv: then once more.
void MpvPlayer::catchUp() {
    if (!handle_) {
        for (auto& done : std::exchange(caughtUpWaiters_, {})) queue_.post(std::move(done));
        return;
    }
    catchingUp_ = true;
    requestsAtCatchUp_ = requestsMade_;
    mpv_get_property_async(handle_, caughtUpRequestsReply, "pause", MPV_FORMAT_FLAG);
}

void MpvPlayer::caughtUpRoundTripEnded() {
    if (requestsMade_ != requestsAtCatchUp_) {
        catchUp();
        return;
    }
    catchingUp_ = false;
    // Queued behind whatever the events handled so far queued for the observers.
    for (auto& done : std::exchange(caughtUpWaiters_, {})) queue_.post(std::move(done));
}

// ---- the factory ----

std::unique_ptr<Player> createMpvPlayer(const std::string& url, std::chrono::seconds forwardBuffer,
                                        const std::string& subtitleUrl, const std::optional<HttpCookie>& cookie,
                                        VideoOutput output) {
    return std::make_unique<MpvPlayer>(url, forwardBuffer, subtitleUrl, cookie, output);
}

GtkWidget* videoWidgetOf(Player& player) {
    auto* mpvPlayer = dynamic_cast<MpvPlayer*>(&player);
    return mpvPlayer ? mpvPlayer->videoWidget() : nullptr;
}

std::shared_ptr<VideoFrame> renderSoftwareVideoAt(Player& player, int width, int height) {
    auto* mpvPlayer = dynamic_cast<MpvPlayer*>(&player);
    return mpvPlayer ? mpvPlayer->renderSoftwareVideoAt(width, height) : nullptr;
}

void whenPlayerCaughtUp(Player& player, std::function<void()> done) {
    if (auto* mpvPlayer = dynamic_cast<MpvPlayer*>(&player)) mpvPlayer->whenCaughtUp(std::move(done));
}

bool playerReleasesPending() {
    return MpvInstance::releasesPending();
}

void waitForPlayerReleases() {
    MpvInstance::waitForReleases();
}

}  // namespace brindlemar::gtk
