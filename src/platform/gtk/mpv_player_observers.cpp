#include <algorithm>
#include <cmath>

#include "platform/gtk/mpv_player_impl.hpp"

namespace brindlemar::gtk {

// ---- observers ----

Token MpvPlayer::addItemObserver(ItemNotification notification, std::function<void()> posted) {
    const std::uint64_t id = nextId_++;
    itemObservers_.emplace(id, ItemObserver{notification, std::move(posted)});
    return Token{id};
}

// Each observer has its own timer. It ticks only while playing, with mpv's position;
// a jump of the position is told at once as well (see positionJumped). Neither goes
// back by less than a second between two requests (see playback::hearPosition).
Token MpvPlayer::addPeriodicTimeObserver(std::chrono::milliseconds interval,
                                         std::function<void(double seconds)> tick) {
    const std::uint64_t id = nextId_++;
    auto observer = std::make_unique<TimeObserver>(TimeObserver{this, 0, std::move(tick)});
    const guint ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(interval.count(), 1));
    observer->source = g_timeout_add(ms, onTimeObserverTimer, observer.get());
    timeObservers_.emplace(id, std::move(observer));
    return Token{id};
}

void MpvPlayer::removeTimeObserver(Token token) {
    auto it = timeObservers_.find(token.id);
    if (it == timeObservers_.end()) return;
    g_clear_handle_id(&it->second->source, g_source_remove);
    timeObservers_.erase(it);
}

// After a seek, also while paused or at the end, every time observer hears the new
// position once, on a later turn.
void MpvPlayer::positionJumped(double seconds) {
    if (!std::isfinite(seconds)) return;
    queue_.post([this, seconds] {
        if (!playback::hearPosition(heard_, rules_.requests, seconds)) return;
        std::vector<std::uint64_t> ids;
        for (const auto& [id, observer] : timeObservers_) ids.push_back(id);
        // A tick may remove observers or destroy the player while others are still to be called.
        std::weak_ptr<int> alive = lifetime_;
        for (std::uint64_t id : ids) {
            if (alive.expired()) return;
            auto it = timeObservers_.find(id);
            if (it == timeObservers_.end()) continue;
            auto tick = it->second->tick;
            tick(seconds);
        }
    });
}

gboolean MpvPlayer::onTimeObserverTimer(gpointer data) {
    auto* observer = static_cast<TimeObserver*>(data);
    MpvPlayer* self = observer->player;
    if (self->rules_.reported != TimeControlStatus::Playing || !self->rules_.position) return G_SOURCE_CONTINUE;
    const double seconds = *self->rules_.position;
    if (!playback::hearPosition(self->heard_, self->rules_.requests, seconds)) return G_SOURCE_CONTINUE;
    // A copy: the tick may remove this observer or destroy the player.
    auto tick = observer->tick;
    tick(seconds);
    return G_SOURCE_CONTINUE;
}

void MpvPlayer::post(ItemNotification notification) {
    queue_.post([this, notification] {
        std::vector<std::uint64_t> ids;
        for (const auto& [id, observer] : itemObservers_)
            if (observer.notification == notification) ids.push_back(id);
        // An observer can destroy the player while others are still to be called.
        std::weak_ptr<int> alive = lifetime_;
        for (std::uint64_t id : ids) {
            if (alive.expired()) return;
            auto it = itemObservers_.find(id);
            if (it == itemObservers_.end()) continue;
            auto posted = it->second.posted;
            posted();
        }
    });
}

}  // namespace brindlemar::gtk
