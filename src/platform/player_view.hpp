// The view of native playback laid over the content: the video, its controls, the
// picture-in-picture window and the cards and buttons laid over the picture.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/player.hpp"
#include "platform/preview_strip.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"

namespace brindlemar {

class PlayerView;

// How the picture-in-picture window reports to the owner of a player view.
struct PictureInPictureDelegate {
    std::function<bool(PlayerView&)> shouldAutomaticallyDismissAtStart;
    std::function<void(PlayerView&)> didStart;
    std::function<void(PlayerView&)> didStop;
    std::function<void(PlayerView&, std::function<void(bool restored)>)> restoreUserInterface;
};

// What the user asks of the playback view that its owner decides.
struct PlayerViewEvents {
    std::function<void()> tracksChosen;  // an audio or subtitle track picked in a menu or by key
    std::function<void()> playNextNow;   // "Reproducir ahora" on the next-episode card
    std::function<void()> cancelNext;    // "Cancelar" on the next-episode card
    std::function<void()> skipIntro;     // "Saltar intro"
};

class Spinner {
public:
    virtual ~Spinner() = default;
    virtual void startAnimation() = 0;
    virtual void stopAnimation() = 0;  // hidden while stopped
};

// The video of a player with its controls, laid over a content view and sized
// with it.
class PlayerView {
public:
    virtual ~PlayerView() = default;
    // Shows and controls `player`, held weakly: the view never keeps a player alive
    // and never reaches one that is gone. An empty pointer lets go of the player.
    virtual void setPlayer(std::weak_ptr<Player> player) = 0;
    virtual void setAllowsPictureInPicturePlayback(bool allowed) = 0;
    virtual void setPictureInPictureDelegate(PictureInPictureDelegate delegate) = 0;
    // A button at the top leading corner, 20 px from both edges.
    virtual void addBackButton(const std::string& title, std::function<void()> action) = 0;
    // A large spinner, centred.
    virtual std::unique_ptr<Spinner> addSpinner() = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual void removeFromSuperview() = 0;
    // Lays the view over another content view (nothing when it is there already).
    virtual void moveOver(View& content) = 0;
    virtual void setEvents(PlayerViewEvents events) = 0;
    // The next-episode card: "Siguiente: <title>" with the seconds left, and its two
    // buttons; hidden until shown, and again by hideNextUp().
    virtual void showNextUp(const std::string& title, int secondsLeft) = 0;
    virtual void hideNextUp() = 0;
    // The "Saltar intro" button.
    virtual void setSkipIntroVisible(bool visible) = 0;
    // The pictures the seek bar shows under the pointer, fetched once with `cookie`
    // (sent to the strip's origin only) and kept while the view lasts. Until they are
    // there, or when they cannot be had, the bar tells the time in words alone.
    virtual void setPreviewStrip(const PreviewStrip& strip, const std::optional<HttpCookie>& cookie) = 0;
};

}  // namespace brindlemar
