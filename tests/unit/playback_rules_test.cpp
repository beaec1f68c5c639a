#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/playback_rules.hpp"

namespace brindlemar::testing {
namespace {

using namespace playback;

bool has(const std::vector<Notice>& notices, Notice notice) {
    return std::find(notices.begin(), notices.end(), notice) != notices.end();
}

bool has(const std::vector<Request>& requests, Request request) {
    return std::find(requests.begin(), requests.end(), request) != requests.end();
}

// Open media, asked to play, playing: the engine reports it unpaused and busy.
State playing(bool viaNetwork) {
    State s;
    step(s, FileLoaded{});
    step(s, FlagChanged{Flag::ViaNetwork, viaNetwork});
    step(s, Play{});
    step(s, FlagChanged{Flag::Paused, false});
    step(s, FlagChanged{Flag::CoreIdle, false});
    step(s, PositionChanged{12.0});
    step(s, Settle{});
    return s;
}

// The cache running dry is a stall only while playing media that comes over the
// network, after it has played, and not while a seek, a track switch or the start is
// being taken up.
TEST(PlaybackRules, TheCacheRunningDryIsAStallOnlyWhenNothingElseExplainsIt) {
    struct Case {
        const char* name;
        bool viaNetwork;
        std::vector<Input> before;
        bool stalled;
    };
    const std::vector<Case> cases = {
        {"playing over the network", true, {}, true},
        {"playing a local file", false, {}, false},
        {"paused by the user", true, {Pause{}}, false},
        {"while a seek is made", true, {Seek{30.0}, FlagChanged{Flag::Seeking, true}}, false},
        {"after the seek is done", true, {Seek{30.0}, FlagChanged{Flag::Seeking, true}, FlagChanged{Flag::Seeking, false}},
         true},
        {"while a track switch is taken up", true, {SwitchTrack{}}, false},
        {"a second after the switch", true, {SwitchTrack{}, PositionChanged{13.1}}, true},
        {"less than a second after the switch", true, {SwitchTrack{}, PositionChanged{12.9}}, false},
        {"seeking while a switch is taken up moves where it is taken up", true,
         {SwitchTrack{}, Seek{40.0}, PositionChanged{40.5}}, false},
        {"already waiting for the cache", true, {FlagChanged{Flag::PausedForCache, true}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State s = playing(c.viaNetwork);
        for (const Input& input : c.before) step(s, input);
        const Output out = step(s, FlagChanged{Flag::PausedForCache, true});
        EXPECT_EQ(has(out.notices, Notice::Stalled), c.stalled);
    }
}

TEST(PlaybackRules, BeforeItHasPlayedNothingIsAStall) {
    State s;
    step(s, FileLoaded{});
    step(s, FlagChanged{Flag::ViaNetwork, true});
    step(s, Play{});
    EXPECT_FALSE(has(step(s, FlagChanged{Flag::PausedForCache, true}).notices, Notice::Stalled));
    EXPECT_EQ(s.reported, TimeControlStatus::WaitingToPlay);
}

// The end is told once the engine confirms it, as played when a picture or a sound
// came, as a failure when neither did; and not when a request came in between.
TEST(PlaybackRules, TheEndIsToldOnceConfirmed) {
    struct Case {
        const char* name;
        bool picture;
        bool sound;
        bool requestBetween;
        bool stillAtEnd;
        std::vector<Notice> told;
    };
    const std::vector<Case> cases = {
        {"picture and sound", true, true, false, true, {Notice::TimeControlChanged, Notice::PlayedToEnd}},
        {"sound only", false, true, false, true, {Notice::TimeControlChanged, Notice::PlayedToEnd}},
        {"nothing played", false, false, false, true,
         {Notice::TimeControlChanged, Notice::NothingPlayed, Notice::FailedToPlayToEnd}},
        {"left the end by itself", true, true, false, false, {}},
        {"sought away meanwhile", true, true, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State s = playing(false);
        const Output reached = step(s, FlagChanged{Flag::EndReached, true});
        ASSERT_TRUE(has(reached.requests, Request::AskEnd));
        if (c.requestBetween) step(s, Seek{3.0});
        step(s, PictureAtEnd{c.picture});
        step(s, SoundAtEnd{c.sound});
        const Output confirmed = step(s, AtEnd{c.stillAtEnd});
        EXPECT_EQ(confirmed.notices, c.told);
        if (c.told.empty()) continue;
        EXPECT_TRUE(has(confirmed.requests, Request::PauseEngine));
        EXPECT_EQ(s.reported, TimeControlStatus::Paused);
        // Told once: the same end again tells nothing.
        step(s, EndCheck{true});
        EXPECT_TRUE(step(s, AtEnd{true}).notices.empty());
    }
}

// The engine holds a seek back until the one before it has shown its picture, and
// meanwhile still reports the end that one reached: that end is not told, but asked
// about again once the seek has begun.
TEST(PlaybackRules, AnEndReportedWhileASeekWaitsInTheEngineIsAskedAboutAfterIt) {
    State s = playing(false);
    step(s, Seek{4.95});
    step(s, SeekQueued{0});
    step(s, SeekBegun{});
    step(s, Seek{1.0});  // held back by the engine
    step(s, Play{});
    const Output reached = step(s, FlagChanged{Flag::EndReached, true});
    EXPECT_FALSE(has(reached.requests, Request::AskEnd));
    EXPECT_TRUE(s.wantsToPlay);
    step(s, SeekQueued{0});
    EXPECT_TRUE(s.seekBeginDue);
    const Output begun = step(s, SeekBegun{});
    EXPECT_TRUE(has(begun.requests, Request::AskEndCheck));
    // Asked afresh, the engine is no longer at the end: nothing more happens.
    EXPECT_TRUE(step(s, EndCheck{false}).requests.empty());
    step(s, Settle{});
    EXPECT_TRUE(s.wantsToPlay);
    EXPECT_FALSE(s.endTold);
}

// A seek the engine takes in but never begins (it cannot seek in the stream) does not
// hold the end back for ever.
TEST(PlaybackRules, ASeekNeverBegunLetsTheEndBeAskedAbout) {
    State s = playing(false);
    step(s, Seek{2.0});
    step(s, FlagChanged{Flag::EndReached, true});
    step(s, SeekQueued{0});
    const Output out = step(s, SeekNeverBegun{});
    EXPECT_TRUE(has(out.requests, Request::AskEndCheck));
    EXPECT_FALSE(s.seekWaiting);
    EXPECT_TRUE(has(step(s, EndCheck{true}).requests, Request::AskEnd));
}

// Playing, waiting and paused, each told once when it changes; play at the end starts
// again from the beginning.
TEST(PlaybackRules, TimeControlAndPlayAgainAtTheEnd) {
    State s;
    Output out = step(s, Play{});
    EXPECT_EQ(s.reported, TimeControlStatus::WaitingToPlay);
    EXPECT_TRUE(has(out.notices, Notice::TimeControlChanged));
    EXPECT_FALSE(has(out.requests, Request::SeekToTarget));
    step(s, FileLoaded{});
    step(s, FlagChanged{Flag::Paused, false});
    step(s, FlagChanged{Flag::CoreIdle, false});
    EXPECT_TRUE(has(step(s, Settle{}).notices, Notice::TimeControlChanged));
    EXPECT_EQ(s.reported, TimeControlStatus::Playing);
    EXPECT_TRUE(step(s, Settle{}).notices.empty());

    step(s, FlagChanged{Flag::EndReached, true});
    step(s, PictureAtEnd{true});
    step(s, AtEnd{true});
    EXPECT_EQ(s.reported, TimeControlStatus::Paused);
    out = step(s, Play{});
    EXPECT_TRUE(has(out.requests, Request::SeekToTarget));
    EXPECT_EQ(s.seekTarget, 0.0);
}

// A keyframe seek is asked of the engine as one; one asked for before the media opened
// is made exactly when it opens.
TEST(PlaybackRules, OnlyASeekAskedToAKeyframeGoesToOne) {
    State s;
    step(s, Seek{12.0, true});  // before the media is open: made when it opens
    Output out = step(s, FileLoaded{12.0});
    EXPECT_TRUE(has(out.requests, Request::SeekToTarget));
    EXPECT_FALSE(s.seekToKeyframe);
    step(s, Seek{20.0, true});
    EXPECT_TRUE(s.seekToKeyframe);
    EXPECT_EQ(s.seekTarget, 20.0);
    out = step(s, Seek{20.0});
    EXPECT_TRUE(has(out.requests, Request::SeekToTarget));
    EXPECT_FALSE(s.seekToKeyframe);
}

// The time heard never steps back by less than a second between two requests; across a
// request (a seek, play or pause), or by a second or more, it does.
TEST(PlaybackRules, TheTimeHeardStepsBackOnlyAfterARequestOrByASecondOrMore) {
    struct Case {
        const char* name;
        std::uint64_t requests;
        double seconds;
        bool heard;
    };
    const std::vector<Case> steps = {
        {"the first position", 2, 5.00, true},
        {"playing on", 2, 5.08, true},
        {"the same again", 2, 5.08, true},
        {"a late reply of where the start landed", 2, 5.00, false},
        {"a track switch read again from behind", 2, 4.90, false},
        {"playing on past it", 2, 5.12, true},
        {"a second back, without a request", 2, 4.12, true},
        {"a seek a little back", 3, 4.00, true},
        {"not a number", 3, std::numeric_limits<double>::quiet_NaN(), false},
        {"infinite", 3, std::numeric_limits<double>::infinity(), false},
        {"play again from the beginning", 4, 0.00, true},
    };
    Heard heard;
    for (const Case& c : steps) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hearPosition(heard, c.requests, c.seconds), c.heard);
    }
    EXPECT_EQ(heard.seconds, 0.0);
}

}  // namespace
}  // namespace brindlemar::testing
