// The application's one object: all of its state, in named fields, and every
// operation of the shell. Everything runs on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <unicode/unistr.h>

#include "bridge/url.hpp"
#include "platform/platform.hpp"
#include "player/playback_session.hpp"

namespace brindlemar {

class AppDelegate : public std::enable_shared_from_this<AppDelegate>, public PlaybackHost {
public:
    explicit AppDelegate(Platform& platform) : playerSettings(platform), platform_(platform) {}
    // Ends native playback silently and hands back the wake lock: no token outlives
    // the delegate that holds it.
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    static const std::string awakeScript;

    // ---- fields, in declaration order --------------------------------------
    std::unique_ptr<Window> window;            // the main window
    std::unique_ptr<WebView> web;              // the main web view
    std::unique_ptr<ChildProcess> backend;     // the library service, after a successful launch
    icu::UnicodeString output;                 // last 4096 characters the service wrote
    bool ready = false;                        // readiness seen, service origin loaded
    bool stopping = false;                     // quitting; never goes back to false
    std::int64_t attempts = 0;                 // restarts so far; also the launch generation
    std::unique_ptr<Panel> pipWindow;          // the floating mini-player panel
    std::shared_ptr<PlaybackSession> session;  // the native playback, while there is one
    std::optional<Token> awake;                // the held keep-awake activity
    bool awakeNative = false;                  // native playback plays or waits to play
    bool awakeWeb = false;                     // a video element in the page plays
    std::string serviceSecret;                 // the running launch's secret (hex), or empty
    RememberedPlayerSettings playerSettings;   // volume and mute, for every new player
    std::uint64_t nowPlayingTracks = 0;        // playbacks published to the desktop so far

    // ---- the player engine, loaded once the library page is up -------------------
    bool playerEngineAsked = false;            // its load has begun
    bool playerEngineLoaded = false;           // its load is over (done or failed)
    std::function<void()> heldPlay;            // the latest play asked for before that

    // ---- recovery from lost processes ----------------------------------------
    std::string shownMessage;                  // the status page last shown, to load it again
    bool shownRetry = false;
    int webCrashes = 0;                        // web content process deaths within the last minute
    std::int64_t webCrashWindow = 0;           // bumped when the count starts afresh
    bool webGaveUp = false;                    // the page died too often; waiting for the user

    // ---- application shell --------------------------------------------------
    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    void applicationWillTerminate();
    // The user closed the main window (it is hidden, not destroyed).
    void mainWindowClosed();
    // Quit from the menu, the keyboard or the system: the terminate path.
    void terminate();
    // A second launch of the application: bring the main window back.
    void reopen();
    void performMenuAction(MenuAction action);
    void show(const std::string& message, bool retry = false);

    // ---- backend supervisor -------------------------------------------------
    void startBackend();
    void restartBackend();
    void backendOutput(const std::string& bytes);
    // Loads the service origin into the main web view.
    void loadLibraryPage();
    // The child of launch `generation` has exited.
    void backendExited(std::int64_t generation);
    void authorizationCheck(std::int64_t generation);
    void slowStartCheck(std::int64_t generation);
    // The service cookie of launch `generation` is in the web view's jar (or failed to be).
    void serviceCookieStored(std::int64_t generation, bool stored);

    // ---- web bridge -----------------------------------------------------------
    void didReceiveScriptMessage(const PageMessage& message);
    bool decidePolicyForNavigationAction(const NavigationAction& action);
    void createWebViewForNavigationAction(const NavigationAction& action);
    void webProcessTerminated();
    // The user asked for the page again after it died too often.
    void reloadAfterCrashes();
    // Loads again what the view showed: the library page once ready, otherwise
    // the last status page.
    void reloadShown();
    void nativeEvent(const std::string& type, const std::string& extraFields) override;
    void setPipState(bool state);
    // The main web view finished loading `url`.
    void pageLoaded(const std::string& url);

    // ---- native player --------------------------------------------------------
    // Ends whatever played before and plays `url` over the window's content, from
    // `position`. A non-empty subtitleUrl is a subtitle file played with the video and
    // shown from the start, whatever the subtitle choice. `next` names what follows
    // (the next-episode card and the desktop's Next); `hardwareDecoding`, when given,
    // allows or forbids decoding by the graphics hardware; `previews`, the strip of
    // pictures the seek bar shows under the pointer.
    void startNative(const Url& url, double position, const std::string& title,
                     const std::string& audio, const std::string& subtitles,
                     const std::string& subtitleUrl = "",
                     const std::optional<std::string>& next = std::nullopt,
                     std::optional<bool> hardwareDecoding = std::nullopt,
                     std::optional<PreviewStrip> previews = std::nullopt);
    void stopNative(bool notify) override;
    void closeNative();
    void setNativeAwake(bool awake) override;
    // Begins loading the player engine, once.
    void loadPlayerEngine();
    // Its load is over: a play held meanwhile is carried out.
    void playerEngineReady();
    // The volume and mute the player had last time (none: nothing stored).
    void playerPreferencesLoaded(std::optional<PlayerPreferences> stored);

    // ---- mini-player and picture-in-picture -------------------------------------
    void enterPip();
    void leavePip();
    void restorePip();
    bool windowShouldClose(Panel& panel);

    // ---- wake lock ------------------------------------------------------------
    void updateAwake();

private:
    Platform& platform_;
};

}  // namespace brindlemar
