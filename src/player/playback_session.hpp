// One native playback laid over the page, from "play" to its stop: the player and
// its view, what observes them, the next-episode card, "Saltar intro" and the
// desktop's media controls. It is made when native playback starts and dropped when
// it stops; everything it hands out (observers, timers, the view's buttons, the
// desktop's commands) holds it weakly, so nothing of a playback outlives it.
// Everything runs on the main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "platform/preview_strip.hpp"
#include "player/player_settings.hpp"

namespace brindlemar {

// What a playback needs of the application around it.
class PlaybackHost {
public:
    // The page hears {type, ...extraFields}.
    virtual void nativeEvent(const std::string& type, const std::string& extraFields) = 0;
    // Native playback plays or waits to play (true), or is paused or gone (false).
    virtual void setNativeAwake(bool awake) = 0;
    // Ends the playback (the user closed it, or it failed); `notify`: the page hears "closed".
    virtual void stopNative(bool notify) = 0;

protected:
    ~PlaybackHost() = default;
};

// What the page asked to play.
struct PlaybackRequest {
    std::string url;
    double position = 0;
    std::string title;
    std::string audio;      // the audio choice: "original", "auto", "off" or a language
    std::string subtitles;  // the subtitle choice, likewise
    // A subtitle file played with the video and shown from the start, or empty.
    std::string subtitleUrl;
    // What follows, for the next-episode card and the desktop's Next.
    std::optional<std::string> next;
    // Allows or forbids decoding by the graphics hardware, when given.
    std::optional<bool> hardwareDecoding;
    // The pictures the seek bar shows under the pointer, when the service made them.
    std::optional<PreviewStrip> previews;
};

class PlaybackSession : public std::enable_shared_from_this<PlaybackSession> {
public:
    // A session around a new player for `request`; none when no player could be built.
    static std::shared_ptr<PlaybackSession> create(Platform& platform, PlaybackHost& host, Window& window,
                                                   RememberedPlayerSettings& settings,
                                                   const PlaybackRequest& request,
                                                   const std::optional<HttpCookie>& cookie);
    PlaybackSession(Platform& platform, PlaybackHost& host, Window& window, RememberedPlayerSettings& settings,
                    std::shared_ptr<Player> player);
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    // ---- fields, in declaration order --------------------------------------
    std::shared_ptr<Player> player;            // until the end
    std::optional<HttpCookie> cookie;          // what the service asks of its requests
    std::unique_ptr<PlayerView> playerView;    // laid over `content`
    std::unique_ptr<Spinner> loadingIndicator; // spinner over the playback view
    std::optional<Token> timeObserver;
    std::optional<Token> endObserver;
    std::optional<Token> failObserver;
    std::optional<Token> stallObserver;
    std::optional<Token> escapeMonitor;
    std::unique_ptr<Observation> playerStatus;
    std::unique_ptr<Observation> rateObserver;
    std::unique_ptr<Observation> settingsObserver;
    bool nativeStarted = false;                // seen playing
    bool skipIntroShown = false;               // "Saltar intro" is up

    // ---- the next episode --------------------------------------------------------
    std::optional<std::string> nextTitle;      // what follows, as the page named it
    std::uint64_t nextUpCountdown = 0;         // bumped whenever a countdown starts or stops
    int nextUpSecondsLeft = 0;                 // the card is up and counting while above 0
    double nextUpFrom = 0;                     // a position before this takes the card away
    bool nextUpCancelled = false;              // "Cancelar": not shown again
    bool nextSent = false;                     // the page has heard {type:'next'}
    bool nativeEnded = false;                  // played to its end, and not playing since
    double nativeEndedAt = 0;                  // where it ended, seconds

    // ---- the desktop's media controls --------------------------------------------
    std::unique_ptr<NowPlaying> nowPlaying;
    NowPlayingInfo nowPlayingInfo;            // what was last published
    double nowPlayingPosition = 0;            // the last known position, seconds

    // ---- start and end --------------------------------------------------------------
    // Lays the view over `content`, starts playing and says "ready"; `track` names this
    // playback to the desktop.
    void start(View& content, const PlaybackRequest& request, std::uint64_t track);
    // Takes everything down in a fixed order; the page hears nothing.
    void end();
    // Carries the view over to `content` (the page moved out of the mini-player).
    void moveOver(View& content);

    // ---- what the player reports -------------------------------------------------
    void playerItemStatusChanged();
    void timeControlStatusChanged();
    void playerTimeTick(double seconds);
    void nativeStartDue();
    void mediaSelectionLoaded(const std::string& audio, const std::string& subtitles, bool externalSubtitles);
    // The current item failed: the page hears "error" with the player's reason.
    void playbackFailed();
    // Volume, mute, speed and the rest changed on the player, whoever changed them.
    void playerSettingsChanged();
    // The remembered volume and mute came after the playback began.
    void applyPlayerPreferences();
    // The user picked an audio or subtitle track: the page hears "tracks".
    void tracksChosen();
    void skipIntro();
    void updateSkipIntro(double seconds);

    // ---- the next episode ---------------------------------------------------------
    void updateNextUp(double seconds);
    void playbackReachedEnd();
    void showNextUp();
    void nextUpTick(std::uint64_t countdown);
    // Hides the card and stops its countdown; `cancelled` keeps it away for this playback.
    void hideNextUp(bool cancelled);
    // The page hears {type:'next'}, once per playback, when something follows.
    void playNext();

    // ---- desktop media controls ---------------------------------------------------
    void publishNowPlaying(const std::string& title, double position, std::uint64_t track);
    void refreshNowPlaying();
    void nowPlayingPositionChanged(double seconds);
    void mediaPlayPause();
    void mediaSeekBy(double offset);
    void mediaSetPosition(const std::string& trackId, double position);
    void mediaSetRate(double rate);
    // The desktop sets the volume: as a volume key does (held to the player's range,
    // unmuted, remembered); not a number changes nothing.
    void mediaSetVolume(double volume);
    // The speed as the desktop shows it, within Player::minRate...maxRate.
    double currentRate() const;
    // The volume as the desktop shows it, within 0...Player::maxVolume.
    double currentVolume() const;
    // Something follows that the page has not been asked to play yet.
    bool canGoNext() const;

    // ---- the picture-in-picture window's reports ----------------------------------
    // The in-window view hides while the video plays in that window.
    void playerViewDidStartPictureInPicture(PlayerView& view);
    void playerViewDidStopPictureInPicture(PlayerView& view);
    void playerViewRestoreUserInterfaceForPictureInPictureStop(PlayerView& view,
                                                               const std::function<void(bool)>& completion);

private:
    // `operation` on this session, if it still exists when called.
    std::function<void()> whileAlive(void (PlaybackSession::*operation)());

    Platform& platform_;
    PlaybackHost& host_;
    Window& window_;
    RememberedPlayerSettings& settings_;
};

}  // namespace brindlemar
