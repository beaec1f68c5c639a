// The player engine is loaded apart from the rest of the shell: once the library page
// is up, so that nothing of it delays the start, or at the first play, if that comes
// sooner. A play asked for while it loads waits for it.
#include <utility>

#include "bridge/url.hpp"
#include "shell/app_delegate.hpp"

namespace brindlemar {

void AppDelegate::pageLoaded(const std::string& url) {
    // The status page (no host) is shown while the service starts, when the engine
    // would only compete with it.
    const std::optional<Url> loaded = parseUrl(url);
    if (ready && loaded && isServiceOrigin(*loaded)) loadPlayerEngine();
}

void AppDelegate::loadPlayerEngine() {
    if (playerEngineAsked) return;
    playerEngineAsked = true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform_.loadPlayerEngine([weak] {
        if (auto self = weak.lock()) self->playerEngineReady();
    });
}

void AppDelegate::playerEngineReady() {
    playerEngineLoaded = true;
    // A load that failed builds no player: the held play then fails as one that
    // cannot be built at all.
    std::function<void()> play = std::exchange(heldPlay, nullptr);
    if (play && !stopping) play();
}

}  // namespace brindlemar
