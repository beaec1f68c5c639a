// The native player's rules, apart from the player engine that carries them out:
// what the player reports (playing, waiting, paused; played to the end, stalled)
// from what the engine says and what was asked of it, and what the engine is asked
// next. A reducer: each input changes the state and gives the requests and notices
// it calls for; nothing here calls the engine, waits or keeps time.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "platform/platform.hpp"

namespace brindlemar::playback {

// ---- what comes in --------------------------------------------------------------

// Asked for by the player's user.
struct Play {};
struct Pause {};
// A seek to `target`, once the media is open: exactly there, or to a keyframe near it.
struct Seek {
    double target;
    bool toKeyframe = false;
};
// Another audio or subtitle track: the engine takes it up by reading the media again
// from about where it is.
struct SwitchTrack {};

// What the engine reports of itself.
enum class Flag { Paused, CoreIdle, Seeking, PausedForCache, ViaNetwork, EndReached };
struct FlagChanged {
    Flag flag;
    bool value;
};
struct PositionChanged {
    std::optional<double> seconds;
};
// The media is open; a seek asked for while it opened is made now.
struct FileLoaded {
    std::optional<double> seekTo;
};
// The engine closed the media at its end, because it could not keep its last picture.
struct FileEndedAtEnd {};
// The engine gave up on media it had opened.
struct FileFailed {};
// Playback could not go on (or never began): nothing more is played.
struct Failed {};
// A seek (or the start) is done and playback restarts.
struct Restarted {};
// The engine took a seek in (error < 0: refused it), and began one.
struct SeekQueued {
    int error;
};
struct SeekBegun {};
// No seek began for a while after the last one was taken in: the engine will not
// begin it (a stream it cannot seek in).
struct SeekNeverBegun {};

// Replies to what was asked of the engine.
struct RestartPosition {
    double seconds;
};
struct EndCheck {
    bool atEnd;
};
struct PictureAtEnd {
    bool shown;
};
struct SoundAtEnd {
    bool heard;
};
struct AtEnd {
    bool atEnd;
};

// The turn of the main loop's events is over: the time-control status is settled.
struct Settle {};

using Input = std::variant<Play, Pause, Seek, SwitchTrack, FlagChanged, PositionChanged, FileLoaded, FileEndedAtEnd,
                           FileFailed, Failed, Restarted, SeekQueued, SeekBegun, SeekNeverBegun, RestartPosition,
                           EndCheck, PictureAtEnd, SoundAtEnd, AtEnd, Settle>;

// ---- what goes out --------------------------------------------------------------

enum class Request {
    Unpause,
    PauseEngine,
    SeekToTarget,        // to State::seekTarget (a keyframe near it with State::seekToKeyframe)
    AskRestartPosition,  // where a restart landed
    AskEndCheck,         // whether the engine is at the end
    AskEnd,              // whether a picture was shown, a sound heard, and whether still at the end
};

enum class Notice {
    TimeControlChanged,
    PositionJumped,  // to State::jumpedTo
    PlayedToEnd,
    NothingPlayed,   // the end came with neither a picture nor a sound
    FailedToPlayToEnd,
    Stalled,
};

struct Output {
    std::vector<Request> requests;
    std::vector<Notice> notices;
};

// ---- the state ------------------------------------------------------------------

struct State {
    // Asked for.
    bool wantsToPlay = false;
    bool restartAtPlay = false;  // at the end: Play starts again from the beginning
    std::uint64_t requests = 0;  // Play, Pause and Seek so far
    double seekTarget = 0;
    bool seekToKeyframe = false;
    double jumpedTo = 0;

    // What the engine reports.
    bool loaded = false;
    bool paused = true;
    bool coreIdle = true;
    bool seeking = false;
    bool pausedForCache = false;
    bool viaNetwork = false;
    bool endReached = false;
    std::optional<double> position;

    // A track switch under way: where playback stood, until it has gone on a second
    // past it; and whether the restart it causes is still to come.
    std::optional<double> switchFrom;
    bool switchRestart = false;

    // The end, asked about: the replies so far, the requests made when it was asked,
    // and whether it was told since the last request.
    bool pictureAtEnd = false;
    bool soundAtEnd = false;
    std::uint64_t endAskedAt = 0;
    bool endTold = false;

    // A seek asked for that the engine has not begun yet. The engine holds a seek back
    // while the one before has not shown its picture, and meanwhile still reports the
    // end that one reached: no end is told then, but it is asked about again once the
    // seek has begun.
    bool seekWaiting = false;
    bool endAfterSeek = false;
    std::uint64_t seeksAsked = 0;
    std::uint64_t seeksQueued = 0;
    // The engine took the last seek in: if it never begins it, SeekNeverBegun is due.
    bool seekBeginDue = false;

    // What was reported.
    TimeControlStatus reported = TimeControlStatus::Paused;
    bool hasPlayed = false;
    bool failureReported = false;
};

// Applies `input` to `state`: the requests for the engine and the notices for the
// player's observers, in order.
Output step(State& state, const Input& input);

// While the time-control status is "waiting" for open media, the engine is asked
// every half second whether it is at its end (it does not report an end it reaches
// before it ever plays).
bool endCheckDue(const State& state);

// What the time observers heard last, and under how many requests (State::requests).
struct Heard {
    std::uint64_t requests = 0;
    std::optional<double> seconds;
};
// Whether the time observers hear `seconds` now, given what they heard; `heard` is
// updated when they do. Between two requests (play, pause, seek) the time they hear
// does not go back by less than a second: the engine reads again from a little behind
// when a track is switched, and where a seek landed is read on the other client, so
// its reply can come after positions from after the landing. A step back of a second
// or more is a real one and is heard.
bool hearPosition(Heard& heard, std::uint64_t requests, double seconds);

}  // namespace brindlemar::playback
