// Native playback as the shell holds it: one session at a time, started over the
// main window's content and dropped when it ends.
#include <functional>

#include "bridge/url.hpp"
#include "shell/app_delegate.hpp"

namespace brindlemar {

void AppDelegate::startNative(const Url& url, double position, const std::string& title,
                              const std::string& audio, const std::string& subtitles,
                              const std::string& subtitleUrl, const std::optional<std::string>& next,
                              std::optional<bool> hardwareDecoding, std::optional<PreviewStrip> previews) {
    stopNative(false);
    if (!playerEngineLoaded) {
        // Until the player engine has loaded, the latest play waits for it; a stop or
        // quitting drops it. (Bound through the member pointer, which has no default
        // arguments: a parameter added to startNative must be added here too.)
        heldPlay = std::bind_front(&AppDelegate::startNative, this, url, position, title, audio, subtitles,
                                   subtitleUrl, next, hardwareDecoding, previews);
        loadPlayerEngine();
        return;
    }

    View* content = window ? window->contentView() : nullptr;
    if (!content) return;

    // The service answers only requests that carry the launch secret; the subtitle file
    // comes from the same origin as the video.
    std::optional<HttpCookie> cookie;
    if (isServiceOrigin(url) && !serviceSecret.empty()) cookie = serviceCookie(serviceSecret);
    const PlaybackRequest request{url.absoluteString, position, title, audio, subtitles, subtitleUrl,
                                  next, hardwareDecoding, std::move(previews)};
    session = PlaybackSession::create(platform_, *this, *window, playerSettings, request, cookie);
    if (!session) {
        // No player could be built at all: the page hears it as a failed video, with
        // no reason it could name.
        nativeEvent("error", "code:0");
        return;
    }
    // Held here as well: the page may end the playback while it starts.
    std::shared_ptr<PlaybackSession> starting = session;
    starting->start(*content, request, ++nowPlayingTracks);
}

void AppDelegate::stopNative(bool notify) {
    heldPlay = nullptr;
    if (std::shared_ptr<PlaybackSession> ending = std::move(session)) ending->end();
    if (window) window->setTitle("Brindlemar");
    if (notify) nativeEvent("closed", "");
}

void AppDelegate::closeNative() {
    stopNative(true);
}

void AppDelegate::setNativeAwake(bool playing) {
    awakeNative = playing;
    updateAwake();
}

void AppDelegate::playerPreferencesLoaded(std::optional<PlayerPreferences> stored) {
    if (playerSettings.loaded(std::move(stored)) && session) session->applyPlayerPreferences();
}

}  // namespace brindlemar
