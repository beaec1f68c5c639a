// The native player on libmpv.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace brindlemar::gtk {

struct VideoFrame;

// How the picture reaches the screen.
enum class VideoOutput {
    Software,  // mpv's software renderer into memory, drawn with cairo: works everywhere
    OpenGL,    // mpv's OpenGL renderer inside a GtkGLArea, for a hardware GPU
};

// A Player on its own mpv instance, which reads no configuration of the user's and
// acts on no input of its own. The media is opened on a later turn of the main loop,
// paused, at the position of a seek() made before that; the audio and subtitle tracks
// chosen once the streams are known are in place before any of them is decoded.
// Nothing plays until play(). Every callback comes on the default main context; no
// call made on it waits for the player. One thing of the OpenGL output waits on the
// main loop, where the window's GL context is: when the video widget moves to another
// window, mpv's render context is freed (which waits until mpv's video output lets go
// of it) and made again (its shaders compiled); when the player ends it is freed there
// too (see mpv_video.hpp). Destroying it releases the mpv instance on a thread of its
// own (see playerReleasesPending). A non-empty `subtitleUrl` is offered as one more
// subtitle track (marked external). The HTTP requests of the player carry
// `cookie` when the media lies on the cookie's origin, and a subtitle file on another
// origin is then not opened.
std::unique_ptr<Player> createMpvPlayer(const std::string& url, std::chrono::seconds forwardBuffer,
                                        const std::string& subtitleUrl = "",
                                        const std::optional<HttpCookie>& cookie = std::nullopt,
                                        VideoOutput output = VideoOutput::Software);

// The widget that shows the video of a player made by createMpvPlayer (black, with
// the picture letterboxed); nullptr for any other Player. It belongs to the player
// and may be moved between containers while the player lives.
GtkWidget* videoWidgetOf(Player& player);

// For the player's tests, which run without a display: from now on the software
// renderer draws each picture at `width`x`height` device pixels, as for a video view
// of that size, into the frame returned. nullptr on the OpenGL path and for any other
// Player. Not for a player whose video widget is shown (the widget sets its own size).
std::shared_ptr<VideoFrame> renderSoftwareVideoAt(Player& player, int width, int height);

// For the player's tests, which must know when something that has not happened can no
// longer come: runs `done` on the main loop once a player made by createMpvPlayer and
// its mpv have caught up with each other. mpv has answered a read on each of its two
// clients (the one for the player's requests, then the one for its events), and the
// player asked nothing more of mpv meanwhile; so every event and reply mpv had for the
// player has been handled, and the callbacks they called for have run. (mpv answers
// while it still opens a file: what comes of that work comes later.) For a player
// whose mpv has not started (or could not), on a later turn. Nothing runs once the
// player is gone.
void whenPlayerCaughtUp(Player& player, std::function<void()> done);

// True while an mpv instance of a destroyed player is still being released.
bool playerReleasesPending();

// Blocks until every release under way has ended, or a few seconds have passed: a
// release still pending after that is left to the end of the process (see main).
void waitForPlayerReleases();

}  // namespace brindlemar::gtk
