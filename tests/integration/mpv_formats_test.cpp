// The formats a library holds, each played through the player's software renderer
// from start to end: containers and codecs, rotated phone videos, HDR10, anamorphic
// pixels, a variable frame rate, image and styled subtitles, a file cut short and a
// video stream nothing can decode (the clips: format_clips.hpp). The picture is
// rendered for a square view and read back, as the video widget would show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "format_clips.hpp"
#include "harness.hpp"
#include "picture_checks.hpp"
#include "platform/gtk/mpv_instance.hpp"
#include "platform/gtk/mpv_player.hpp"
#include "player_checks.hpp"

namespace brindlemar::test {
namespace {

// What a case shows besides the clip's blue picture.
enum class Look {
    Plain,           // the blue picture
    HdrGreys,        // the grey bands, as bright as in SDR
    ImageSubtitle,   // the blue picture and the DVD subtitle's box
    StyledSubtitle,  // the blue picture and yellow text
};

struct FormatCase {
    const char* name;
    const char* clip;
    double end = 0;                // where playback ends, in seconds
    double aspect = 0;             // of the picture shown
    std::optional<Corner> marker;  // where the red mark shows
    Look look = Look::Plain;
    std::optional<PlaybackError> failure;  // it cannot play, for this reason
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr double wide = 320.0 / 180.0;
constexpr double tall = 180.0 / 320.0;

// FFmpeg writes the tag rotate=R as a display matrix that turns the picture R degrees
// counter-clockwise: FFmpeg's own players and mpv's OpenGL output show it so.
FormatCase plays(const char* name, const char* clip, double end, double aspect, std::optional<Corner> marker,
                 Look look = Look::Plain) {
    return FormatCase{name, clip, end, aspect, marker, look, std::nullopt};
}

FormatCase fails(const char* name, const char* clip, PlaybackError error) {
    return FormatCase{name, clip, 0, 0, std::nullopt, Look::Plain, error};
}

const FormatCase formatCases[] = {
    plays("H264AacMp4", "h264-aac.mp4", 2, wide, Corner::TopLeft),
    plays("Hevc10BitAc3Surround", "hevc10-ac3-51.mkv", 2, wide, Corner::TopLeft),
    plays("Av1OpusWebm", "av1-opus.webm", 2, wide, Corner::TopLeft),
    plays("Vp9OpusWebm", "vp9-opus.webm", 2, wide, Corner::TopLeft),
    plays("InterlacedMpeg2Ts", "mpeg2-interlaced-mp2.ts", 2, wide, Corner::TopLeft),
    plays("Rotated90", "rotate-90.mp4", 2, tall, Corner::BottomLeft),
    plays("Rotated180", "rotate-180.mp4", 2, wide, Corner::BottomRight),
    plays("Rotated270", "rotate-270.mp4", 2, tall, Corner::TopRight),
    plays("Hdr10", "hdr10.mp4", 2, wide, std::nullopt, Look::HdrGreys),
    plays("Anamorphic", "anamorphic.mp4", 2, 320.0 * 32 / 27 / 180, Corner::TopLeft),
    plays("VariableFrameRate", "variable-rate.mp4", 2, wide, Corner::TopLeft),
    plays("DvdSubtitles", "dvd-subtitles.mkv", 2, wide, Corner::TopLeft, Look::ImageSubtitle),
    plays("StyledAssSubtitles", "styled-subtitles.mkv", 2, wide, Corner::TopLeft, Look::StyledSubtitle),
    plays("CutAtHalf", "cut.mkv", 1, wide, Corner::TopLeft),
    fails("NoDecoder", "no-decoder.mkv", PlaybackError::NoDecoder),
    fails("NoVideoDecoderWithSound", "no-decoder-with-sound.mkv", PlaybackError::NoDecoder),
};

// The view the picture is rendered for: square, so that landscape pictures are
// letterboxed and portrait ones pillarboxed.
constexpr int viewSize = 240;

Snapshot copyOf(gtk::VideoFrame& frame) {
    std::lock_guard lock(frame.mutex);
    const gtk::PixelBuffer& p = frame.current;
    Snapshot snapshot;
    if (!p.pixels) return snapshot;
    snapshot.width = p.width;
    snapshot.height = p.height;
    snapshot.stride = p.stride;
    snapshot.bytes.assign(p.pixels.get(), p.pixels.get() + static_cast<std::size_t>(p.stride) * p.height);
    return snapshot;
}

// What is wrong with the picture for the case; nothing when it is right. Subtitles
// are looked for while their cue is up.
std::vector<std::string> problemsOf(const FormatCase& c, const Snapshot& picture, bool cueUp) {
    std::vector<std::string> problems;
    auto problem = [&problems](auto... parts) {
        std::ostringstream out;
        (out << ... << parts);
        problems.push_back(out.str());
    };
    if (picture.width != viewSize || picture.height != viewSize) {
        problem("the picture is ", picture.width, "x", picture.height, ", not rendered for the view");
        return problems;
    }
    const std::optional<Box> box = videoBox(picture);
    if (!box) {
        problem("the picture is black");
        return problems;
    }
    if (std::abs(box->aspect() / c.aspect - 1.0) > 0.06)
        problem("the video shows as ", *box, ", wanted the shape ", c.aspect, ":1");
    // Fitted into the view: as wide or as tall as the view.
    if (box->width() < viewSize - 2 && box->height() < viewSize - 2) problem("the video shows as ", *box);

    if (c.marker) {
        for (Corner corner : {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft, Corner::BottomRight}) {
            const Rgb seen = cornerOf(picture, *box, corner);
            if (corner == *c.marker && !isMarkerRed(seen))
                problem("no red mark in the ", nameOf(corner), " corner: ", seen);
            if (corner != *c.marker && !near(seen, clipBlue, 24)) problem("the ", nameOf(corner), " corner is ", seen);
        }
        if (!near(pointOf(picture, *box, 0.5, 0.5), clipBlue, 24))
            problem("the middle is ", pointOf(picture, *box, 0.5, 0.5));
    }

    if (c.look == Look::HdrGreys) {
        // The bands as they are in SDR (the brightest one may be toned down, as
        // highlights above it are kept apart from it), grey, in order.
        Rgb previous{};
        for (int band = 0; band < 4; ++band) {
            const Rgb seen = pointOf(picture, *box, (band + 0.5) / 4, 0.5);
            if (!near(seen, Rgb{seen.g, seen.g, seen.g}, 8)) problem("band ", band, " is not grey: ", seen);
            if (band < 3 && !near(seen, sdrGreys[band], 20))
                problem("band ", band, " is ", seen, ", in SDR ", sdrGreys[band]);
            if (band == 3 && seen.g < previous.g + 10)
                problem("the brightest band is ", seen, ", the one before ", previous);
            previous = seen;
        }
    }
    if (c.look == Look::ImageSubtitle && cueUp) {
        // The box: 160x30 at (80, 130) of the 320x180 picture, opaque and light.
        const int light = countIn(picture, *box, [](const Rgb& p) { return std::min({p.r, p.g, p.b}) >= 200; });
        const double expected = 160.0 * 30 / (320 * 180) * box->width() * box->height();
        if (std::abs(light / expected - 1.0) > 0.25)
            problem(light, " light pixels, the subtitle's box has ", expected);
        const Rgb below = pointOf(picture, *box, 0.5, 0.8);
        if (std::min({below.r, below.g, below.b}) < 200)
            problem("the subtitle is not where the stream puts it: ", below);
    }
    if (c.look == Look::StyledSubtitle && cueUp) {
        // Yellow text, in the top half where its style puts it.
        auto yellow = [](const Rgb& p) { return p.r >= 200 && p.g >= 200 && p.b <= 90; };
        Box top = *box;
        top.bottom = box->top + box->height() / 2;
        Box bottom = *box;
        bottom.top = top.bottom;
        if (countIn(picture, top, yellow) < 100) problem("no yellow text at the top");
        if (countIn(picture, bottom, yellow) > 0) problem("yellow below the top half");
    }
    return problems;
}

// The latest picture is right, or becomes so within a few seconds (a new picture is
// due after a change of filters).
::testing::AssertionResult showsItsPicture(const FormatCase& c, gtk::VideoFrame& frame, bool cueUp) {
    std::vector<std::string> problems;
    if (spinUntil([&] { return (problems = problemsOf(c, copyOf(frame), cueUp)).empty(); }, 5s))
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const std::string& problem : problems) failure << "\n  " << problem;
    return failure;
}

class MpvPlayerFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MpvPlayerFormats, PlaysToItsEndOrFailsWithItsReason) {
    const FormatCase& c = GetParam();
    auto player = gtk::createMpvPlayer(fileUri(formatClip(c.clip)), forwardBuffer);
    const std::shared_ptr<gtk::VideoFrame> frame = gtk::renderSoftwareVideoAt(*player, viewSize, viewSize);
    ASSERT_TRUE(frame);
    PlayerEvents events(*player);
    auto item = player->currentItem();

    if (c.failure) {
        // Asked to play at once, as the page does. The failure comes as the item's
        // (before the file is open) or as the end of playback (after), with its reason.
        player->play();
        ASSERT_TRUE(spinUntil([&] { return item->status() == ItemStatus::Failed || events.failedToPlayToEnd > 0; }));
        EXPECT_EQ(item->error(), *c.failure) << "error code " << static_cast<int>(item->error());
        ASSERT_TRUE(settled(*player));  // anything more would have come
        EXPECT_LE(events.failedToPlayToEnd, 1);
        EXPECT_TRUE(events.ticks.empty());
        EXPECT_EQ(events.playedToEnd, 0);
        EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);
        return;
    }
    bool loaded = false;
    player->loadMediaSelectionOptions([&] { loaded = true; });
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    // Subtitles are shown when the page picks them, as here.
    if (c.look == Look::ImageSubtitle || c.look == Look::StyledSubtitle) {
        const auto subtitles = item->mediaSelectionOptions(MediaCharacteristic::Legible);
        ASSERT_TRUE(subtitles && subtitles->size() == 1);
        item->selectMediaOption(0, MediaCharacteristic::Legible);
    }
    ASSERT_TRUE(spinUntil([&] { return item->status() == ItemStatus::ReadyToPlay; }));
    // The first picture, shown while the player waits to be told to play.
    EXPECT_TRUE(showsItsPicture(c, *frame, false)) << "paused at the start";

    const auto start = std::chrono::steady_clock::now();
    player->play();
    // While the subtitle is up (0.3 s to 1.7 s), and before the cut.
    const double middle = std::min(0.8, c.end / 2);
    ASSERT_TRUE(spinUntil([&] { return !events.ticks.empty() && events.ticks.back() >= middle; }))
        << "no tick past " << middle << " s";
    EXPECT_TRUE(showsItsPicture(c, *frame, true)) << "playing, from " << events.ticks.back() << " s";

    ASSERT_TRUE(spinUntil([&] { return events.playedToEnd > 0 || events.failedToPlayToEnd > 0; }))
        << "still playing at " << (events.ticks.empty() ? 0 : events.ticks.back()) << " s";
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(events.playedToEnd, 1);
    EXPECT_EQ(events.failedToPlayToEnd, 0);
    EXPECT_EQ(events.stalled, 0);
    EXPECT_EQ(item->error(), PlaybackError::Unknown);
    EXPECT_EQ(item->status(), ItemStatus::ReadyToPlay);
    // The time ticks went forward to about the end, no faster than the clock.
    ASSERT_FALSE(events.ticks.empty());
    EXPECT_TRUE(std::is_sorted(events.ticks.begin(), events.ticks.end()));
    EXPECT_GE(events.ticks.back(), c.end - 0.45) << "the last tick";
    EXPECT_LE(events.ticks.back(), c.end + 0.1) << "the last tick";
    EXPECT_GE(wall.count(), 0.8 * c.end) << "played faster than the clock";
    const auto timeControl = events.timeControl;
    EXPECT_NE(std::find(timeControl.begin(), timeControl.end(), TimeControlStatus::Playing), timeControl.end());
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused) << "not paused at the end";
}

// A hand on the seek bar of each format, paused: keyframe seeks forward (past the
// clip's last keyframe too: these short clips have one, at the start) and back, then
// the exact seek when the hand stops. No end and no failure is told on the way, every
// landing lies within the clip, the exact one lands where it was asked, and the
// picture there is the format's own (turned, tone-mapped, letterboxed as it should be).
TEST_P(MpvPlayerFormats, KeyframeSeeksThenAnExactOneLandWithinItAndShowItsPicture) {
    const FormatCase& c = GetParam();
    if (c.failure) return;  // nothing to seek in: the test above plays it
    auto player = gtk::createMpvPlayer(fileUri(formatClip(c.clip)), forwardBuffer);
    const std::shared_ptr<gtk::VideoFrame> frame = gtk::renderSoftwareVideoAt(*player, viewSize, viewSize);
    ASSERT_TRUE(frame);
    PlayerEvents events(*player);
    auto item = player->currentItem();
    ASSERT_TRUE(spinUntil([&] { return item->status() == ItemStatus::ReadyToPlay; }));
    ASSERT_TRUE(settled(*player));

    for (double share : {0.6, 0.9, 0.2}) {
        const std::size_t before = events.ticks.size();
        player->seekToKeyframe(share * c.end);
        ASSERT_TRUE(spinUntil([&] { return events.ticks.size() > before; }, 10s))
            << "no landing after a keyframe seek to " << share * c.end;
    }
    const double target = 0.5 * c.end;
    player->seek(target);
    ASSERT_TRUE(spinUntil([&] { return !events.ticks.empty() && std::fabs(events.ticks.back() - target) < 0.1; }, 10s))
        << "the exact seek to " << target << " landed at " << (events.ticks.empty() ? -1 : events.ticks.back());
    ASSERT_TRUE(settled(*player));
    EXPECT_EQ(events.playedToEnd, 0);
    EXPECT_EQ(events.failedToPlayToEnd, 0);
    EXPECT_EQ(item->status(), ItemStatus::ReadyToPlay);
    for (double tick : events.ticks) {
        EXPECT_GE(tick, 0.0);
        EXPECT_LE(tick, c.end + 0.1);
    }
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);
    EXPECT_TRUE(showsItsPicture(c, *frame, false)) << "after the exact seek to " << target;
}

INSTANTIATE_TEST_SUITE_P(Table, MpvPlayerFormats, ::testing::ValuesIn(formatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindlemar::test
