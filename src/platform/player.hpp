// Native playback: a player of one item, the item, its audio and subtitle options,
// its chapters and why it failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/observation.hpp"

namespace brindlemar {

// ---- native playback ------------------------------------------------------------

// The item's readiness: unknown until the media could be opened, failed when it
// never could (missing file, 404, unsupported format).
enum class ItemStatus { Unknown, ReadyToPlay, Failed };

// Paused (also stopped), waiting to play (buffering or prerolling before it can
// play at the requested rate), playing.
enum class TimeControlStatus { Paused, WaitingToPlay, Playing };

enum class MediaCharacteristic { Audible, Legible };

// One audio or subtitle stream as a language choice sees it.
struct MediaOption {
    std::optional<std::string> extendedLanguageTag;  // the stream's language tag
    std::optional<std::string> localeIdentifier;
    // A subtitle read from the separate file given to createPlayer, not from the media.
    bool external = false;
    bool operator==(const MediaOption&) const = default;
};

enum class ItemNotification { PlayedToEnd, FailedToPlayToEnd, PlaybackStalled };

// Why an item could not be played, as far as the player can tell. The numbers are
// what the page receives as the "code" of an "error" event.
enum class PlaybackError {
    Unknown = 0,
    UnrecognisedFormat = 1,  // not a media file the player knows
    NotFound = 2,            // missing, unreadable, or refused by the service
    Network = 3,             // the connection failed or broke off
    NoDecoder = 4,           // a stream in a format the player cannot decode
    OutputFailed = 5,        // no audio or video output could be opened
};

// A chapter of the media: where it starts, in seconds, and its title ("" when it has none).
struct Chapter {
    double start = 0;
    std::string title;
    bool operator==(const Chapter&) const = default;
};

// The media a player plays. Its identity (the object) tells a current item from a
// stale one.
class PlayerItem {
public:
    virtual ~PlayerItem() = default;
    virtual ItemStatus status() const = 0;
    // The duration in seconds when it is known and numeric.
    virtual std::optional<double> duration() const = 0;
    // The options of the item's group for a characteristic, in a stable order;
    // nothing when the item has no such group.
    virtual std::optional<std::vector<MediaOption>> mediaSelectionOptions(
        MediaCharacteristic characteristic) const = 0;
    // Selects option `index` of that group, or no option at all (for subtitles: none shown).
    virtual void selectMediaOption(std::optional<std::size_t> index,
                                   MediaCharacteristic characteristic) = 0;
    // Why the item failed; Unknown while it has not failed.
    virtual PlaybackError error() const = 0;
    // The chapters, in order of their start; empty when it has none or they are not known yet.
    virtual std::vector<Chapter> chapters() const = 0;
};

// A player of one item. Every callback comes on the main loop, and never from
// inside the call that registered it.
class Player {
public:
    virtual ~Player() = default;
    virtual std::shared_ptr<PlayerItem> currentItem() const = 0;
    virtual TimeControlStatus timeControlStatus() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(double seconds) = 0;  // at a timescale of 600 per second
    // A seek for a picture at once: to a keyframe near `seconds` (the media's own
    // points to start decoding from), not exactly there. For the seeks of a hand on the
    // move (the seek bar dragged, a seek key held), each followed by another; the last
    // is made exactly with seek().
    virtual void seekToKeyframe(double seconds) = 0;

    // After every change of the current item's status.
    virtual std::unique_ptr<Observation> observeStatus(std::function<void()> changed) = 0;
    // After every change of the time-control status.
    virtual std::unique_ptr<Observation> observeTimeControlStatus(std::function<void()> changed) = 0;
    // Every `interval` of playback time, with the current time in seconds; and once more
    // whenever the time jumps: after each completed seek (paused or playing, also after
    // the end) and when playback begins, with the new position. A tick therefore does
    // not mean that the player plays.
    virtual Token addPeriodicTimeObserver(std::chrono::milliseconds interval,
                                          std::function<void(double seconds)> tick) = 0;
    virtual void removeTimeObserver(Token token) = 0;
    // Each time the current item posts the notification.
    virtual Token addItemObserver(ItemNotification notification, std::function<void()> posted) = 0;
    virtual void removeItemObserver(Token token) = 0;
    // Once, when the item's audio and subtitle streams are known (or can never be).
    virtual void loadMediaSelectionOptions(std::function<void()> completion) = 0;

    // What the player's own controls show and change.
    // The volume, linear: 1 is the media's own level, up to maxVolume (boosted);
    // nothing while it is not known.
    static constexpr double maxVolume = 1.5;
    virtual std::optional<double> volume() const = 0;
    virtual void setVolume(double volume) = 0;  // clamped to 0...maxVolume
    virtual bool muted() const = 0;
    virtual void setMuted(bool muted) = 0;
    // The playback speed (1 is normal), the pitch kept.
    static constexpr double minRate = 0.5;
    static constexpr double maxRate = 2.0;
    virtual double rate() const = 0;
    virtual void setRate(double rate) = 0;  // clamped to minRate...maxRate
    // Seconds by which subtitles (or the sound) come later than the picture; negative
    // is earlier.
    virtual double subtitleDelay() const = 0;
    virtual void setSubtitleDelay(double seconds) = 0;
    virtual double audioDelay() const = 0;
    virtual void setAudioDelay(double seconds) = 0;
    // The subtitles' size as a share of their normal size, 0.5...2.
    virtual double subtitleScale() const = 0;
    virtual void setSubtitleScale(double scale) = 0;
    // Loud passages made quieter and quiet ones louder.
    virtual bool nightMode() const = 0;
    virtual void setNightMode(bool on) = 0;
    // Whether the video may be decoded by the graphics hardware; set before play().
    // Without a call the player decides by the renderer it draws with.
    virtual void setHardwareDecoding(bool allowed) = 0;
    // The hardware decoder in use ("" when decoding in software or not known).
    virtual std::string hardwareDecoder() const = 0;
    // After every change of the volume, mute, speed, delays, subtitle size, night mode,
    // chapters or hardware decoder, whoever made it.
    virtual std::unique_ptr<Observation> observeSettings(std::function<void()> changed) = 0;
    // The position of the current option of that kind among the current item's
    // options; nothing when that kind is off or nothing is open.
    virtual std::optional<std::size_t> selectedMediaOption(MediaCharacteristic characteristic) const = 0;
    // Whether options of that kind are played at all (subtitles shown, audio heard).
    virtual bool mediaSelectionEnabled(MediaCharacteristic characteristic) const = 0;
};

}  // namespace brindlemar
