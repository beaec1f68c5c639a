// What the app asks of the desktop besides windows: the library service's child
// process, keeping the machine awake, the desktop's media controls, and the player
// settings kept across launches. Every callback comes on the main loop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindlemar {

using Environment = std::vector<std::pair<std::string, std::string>>;

// ---- library service child process -----------------------------------------

struct ChildCommand {
    std::string executable;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    Environment environment;
};

// Delivered on the main loop, in order. `output` carries raw bytes exactly as
// read (stdout and stderr share one pipe); `exited` comes once, after the
// child has exited.
struct ChildEvents {
    std::function<void(const std::string& bytes)> output;
    std::function<void()> exited;
};

// A launched child. Dropping the handle neither stops nor waits for the child:
// its output and exit keep being delivered to the events it was launched with.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual bool isRunning() const = 0;
    virtual void terminate() = 0;  // SIGTERM, without waiting
};

// ---- keeping the machine awake -------------------------------------------------

struct ActivityOptions {
    bool idleSystemSleepDisabled = true;
    bool idleDisplaySleepDisabled = true;
};

// ---- desktop media controls ----------------------------------------------------------

enum class NowPlayingStatus { Playing, Paused };

// The native playback as the desktop's media controls (media keys, the now-playing
// list of the desktop shell) show it.
struct NowPlayingInfo {
    std::string trackId;             // an object path, new for every playback
    std::string title;
    std::optional<double> duration;  // seconds, once known
    NowPlayingStatus status = NowPlayingStatus::Playing;
    double rate = 1.0;               // within Player::minRate...Player::maxRate
    double volume = 1.0;             // the player's, within 0...Player::maxVolume (mute aside)
    bool canGoNext = false;          // something follows (the next episode)
    bool operator==(const NowPlayingInfo&) const = default;
};

// What the desktop's media controls ask of the playback.
struct NowPlayingCommands {
    std::function<void()> play;
    std::function<void()> pause;
    std::function<void()> playPause;
    std::function<void()> stop;
    std::function<void()> raise;                // bring the main window to the front
    std::function<void(double offset)> seekBy;  // seconds, negative goes back
    std::function<void(const std::string& trackId, double position)> setPosition;
    std::function<double()> position;           // seconds
    std::function<void(double rate)> setRate;
    // As the volume keys do: held to 0...Player::maxVolume, unmutes, and is remembered.
    std::function<void(double volume)> setVolume;
    std::function<void()> next;
};

// The playback published to the desktop for as long as this object lives.
class NowPlaying {
public:
    virtual ~NowPlaying() = default;
    // Announces every field that differs from what was published before.
    virtual void update(const NowPlayingInfo& info) = 0;
    // The position jumped (a seek from anywhere).
    virtual void seeked(double position) = 0;
};

// ---- remembered player settings ----------------------------------------------------

struct PlayerPreferences {
    double volume = 1.0;
    bool muted = false;
    bool operator==(const PlayerPreferences&) const = default;
};

}  // namespace brindlemar
