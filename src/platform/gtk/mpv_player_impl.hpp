// The player on libmpv, as the files that implement it share it: mpv_player.cpp
// (start, mpv's events, play, pause and seek), mpv_player_media.cpp (tracks, the held
// start, the viewer's settings), mpv_player_observers.cpp and mpv_player_video.cpp
// (the picture). Its rules are playback_rules.hpp's: this class feeds them what mpv
// reports and carries out what they ask.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gref.hpp"
#include "platform/gtk/main_loop_queue.hpp"
#include "platform/gtk/mpv_instance.hpp"
#include "platform/gtk/mpv_player.hpp"
#include "platform/gtk/mpv_tracks.hpp"
#include "platform/gtk/mpv_video.hpp"
#include "platform/playback_rules.hpp"

namespace brindlemar::gtk {

class MpvPlayer;

// What the player and its item share. The item may outlive the player; `player` is
// cleared when the player goes, and the item then answers from what it last knew.
struct PlaybackState {
    MpvPlayer* player = nullptr;
    ItemStatus status = ItemStatus::Unknown;
    std::optional<double> duration;
    std::vector<MpvTrack> tracks;
    std::vector<Chapter> chapters;
    bool streamsKnown = false;
    PlaybackError error = PlaybackError::Unknown;
};

class MpvPlayer final : public Player {
public:
    MpvPlayer(const std::string& url, std::chrono::seconds forwardBuffer, const std::string& subtitleUrl,
              const std::optional<HttpCookie>& cookie, VideoOutput output);
    ~MpvPlayer() override;

    std::shared_ptr<PlayerItem> currentItem() const override { return item_; }
    TimeControlStatus timeControlStatus() const override { return rules_.reported; }
    void play() override;
    void pause() override;
    void seek(double seconds) override;
    void seekToKeyframe(double seconds) override;

    std::unique_ptr<Observation> observeStatus(std::function<void()> changed) override {
        return statusObservers_.add(std::move(changed));
    }
    std::unique_ptr<Observation> observeTimeControlStatus(std::function<void()> changed) override {
        return timeControlObservers_.add(std::move(changed));
    }
    Token addPeriodicTimeObserver(std::chrono::milliseconds interval,
                                  std::function<void(double seconds)> tick) override;
    void removeTimeObserver(Token token) override;
    Token addItemObserver(ItemNotification notification, std::function<void()> posted) override;
    void removeItemObserver(Token token) override { itemObservers_.erase(token.id); }
    void loadMediaSelectionOptions(std::function<void()> completion) override;

    std::optional<double> volume() const override { return volume_; }
    void setVolume(double volume) override;
    bool muted() const override { return muted_; }
    void setMuted(bool muted) override;
    double rate() const override { return rate_; }
    void setRate(double rate) override;
    double subtitleDelay() const override { return subtitleDelay_; }
    void setSubtitleDelay(double seconds) override;
    double audioDelay() const override { return audioDelay_; }
    void setAudioDelay(double seconds) override;
    double subtitleScale() const override { return subtitleScale_; }
    void setSubtitleScale(double scale) override;
    bool nightMode() const override { return nightMode_; }
    void setNightMode(bool on) override;
    void setHardwareDecoding(bool allowed) override;
    std::string hardwareDecoder() const override { return hardwareDecoder_; }
    std::unique_ptr<Observation> observeSettings(std::function<void()> changed) override {
        return settingsObservers_.add(std::move(changed));
    }
    std::optional<std::size_t> selectedMediaOption(MediaCharacteristic characteristic) const override {
        return selectedIndexOf(state_->tracks, characteristic);
    }
    bool mediaSelectionEnabled(MediaCharacteristic characteristic) const override {
        return selectedIndexOf(state_->tracks, characteristic).has_value();
    }

    void selectMediaOption(std::optional<std::size_t> index, MediaCharacteristic characteristic);
    GtkWidget* videoWidget();
    std::shared_ptr<VideoFrame> renderSoftwareVideoAt(int width, int height);
    void whenCaughtUp(std::function<void()> done);

private:
    struct TimeObserver {
        MpvPlayer* player;
        guint source = 0;
        std::function<void(double)> tick;
    };
    struct ItemObserver {
        ItemNotification notification;
        std::function<void()> posted;
    };

    // ---- start and mpv's events (mpv_player.cpp) ----
    void started(mpv_handle* handle);
    void load();
    void handle(const std::vector<MpvEvent>& events);
    void handle(const MpvEvent& event);
    void reply(const MpvEvent& event);
    void propertyChanged(const MpvEvent& event);
    void fileLoaded();
    void fileEnded(const MpvEvent& end);
    void fail(const char* reason);
    // Feeds the rules, and carries out what they ask.
    void apply(const playback::Input& input);
    void carryOut(playback::Request request);
    void tell(playback::Notice notice);
    void setStatus(ItemStatus status);
    void setPause(bool paused);
    void setProperty(const char* name, const std::string& value);
    void command(std::vector<std::string> arguments, std::uint64_t replyId = 0);
    void ask(std::uint64_t replyId, const char* property, mpv_format format);
    static gboolean onEndCheck(gpointer data);
    static gboolean onSeekNeverBegun(gpointer data);
    void catchUp();
    void caughtUpRoundTripEnded();

    // ---- tracks, the held start, the viewer's settings (mpv_player_media.cpp) ----
    void preloaded(std::uint64_t hookId);
    void tracksAtPreload(const MpvEvent& event);
    void continuePreload();
    void completeMediaSelectionLoads();
    void settingChanged(const MpvEvent& event);
    // A setting of the user's: passed on at once, or once the instance has started.
    void setSetting(const char* name, const std::string& value);
    void setNumber(const char* name, double& field, double value, double low, double high, double scale = 1.0);
    void settingsChanged();

    // ---- observers (mpv_player_observers.cpp) ----
    void post(ItemNotification notification);
    void positionJumped(double seconds);
    static gboolean onTimeObserverTimer(gpointer data);

    // ---- the picture (mpv_player_video.cpp) ----
    void showSoftwareVideo();
    void updatePictureFilters();
    void pictureShown();
    void seekTo(double seconds, bool toKeyframe);
    void openGlChanged(bool attached);
    void fallBackToSoftware();

    const std::string url_;
    std::shared_ptr<PlaybackState> state_ = std::make_shared<PlaybackState>();
    std::shared_ptr<PlayerItem> item_;
    std::unique_ptr<MpvInstance> instance_;
    mpv_handle* handle_ = nullptr;  // the started instance; its calls here are all asynchronous

    // The start: where, and whether the media was asked to open.
    std::optional<double> startAt_;
    std::optional<double> seekAfterLoad_;
    bool loadIssued_ = false;
    bool tracksReported_ = false;  // a change of the track list came since the media opened

    // Playing, waiting or paused, the end, stalls and seeks: see playback_rules.hpp.
    playback::State rules_;
    playback::Heard heard_;     // what the time observers heard last
    guint endCheck_ = 0;        // while playback waits: asks mpv whether it is at the end
    guint seekNeverBegun_ = 0;  // after mpv took the last seek in, until it begins one

    // Requests made of mpv so far, and the tests' waits for the player to catch up with
    // it (see whenPlayerCaughtUp): the count when the round trip under way began.
    std::uint64_t requestsMade_ = 0;
    std::uint64_t requestsAtCatchUp_ = 0;
    bool catchingUp_ = false;
    std::vector<std::function<void()>> caughtUpWaiters_;

    // The viewer's settings, as mpv reports them.
    std::optional<double> volume_;
    bool muted_ = false;
    double rate_ = 1.0;
    double subtitleDelay_ = 0;
    double audioDelay_ = 0;
    double subtitleScale_ = 1.0;
    bool nightMode_ = false;
    std::string hardwareDecoder_;
    // Settings asked for before the instance started, in order.
    std::vector<std::pair<std::string, std::string>> pendingSettings_;
    // mpv's latest warnings and errors, to tell why a file could not be played.
    std::deque<std::string> recentMessages_;

    // The tracks are known and held before any is decoded, until the choices made
    // meanwhile are passed on (see preloaded).
    std::optional<std::uint64_t> preloadHook_;
    std::optional<std::optional<std::size_t>> pendingAudio_;
    std::optional<std::optional<std::size_t>> pendingSubtitle_;

    // The picture on the software path (see mpv_picture.hpp): how far it is turned,
    // whether it is HDR, the filters set for it, and whether the file has got as far
    // as filters are set (the end of the preload hook).
    int pictureTurns_ = 0;
    bool highDynamicRange_ = false;
    std::string pictureFilters_;
    bool pictureSetUp_ = false;

    bool softwareRenderer_;
    std::unique_ptr<SoftwareVideo> softwareVideo_;
    std::unique_ptr<OpenGlVideo> openGlVideo_;
    bool openGlAttached_ = false;
    bool firstPictureShown_ = false;
    bool pictureAfterSeekDue_ = false;  // a seek began: its picture is the next one
    // The video track shown when the OpenGL context went, to show again with the next.
    std::optional<std::int64_t> videoTrack_;
    GRef<GtkWidget> videoBox_;

    ObserverList statusObservers_;
    ObserverList timeControlObservers_;
    ObserverList settingsObservers_;
    std::map<std::uint64_t, std::unique_ptr<TimeObserver>> timeObservers_;
    std::map<std::uint64_t, ItemObserver> itemObservers_;
    std::vector<std::function<void()>> pendingLoads_;
    std::uint64_t nextId_ = 1;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    MainLoopQueue queue_;  // last: queued work goes before anything it could reach
};

}  // namespace brindlemar::gtk
