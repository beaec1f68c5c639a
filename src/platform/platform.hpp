// The interfaces through which the core reaches the desktop: windows, the web view,
// the library service's child process, delayed work. The GTK backend implements them
// for real; the tests implement them with a recording fake and a manual clock.
// Every call and every callback happens on the main loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_services.hpp"
#include "platform/observation.hpp"
#include "platform/player.hpp"
#include "platform/player_view.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"

namespace brindlemar {

// ---- the platform ------------------------------------------------------------

class Platform {
public:
    virtual ~Platform() = default;

    // Installs the menu bar; choosing an item (or its key) calls `chosen`.
    virtual void setMainMenu(const std::vector<Menu>& menus,
                             std::function<void(MenuAction)> chosen) = 0;
    virtual std::unique_ptr<WebView> createWebView(const WebViewConfig& config,
                                                   WebViewEvents events) = 0;
    // A main window with room for `width` x `height` of content. When the user
    // closes it, it is hidden (never destroyed) and `closed` is called.
    virtual std::unique_ptr<Window> createWindow(int width, int height,
                                                 std::function<void()> closed) = 0;
    virtual void activate() = 0;  // bring the application to the front
    virtual void quit() = 0;      // leave the main loop; the process then exits

    // <directory of the executable>/../share/brindlemar, when it exists.
    virtual std::optional<std::string> resourcesDirectory() = 0;
    // The per-user data directory (XDG data home).
    virtual std::string userDataDirectory() = 0;
    virtual Environment environment() = 0;
    // `count` bytes from the operating system's cryptographic generator; nothing when
    // it cannot give them.
    virtual std::optional<std::string> randomBytes(std::size_t count) = 0;

    // Launches a child; nothing when the launch fails.
    virtual std::unique_ptr<ChildProcess> launch(const ChildCommand& command, ChildEvents events) = 0;

    // A player for `url`, buffering up to `forwardBuffer` ahead; paused until play().
    // A non-empty `subtitleUrl` names a subtitle file offered as one more legible
    // option (marked external). Its HTTP requests to the cookie's origin (media and
    // subtitles) carry `cookie`.
    virtual std::unique_ptr<Player> createPlayer(const std::string& url,
                                                 std::chrono::seconds forwardBuffer,
                                                 const std::string& subtitleUrl,
                                                 const std::optional<HttpCookie>& cookie) = 0;

    // The player engine is kept apart from the rest of the program, so that none of it
    // weighs on the start: it is loaded on request, off the main loop. The first call
    // begins the load; `done` comes on a later turn of the main loop once the load is
    // over, for that call and for every later one. createPlayer builds nothing before
    // then, nor ever after a load that failed.
    virtual void loadPlayerEngine(std::function<void()> done) = 0;

    // Lays a new player view over `content`, sized to it and resizing with it.
    virtual std::unique_ptr<PlayerView> createPlayerView(View& content) = 0;
    // A mini-player panel; its close button asks `shouldClose`, which answers
    // whether the panel may close by itself.
    virtual std::unique_ptr<Panel> createPanel(const PanelConfig& config,
                                               std::function<bool(Panel&)> shouldClose) = 0;
    // The view the main window shows while the page is in the mini-player: a label
    // (20 pt, medium weight) centred, and a button 20 px below it.
    virtual std::unique_ptr<View> createPlaceholder(const std::string& label,
                                                    const std::string& buttonTitle,
                                                    std::function<void()> action) = 0;

    // Sees every key press in every window of the application first; returning
    // true swallows it. Nothing when no monitor could be installed.
    virtual std::optional<Token> addKeyDownMonitor(std::function<bool(const KeyDown&)> handler) = 0;
    virtual void removeKeyDownMonitor(Token token) = 0;

    // Keeps the machine from sleeping (and the screen from blanking) until ended.
    virtual Token beginActivity(const ActivityOptions& options, const std::string& reason) = 0;
    virtual void endActivity(Token token) = 0;

    // Publishes the native playback to the desktop's media controls until the
    // returned object is dropped. Commands arrive on the main loop.
    virtual std::unique_ptr<NowPlaying> publishNowPlaying(const NowPlayingInfo& info,
                                                          NowPlayingCommands commands) = 0;

    // The player's volume and mute, kept across videos and launches. `done` comes on a
    // later turn of the main loop with what was stored, or nothing when nothing usable
    // was (no file, or a damaged one, which is set aside). Values are as stored: the
    // caller checks their range.
    virtual void loadPlayerPreferences(std::function<void(std::optional<PlayerPreferences>)> done) = 0;
    // Stores them in the background; a later call supersedes an earlier one.
    virtual void savePlayerPreferences(const PlayerPreferences& preferences) = 0;

    // Hands a web address to the default browser; whether it opened is not known.
    virtual void openUrl(const std::string& url) = 0;

    // Runs `work` on a later turn of the main loop.
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` on the main loop once `delay` has passed. Never cancelled.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace brindlemar
