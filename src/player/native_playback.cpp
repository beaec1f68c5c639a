// Native playback laid over the page: starting it, and ending it in a fixed order.

#include "player/playback_session.hpp"

namespace brindlemar {

namespace {
constexpr auto forwardBuffer = std::chrono::seconds(30);
// The period of the progress ticks given to playerTimeTick.
constexpr auto progressInterval = std::chrono::milliseconds(1000);
// How long a player may wait to start after "ready" before the page hears "stalled".
constexpr auto startDeadline = std::chrono::milliseconds(10000);
}  // namespace

// Returns nullptr when the platform cannot make a player for the request. The session must live in
// a shared_ptr, because start and every callback reach it through weak_from_this. The cookie is
// kept for the preview strip fetched in start.
std::shared_ptr<PlaybackSession> PlaybackSession::create(Platform& platform, PlaybackHost& host, Window& window,
                                                         RememberedPlayerSettings& settings,
                                                         const PlaybackRequest& request,
                                                         const std::optional<HttpCookie>& cookie) {
    std::shared_ptr<Player> player = platform.createPlayer(request.url, forwardBuffer, request.subtitleUrl, cookie);
    if (!player) return nullptr;
    auto session = std::make_shared<PlaybackSession>(platform, host, window, settings, std::move(player));
    session->cookie = cookie;
    return session;
}

PlaybackSession::PlaybackSession(Platform& platform, PlaybackHost& host, Window& window,
                                 RememberedPlayerSettings& settings, std::shared_ptr<Player> newPlayer)
    : player(std::move(newPlayer)), platform_(platform), host_(host), window_(window), settings_(settings) {}

// Wraps a member call in a callback that holds the session only weakly: once the session is gone,
// the callback does nothing and never keeps it alive.
std::function<void()> PlaybackSession::whileAlive(void (PlaybackSession::*operation)()) {
    return [weak = weak_from_this(), operation] {
        if (auto self = weak.lock()) (self.get()->*operation)();
    };
}

// Call only once, on a session made by create. The view is built and fully wired before the
// session keeps it, then the player is configured and started. "ready" is sent after every
// observer is in place, so the start deadline counts from a fully watched player.
void PlaybackSession::start(View& content, const PlaybackRequest& request, std::uint64_t track) {
    std::weak_ptr<PlaybackSession> weak = weak_from_this();
    std::unique_ptr<PlayerView> view = platform_.createPlayerView(content);
    view->setPlayer(player);
    view->setAllowsPictureInPicturePlayback(true);
    view->setPictureInPictureDelegate(PictureInPictureDelegate{
        [](PlayerView&) { return false; },  // the in-window view stays, hidden
        [weak](PlayerView& v) {
            if (auto self = weak.lock()) self->playerViewDidStartPictureInPicture(v);
        },
        [weak](PlayerView& v) {
            if (auto self = weak.lock()) self->playerViewDidStopPictureInPicture(v);
        },
        [weak](PlayerView& v, std::function<void(bool)> completion) {
            if (auto self = weak.lock()) self->playerViewRestoreUserInterfaceForPictureInPictureStop(v, completion);
        },
    });
    // What the user asks of the view reaches only this playback, and only while it lasts.
    view->setEvents(PlayerViewEvents{
        whileAlive(&PlaybackSession::tracksChosen),
        whileAlive(&PlaybackSession::playNext),
        [weak] {
            if (auto self = weak.lock()) self->hideNextUp(true);
        },
        whileAlive(&PlaybackSession::skipIntro),
    });
    if (request.previews) view->setPreviewStrip(*request.previews, cookie);
    view->addBackButton("\u2190 Volver", [weak] {
        if (auto self = weak.lock()) self->host_.stopNative(true);
    });
    std::unique_ptr<Spinner> spinner = view->addSpinner();
    spinner->startAnimation();

    loadingIndicator = std::move(spinner);
    playerView = std::move(view);
    nextTitle = request.next;

    window_.setTitle(request.title);
    // A saved position of one second or less starts from the beginning: 0.8 plays from 0, while
    // 1.5 seeks first.
    if (request.position > 1.0) player->seek(request.position);

    // What the player reports reaches the session on a later turn of the main loop,
    // if the session still exists then.
    Platform& platform = platform_;
    // Wraps a member call so that each player report is posted to a later turn of the main loop
    // and runs only if the session still exists then. The session's handlers therefore never run
    // inside the player's own notification.
    auto later = [weak, &platform](void (PlaybackSession::*operation)()) {
        return [weak, &platform, operation] {
            platform.post([weak, operation] {
                if (auto self = weak.lock()) (self.get()->*operation)();
            });
        };
    };
    playerStatus = player->observeStatus(later(&PlaybackSession::playerItemStatusChanged));
    // The page's language choices are copied at registration, because the request is not kept. The
    // external flag is true whenever the request named a separate subtitle file.
    player->loadMediaSelectionOptions(
        [weak, &platform, audio = request.audio, subtitles = request.subtitles,
         external = !request.subtitleUrl.empty()] {
            platform.post([weak, audio, subtitles, external] {
                if (auto self = weak.lock()) self->mediaSelectionLoaded(audio, subtitles, external);
            });
        });
    // Hardware decoding has to be set before play(); without a choice in the request, the player
    // decides.
    if (request.hardwareDecoding) player->setHardwareDecoding(*request.hardwareDecoding);
    // The remembered volume, from the first sound on.
    player->setVolume(settings_.current().volume);
    player->setMuted(settings_.current().muted);
    player->play();
    settingsObserver = player->observeSettings(later(&PlaybackSession::playerSettingsChanged));
    auto rateChanged = later(&PlaybackSession::timeControlStatusChanged);
    rateObserver = player->observeTimeControlStatus(rateChanged);
    // The observer reports only changes, so the status at start is fed through the same posted
    // path once by hand.
    rateChanged();  // the current status, reported once at registration
    timeObserver = player->addPeriodicTimeObserver(progressInterval, [weak](double seconds) {
        if (auto self = weak.lock()) self->playerTimeTick(seconds);
    });
    endObserver = player->addItemObserver(ItemNotification::PlayedToEnd,
                                          whileAlive(&PlaybackSession::playbackReachedEnd));
    failObserver = player->addItemObserver(ItemNotification::FailedToPlayToEnd,
                                           whileAlive(&PlaybackSession::playbackFailed));
    stallObserver = player->addItemObserver(ItemNotification::PlaybackStalled, [weak] {
        if (auto self = weak.lock()) self->host_.nativeEvent("stalled", "");
    });
    // The key is consumed only when it is Escape and a player view is still up; any other key, or
    // an ended session, lets it pass on.
    escapeMonitor = platform_.addKeyDownMonitor([weak](const KeyDown& key) {
        auto self = weak.lock();
        if (!key.escape || !self || !self->playerView) return false;
        self->host_.stopNative(true);
        return true;
    });

    host_.nativeEvent("ready", "");
    publishNowPlaying(request.title, request.position, track);

    // A player that never starts would otherwise leave the page without a word.
    platform_.after(startDeadline, whileAlive(&PlaybackSession::nativeStartDue));
}

// Observations are invalidated first, so no report arrives while the session is taken apart.
// Tokens are then removed while the player is still held, since removal needs it.
// Picture-in-picture is turned off before the player is paused and detached from the view, and the
// player is released last. The session's fields are left empty, so end may run again safely.
void PlaybackSession::end() {
    if (playerStatus) playerStatus->invalidate();
    playerStatus.reset();
    if (rateObserver) rateObserver->invalidate();
    rateObserver.reset();
    if (settingsObserver) settingsObserver->invalidate();
    settingsObserver.reset();

    nativeStarted = false;
    host_.setNativeAwake(false);

    if (timeObserver) {
        if (player) player->removeTimeObserver(*timeObserver);
        timeObserver.reset();
    }
    // Each token is cleared even when there is no player left to remove it from.
    for (std::optional<Token>* token : {&endObserver, &failObserver, &stallObserver}) {
        if (*token && player) player->removeItemObserver(**token);
        token->reset();
    }
    if (escapeMonitor) {
        platform_.removeKeyDownMonitor(*escapeMonitor);
        escapeMonitor.reset();
    }

    if (playerView) playerView->setAllowsPictureInPicturePlayback(false);
    if (player) player->pause();
    if (playerView) playerView->setPlayer({});
    if (loadingIndicator) loadingIndicator->stopAnimation();
    loadingIndicator.reset();
    if (playerView) playerView->removeFromSuperview();
    playerView.reset();
    player.reset();

    // The card, its countdown and "Saltar intro" went with the view.
    nextTitle.reset();
    ++nextUpCountdown;
    nextUpSecondsLeft = 0;
    skipIntroShown = false;

    nowPlaying.reset();
}

// Does nothing once end has dropped the view.
void PlaybackSession::moveOver(View& content) {
    if (playerView) playerView->moveOver(content);
}

// The picture-in-picture window's reports: the in-window player view hides while
// the video plays in that window, and shows again when it comes back.
void PlaybackSession::playerViewDidStartPictureInPicture(PlayerView& view) {
    // The main window is brought forward while the video plays in the picture-in-picture window.
    view.setHidden(true);
    window_.makeKeyAndOrderFront();
}

void PlaybackSession::playerViewDidStopPictureInPicture(PlayerView& view) {
    view.setHidden(false);
}

void PlaybackSession::playerViewRestoreUserInterfaceForPictureInPictureStop(
    PlayerView& view, const std::function<void(bool)>& completion) {
    view.setHidden(false);
    window_.makeKeyAndOrderFront();
    // Reports that the in-window view is restored, so picture-in-picture can finish closing.
    completion(true);
}

}  // namespace brindlemar
