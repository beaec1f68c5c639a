#include "platform/playback_rules.hpp"

#include <cmath>
#include <utility>

namespace brindlemar::playback {

namespace {

class Step {
public:
    Step(State& state, Output& out) : s_(state), out_(out) {}

    void operator()(Play) {
        s_.wantsToPlay = true;
        s_.failureReported = false;
        ++s_.requests;
        s_.endTold = false;
        if (s_.restartAtPlay && s_.loaded) seekTo(0, false);
        out_.requests.push_back(Request::Unpause);
        s_.restartAtPlay = false;
        settle();
    }

    void operator()(Pause) {
        s_.wantsToPlay = false;
        ++s_.requests;
        out_.requests.push_back(Request::PauseEngine);
        settle();
    }

    void operator()(const Seek& seek) {
        s_.restartAtPlay = false;
        ++s_.requests;
        s_.endTold = false;
        if (s_.switchFrom) s_.switchFrom = seek.target;
        if (s_.loaded) seekTo(seek.target, seek.toKeyframe);
    }

    void operator()(SwitchTrack) {
        s_.switchFrom = s_.position.value_or(0);
        s_.switchRestart = true;
    }

    void operator()(const FlagChanged& change) {
        const bool value = change.value;
        switch (change.flag) {
        case Flag::Paused:
            s_.paused = value;
            break;
        case Flag::CoreIdle:
            s_.coreIdle = value;
            break;
        case Flag::Seeking:
            s_.seeking = value;
            break;
        case Flag::PausedForCache:
            // The cache ran dry while playing: a stall, when bytes that come over the
            // network are late. Not while a seek or the start is under way, not while
            // paused, and not while a track switch is being taken up: the track switched
            // to is read again from the current position, and the engine waits for it as
            // for a network that is late, even from a local file.
            if (value && !s_.pausedForCache && s_.wantsToPlay && s_.hasPlayed && !s_.seeking && s_.viaNetwork &&
                !s_.switchFrom)
                out_.notices.push_back(Notice::Stalled);
            s_.pausedForCache = value;
            break;
        case Flag::ViaNetwork:
            s_.viaNetwork = value;
            break;
        case Flag::EndReached:
            // Playback stops here; the end is told once the engine confirms it.
            if (value && !s_.endReached && s_.loaded && !s_.endTold) {
                if (s_.seekWaiting) {
                    s_.endAfterSeek = true;
                } else {
                    s_.wantsToPlay = false;
                    s_.restartAtPlay = true;
                    askEnd();
                }
            }
            s_.endReached = value;
            break;
        }
    }

    void operator()(const PositionChanged& change) {
        s_.position = change.seconds;
        // A switch is taken up once playback has gone on a second past it.
        if (s_.switchFrom && change.seconds && *change.seconds >= *s_.switchFrom + 1.0) s_.switchFrom.reset();
    }

    void operator()(const FileLoaded& loaded) {
        s_.loaded = true;
        // Exactly there: a start where the page asked, or the last seek of the user's.
        if (loaded.seekTo) seekTo(*loaded.seekTo, false);
    }

    void operator()(FileEndedAtEnd) {
        if (!s_.loaded) return;
        s_.wantsToPlay = false;
        if (!std::exchange(s_.endTold, true)) out_.notices.push_back(Notice::PlayedToEnd);
    }

    void operator()(FileFailed) {
        s_.wantsToPlay = false;
        if (!std::exchange(s_.failureReported, true)) out_.notices.push_back(Notice::FailedToPlayToEnd);
    }

    void operator()(Failed) {
        s_.wantsToPlay = false;
        settle();
    }

    void operator()(Restarted) {
        // Where a seek landed is read afresh: the reported position may not have caught
        // up yet. Not after a track switch, which the engine takes up by reading again
        // from about where it is, a little behind the position already told: that is no
        // jump.
        if (!std::exchange(s_.switchRestart, false)) out_.requests.push_back(Request::AskRestartPosition);
        // The engine reports reaching its end only along with a change between playing
        // and idle: a damaged file with next to nothing in it can reach its end before it
        // ever plays, or go back from it for a last picture and be at its end again, with
        // nothing reported. So it is also asked after each restart (and while playback
        // waits: endCheckDue).
        out_.requests.push_back(Request::AskEndCheck);
    }

    void operator()(const SeekQueued& queued) {
        ++s_.seeksQueued;
        if (s_.seeksQueued != s_.seeksAsked || !s_.seekWaiting) return;
        if (queued.error < 0) {
            seekTakenUp();
            return;
        }
        s_.seekBeginDue = true;
    }

    void operator()(SeekBegun) {
        // The first seek begun after the last one was taken in is that one (or a later
        // one of the engine's own).
        if (s_.seekWaiting && s_.seeksQueued == s_.seeksAsked) seekTakenUp();
    }

    void operator()(SeekNeverBegun) {
        if (!s_.seekWaiting) return;
        seekTakenUp();
        settle();
    }

    void operator()(const RestartPosition& at) {
        if (!std::isfinite(at.seconds)) return;
        s_.jumpedTo = at.seconds;
        out_.notices.push_back(Notice::PositionJumped);
    }

    void operator()(const EndCheck& check) {
        if (check.atEnd && s_.loaded && !s_.endTold) askEnd();
    }

    void operator()(const PictureAtEnd& reply) { s_.pictureAtEnd = reply.shown; }
    void operator()(const SoundAtEnd& reply) { s_.soundAtEnd = reply.heard; }

    void operator()(const AtEnd& reply) {
        // Asked to play, pause or seek since (the end is asked about again when it is
        // reached again), or told already: this end is not told.
        if (s_.endAskedAt != s_.requests || s_.endTold) return;
        if (!reply.atEnd) {
            // The engine left the end by itself (for a last picture): playback goes on as
            // asked, until it is at the end again.
            if (!s_.wantsToPlay && s_.restartAtPlay) {
                s_.wantsToPlay = true;
                s_.restartAtPlay = false;
                out_.requests.push_back(Request::Unpause);
                settle();
            }
            return;
        }
        if (s_.seekWaiting) {
            s_.endAfterSeek = true;
            return;
        }
        s_.endTold = true;
        s_.wantsToPlay = false;
        s_.restartAtPlay = true;
        out_.requests.push_back(Request::PauseEngine);
        settle();
        if (s_.pictureAtEnd || s_.soundAtEnd) {
            out_.notices.push_back(Notice::PlayedToEnd);
            return;
        }
        // Neither a picture nor a sound: nothing of the media could be played.
        out_.notices.push_back(Notice::NothingPlayed);
        if (!std::exchange(s_.failureReported, true)) out_.notices.push_back(Notice::FailedToPlayToEnd);
    }

    void operator()(Settle) { settle(); }

private:
    void seekTo(double target, bool toKeyframe) {
        s_.switchRestart = false;
        s_.seekToKeyframe = toKeyframe;
        ++s_.seeksAsked;
        s_.seekWaiting = true;
        s_.seekBeginDue = false;
        s_.seekTarget = target;
        out_.requests.push_back(Request::SeekToTarget);
    }

    void seekTakenUp() {
        s_.seekWaiting = false;
        s_.seekBeginDue = false;
        if (std::exchange(s_.endAfterSeek, false)) out_.requests.push_back(Request::AskEndCheck);
    }

    // The engine stays at the end of the media, so it never reports, as it does when it
    // closes a file, that nothing of it could be played: a damaged file whose streams
    // gave neither a picture nor a sound would read as played to its end. At the end
    // the engine is asked whether it ever showed a picture and opened a sound output,
    // and whether it is still at the end; the replies come in that order.
    void askEnd() {
        if (s_.seekWaiting) {
            s_.endAfterSeek = true;
            return;
        }
        s_.endAskedAt = s_.requests;
        out_.requests.push_back(Request::AskEnd);
    }

    // Paused unless Play was asked for. Then playing once the engine runs unpaused,
    // and waiting to play while the media opens, a seek is made, the cache fills or the
    // request to play is still on its way to the engine.
    void settle() {
        TimeControlStatus now = TimeControlStatus::Paused;
        if (s_.wantsToPlay)
            now = s_.loaded && !s_.paused && !s_.coreIdle && !s_.pausedForCache ? TimeControlStatus::Playing
                                                                               : TimeControlStatus::WaitingToPlay;
        if (now == TimeControlStatus::Playing) s_.hasPlayed = true;
        if (now == s_.reported) return;
        s_.reported = now;
        out_.notices.push_back(Notice::TimeControlChanged);
    }

    State& s_;
    Output& out_;
};

}  // namespace

Output step(State& state, const Input& input) {
    Output out;
    std::visit(Step(state, out), input);
    return out;
}

bool endCheckDue(const State& state) {
    return state.reported == TimeControlStatus::WaitingToPlay && state.loaded;
}

bool hearPosition(Heard& heard, std::uint64_t requests, double seconds) {
    if (!std::isfinite(seconds)) return false;
    if (heard.requests == requests && heard.seconds && seconds < *heard.seconds && *heard.seconds - seconds < 1.0)
        return false;
    heard = {requests, seconds};
    return true;
}

}  // namespace brindlemar::playback
