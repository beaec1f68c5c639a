// The one test that needs a display (run under xvfb-run): the player's video widget
// in a window shows the clip's picture, with either way of rendering, and still does
// after it moves to another window; a rotated phone video shows upright in each.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "format_clips.hpp"
#include "harness.hpp"
#include "picture_checks.hpp"
#include "platform/gtk/mpv_player.hpp"
#include "player_checks.hpp"

namespace brindlemar::test {
namespace {

using gtk::VideoOutput;

// A window that shows a player's video widget, as the application's overlay does.
class VideoWindow {
public:
    explicit VideoWindow(int width = 320, int height = 180) : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    }
    ~VideoWindow() {
        clear();  // the widget is the player's, not the window's to destroy
        gtk_widget_destroy(window_);
    }
    VideoWindow(const VideoWindow&) = delete;
    VideoWindow& operator=(const VideoWindow&) = delete;

    void show(GtkWidget* video) {
        gtk_container_add(GTK_CONTAINER(window_), video);
        gtk_widget_show_all(window_);
    }
    void clear() {
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_)))
            gtk_container_remove(GTK_CONTAINER(window_), child);
        gtk_widget_hide(window_);
    }

private:
    GtkWidget* window_;
};

// What the widget draws: how much of it is strongly coloured, and in how many
// distinct colours. Black, grey and a single flat colour are not the test pattern.
struct Picture {
    int width = 0;
    int height = 0;
    double colouredShare = 0;
    std::size_t colours = 0;
};

// What the widget draws, pixel by pixel.
Snapshot drawnSnapshot(GtkWidget* widget) {
    Snapshot snapshot;
    snapshot.width = gtk_widget_get_allocated_width(widget);
    snapshot.height = gtk_widget_get_allocated_height(widget);
    if (snapshot.width <= 1 || snapshot.height <= 1) return snapshot;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, snapshot.width, snapshot.height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    snapshot.stride = cairo_image_surface_get_stride(surface);
    snapshot.bytes.assign(data, data + static_cast<std::size_t>(snapshot.stride) * snapshot.height);
    cairo_surface_destroy(surface);
    return snapshot;
}

Picture drawnPicture(GtkWidget* widget) {
    const Snapshot snapshot = drawnSnapshot(widget);
    Picture picture;
    picture.width = snapshot.width;
    picture.height = snapshot.height;
    if (snapshot.bytes.empty()) return picture;
    std::size_t coloured = 0;
    std::set<int> colours;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const auto [r, g, b] = snapshot.at(x, y);
            if (std::max({r, g, b}) - std::min({r, g, b}) < 96) continue;
            ++coloured;
            colours.insert((r >> 6) << 4 | (g >> 6) << 2 | (b >> 6));
        }
    }
    picture.colouredShare = static_cast<double>(coloured) / (picture.width * picture.height);
    picture.colours = colours.size();
    return picture;
}

::testing::AssertionResult showsThePattern(GtkWidget* widget) {
    Picture picture;
    if (spinUntil([&] {
            picture = drawnPicture(widget);
            return picture.colouredShare > 0.2 && picture.colours >= 4;
        }, 10s))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the widget (" << picture.width << "x" << picture.height << ") draws "
                                         << picture.colouredShare * 100 << "% coloured pixels in "
                                         << picture.colours << " colours";
}

// The rotated clip's picture, upright: portrait, fitted into the widget (as tall as
// it, or as wide), the red mark where FFmpeg's tag rotate=90 puts it (the top left
// corner turned a quarter counter-clockwise: bottom left), blue elsewhere.
::testing::AssertionResult showsUprightPortrait(GtkWidget* widget) {
    std::string seen = "nothing drawn";
    auto upright = [&] {
        const Snapshot picture = drawnSnapshot(widget);
        const std::optional<Box> box = videoBox(picture);
        if (!box) return false;
        std::ostringstream out;
        out << "the video shows as " << *box << " in " << picture.width << "x" << picture.height;
        for (Corner corner : {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft, Corner::BottomRight})
            out << ", " << nameOf(corner) << " " << cornerOf(picture, *box, corner);
        seen = out.str();
        const bool fitted = box->height() >= picture.height - 2 || box->width() >= picture.width - 2;
        if (!fitted || std::abs(box->aspect() / (180.0 / 320.0) - 1.0) > 0.06) return false;
        for (Corner corner : {Corner::TopLeft, Corner::TopRight, Corner::BottomRight})
            if (!near(cornerOf(picture, *box, corner), clipBlue, 24)) return false;
        return isMarkerRed(cornerOf(picture, *box, Corner::BottomLeft));
    };
    if (spinUntil(upright, 10s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen;
}

// Whether the picture comes through the way asked for: a GtkGLArea for OpenGL, not a
// software picture that took over without a word.
::testing::AssertionResult drawsBy(GtkWidget* video, VideoOutput output) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(video));
    const bool openGl = child && GTK_IS_GL_AREA(child);
    if (openGl == (output == VideoOutput::OpenGL)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the picture is drawn by a "
                                         << (child ? G_OBJECT_TYPE_NAME(child) : "missing widget");
}

void noteFinalized(gpointer flag, GObject*) {
    *static_cast<bool*>(flag) = true;
}

class MpvVideoWidget : public ::testing::TestWithParam<VideoOutput> {};

TEST_P(MpvVideoWidget, ShowsThePictureAndMovesBetweenWindows) {
    ASSERT_NE(gdk_display_get_default(), nullptr) << "no display: run the test under xvfb-run";
    bool finalized = false;  // outlives the player, whose widget reports here
    auto player = gtk::createMpvPlayer(fileUri(media().vorbisClip), forwardBuffer, "", std::nullopt, GetParam());
    PlayerEvents events(*player);
    GtkWidget* video = gtk::videoWidgetOf(*player);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(gtk::videoWidgetOf(*player), video) << "one widget for the player's life";
    g_object_weak_ref(G_OBJECT(video), noteFinalized, &finalized);

    VideoWindow first;
    VideoWindow second;
    first.show(video);
    player->play();
    ASSERT_TRUE(spinUntil([&] { return !events.ticks.empty() && events.ticks.back() > 0.5; }));
    EXPECT_TRUE(showsThePattern(video));
    EXPECT_TRUE(drawsBy(video, GetParam()));

    // Moved to another window while playing, as the mini-player does. On the software
    // path nothing of the player waits on the main loop. On the OpenGL path the render
    // context goes with the old window's and is made again on the main loop, where the
    // new window's context is: that set-up (shaders compiled, on llvmpipe in software)
    // is main-loop work by its nature, and its time is recorded, not bounded.
    {
        MainLoopHeartbeat heartbeat;
        g_object_ref(video);
        first.clear();
        second.show(video);
        g_object_unref(video);
        EXPECT_TRUE(showsThePattern(video));
        if (GetParam() == VideoOutput::Software) {
            EXPECT_LE(heartbeat.longestHeldUp(), 50ms)
                << "the main loop stood still: " << heartbeat.longestHeldUpDetails();
        } else {
            ::testing::Test::RecordProperty("mainLoopHeldUpByTheMoveMs",
                                            static_cast<int>(heartbeat.longestHeldUp().count()));
        }
    }
    EXPECT_TRUE(drawsBy(video, GetParam()));
    EXPECT_TRUE(spinUntil([&] { return events.playedToEnd > 0; }));
    EXPECT_EQ(events.stalled, 0);

    // The widget goes with the player once no window holds it.
    player.reset();
    second.clear();
    EXPECT_TRUE(spinUntil([&] { return finalized; }, 10s)) << "the video widget outlived its player";
    if (!finalized) g_object_weak_unref(G_OBJECT(video), noteFinalized, &finalized);
    EXPECT_TRUE(spinUntil([] { return !gtk::playerReleasesPending(); }));
}

// A phone video: mpv's OpenGL renderer turns it itself, the software path by filters.
// Pillarboxed in a landscape window, filling a portrait one (as the mini-player and
// picture-in-picture windows take the same widget).
TEST_P(MpvVideoWidget, ShowsARotatedVideoUprightInEachWindow) {
    ASSERT_NE(gdk_display_get_default(), nullptr) << "no display: run the test under xvfb-run";
    auto player =
        gtk::createMpvPlayer(fileUri(formatClip("rotate-90.mp4")), forwardBuffer, "", std::nullopt, GetParam());
    PlayerEvents events(*player);
    GtkWidget* video = gtk::videoWidgetOf(*player);
    ASSERT_NE(video, nullptr);

    VideoWindow landscape(320, 180);
    VideoWindow portrait(180, 320);
    landscape.show(video);
    player->play();
    ASSERT_TRUE(spinUntil([&] { return !events.ticks.empty() && events.ticks.back() > 0.3; }));
    EXPECT_TRUE(showsUprightPortrait(video)) << "in the landscape window";

    g_object_ref(video);
    landscape.clear();
    portrait.show(video);
    g_object_unref(video);
    EXPECT_TRUE(showsUprightPortrait(video)) << "in the portrait window";
    EXPECT_TRUE(spinUntil([&] { return events.playedToEnd > 0; }));
    EXPECT_EQ(events.failedToPlayToEnd, 0);

    player.reset();
    portrait.clear();
    EXPECT_TRUE(spinUntil([] { return !gtk::playerReleasesPending(); }));
}

INSTANTIATE_TEST_SUITE_P(Outputs, MpvVideoWidget, ::testing::Values(VideoOutput::Software, VideoOutput::OpenGL),
                         [](const ::testing::TestParamInfo<VideoOutput>& info) {
                             return std::string(info.param == VideoOutput::Software ? "Software" : "OpenGL");
                         });

}  // namespace
}  // namespace brindlemar::test
