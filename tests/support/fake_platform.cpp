/*
 * Stands in for the native platform in tests: the fake web view, window, panels, players,
 * processes and other views turn calls on them into text lines in FakePlatform::calls and into
 * fields of FakePlatform or of a shared record that tests read and drive. Records sit behind
 * shared_ptr in both the platform's lists and the fake, so a test can still inspect one after its
 * fake is destroyed, and several fakes mark their own death there. Cookie stores, engine and
 * preference loads, media-selection completions and posted or delayed work wait in queues until
 * the test calls the matching completion method or advance. Observers are run from a copy of their
 * map so callbacks may add or remove observers.
 */
#include "support/fake_platform.hpp"

#include <algorithm>
#include <sstream>
#include <utility>

#include "platform/media_time.hpp"
#include "shell/resources.hpp"

namespace brindlemar::testing {

namespace {

// Loads are kept with an "html:" or "url:" prefix, which statusMessage, statusRetry and urlLoads
// rely on to tell them apart.
class FakeWebView final : public WebView {
public:
    explicit FakeWebView(FakePlatform& p) : p_(p) {}
    void setInspectable(bool inspectable) override {
        p_.calls.push_back(std::string("web.setInspectable ") + (inspectable ? "true" : "false"));
    }
    void loadHtml(const std::string& html) override {
        p_.calls.push_back("web.loadHtml");
        p_.loads.push_back("html:" + html);
    }
    void addCookie(const HttpCookie& cookie, std::function<void(bool)> done) override {
        // The origin and path are written run together, followed by the HttpOnly and
        // SameSite=Strict flags when they are set.
        p_.calls.push_back("web.addCookie " + cookie.name + " " + cookie.origin + cookie.path +
                           (cookie.httpOnly ? " HttpOnly" : "") +
                           (cookie.sameSiteStrict ? " SameSite=Strict" : ""));
        // The store waits in pendingCookieStores. The completion captures the platform rather than
        // this view, so it still works after the view is destroyed; it adds the cookie to
        // cookieJar only when stored is true, but calls done in both cases.
        p_.pendingCookieStores.push_back([&p = p_, cookie, done = std::move(done)](bool stored) {
            if (stored) p.cookieJar.push_back(cookie);
            done(stored);
        });
    }
    void loadRequest(const std::string& url, std::chrono::seconds timeout) override {
        // The timeout is written in whole seconds, for example "30s".
        p_.calls.push_back("web.loadRequest " + url + " " + std::to_string(timeout.count()) + "s");
        p_.loads.push_back("url:" + url);
    }
    void evaluateScript(const std::string& script) override {
        p_.calls.push_back("web.evaluateScript");
        p_.scripts.push_back(script);
    }
    void performEdit(MenuAction action) override {
        // The action is logged as its integer value.
        p_.calls.push_back("web.performEdit " + std::to_string(static_cast<int>(action)));
    }

private:
    FakePlatform& p_;
};

class FakeWindow final : public Window {
public:
    explicit FakeWindow(FakePlatform& p) : p_(p) {}
    void setTitle(const std::string& title) override {
        p_.calls.push_back("window.setTitle " + title);
        p_.windowTitle = title;
    }
    void setMinSize(int w, int h) override {
        p_.calls.push_back("window.setMinSize " + std::to_string(w) + "x" + std::to_string(h));
    }
    // Logs whether the new content is a web view or something else, and publishes it in
    // windowContent. An owned view that is not the one now shown is destroyed, so switching to a
    // borrowed view frees the view that was handed over before.
    void setContentView(View& view) override {
        p_.calls.push_back(std::string("window.setContentView ") +
                           (dynamic_cast<WebView*>(&view) ? "web" : "placeholder"));
        content_ = &view;
        p_.windowContent = &view;
        if (owned_ && owned_.get() != &view) owned_.reset();
    }
    // The old owned view is parked in previous and destroyed only on return, after the new view is
    // already content. Because owned_ now points at the shown view, the reference overload keeps
    // it: with A owned, passing B leaves B owned and frees A last.
    void setContentView(std::unique_ptr<View> view) override {
        View& shown = *view;
        auto previous = std::move(owned_);
        owned_ = std::move(view);
        setContentView(shown);
    }
    View* contentView() const override { return content_; }
    void center() override { p_.calls.push_back("window.center"); }
    void makeKeyAndOrderFront() override {
        p_.calls.push_back("window.makeKeyAndOrderFront");
        p_.windowVisible = true;
    }

private:
    FakePlatform& p_;
    // Non-owning; points either at a borrowed view or at owned_.
    View* content_ = nullptr;
    std::unique_ptr<View> owned_;
};

class FakePlaceholder final : public View {
public:
    explicit FakePlaceholder(std::shared_ptr<PlaceholderRecord> record) : record_(std::move(record)) {}
    // The record outlives the placeholder, so a test can see that it was destroyed.
    ~FakePlaceholder() override { record_->alive = false; }

private:
    std::shared_ptr<PlaceholderRecord> record_;
};

class FakePanel final : public Panel {
public:
    // The panel registers itself in its record, and the destructor clears that pointer, so a test
    // reaching a panel through the record never gets a dangling one.
    FakePanel(FakePlatform& p, std::shared_ptr<PanelRecord> record) : p_(p), record_(std::move(record)) {
        record_->panel = this;
    }
    ~FakePanel() override { record_->panel = nullptr; }
    void setContentView(View& view) override {
        p_.calls.push_back("panel.setContentView");
        record_->holdsWeb = dynamic_cast<WebView*>(&view) != nullptr;
    }
    void moveToBottomRight(Window&, int right, int bottom) override {
        p_.calls.push_back("panel.moveToBottomRight");
        record_->position = "bottom-right " + std::to_string(right) + "," + std::to_string(bottom);
    }
    void orderFrontRegardless() override {
        p_.calls.push_back("panel.orderFrontRegardless");
        record_->shown = true;
    }
    // The panel object survives close; only the record's flags change, and holdsWeb drops with it.
    void close() override {
        p_.calls.push_back("panel.close");
        record_->closed = true;
        record_->shown = false;
        record_->holdsWeb = false;
    }

private:
    FakePlatform& p_;
    std::shared_ptr<PanelRecord> record_;
};

class FakeChild final : public ChildProcess {
public:
    FakeChild(FakePlatform& p, std::shared_ptr<ChildRecord> record) : p_(p), record_(std::move(record)) {}
    bool isRunning() const override { return record_->running; }
    // terminate only counts calls and leaves running as it is; only childExits clears running.
    void terminate() override {
        p_.calls.push_back("child.terminate");
        ++record_->terminations;
    }

private:
    FakePlatform& p_;
    std::shared_ptr<ChildRecord> record_;
};

// Records its invalidation, once, as "<what>.invalidate" (also when only destroyed).
class FakeObservation final : public Observation {
public:
    // observers is a pointer to a member of PlayerRecord, choosing which map the id is erased
    // from, so one class serves status, rate and settings observations.
    FakeObservation(FakePlatform& p, std::string what, std::shared_ptr<PlayerRecord> record,
                    std::map<std::uint64_t, std::function<void()>> PlayerRecord::*observers, std::uint64_t id)
        : p_(p), what_(std::move(what)), record_(std::move(record)), observers_(observers), id_(id) {}
    // Destroying without invalidating still logs the call and removes the observer.
    ~FakeObservation() override { invalidate(); }
    void invalidate() override {
        // std::exchange returns the old flag, so only the first call logs and erases.
        if (std::exchange(invalidated_, true)) return;
        p_.calls.push_back(what_ + ".invalidate");
        ((*record_).*observers_).erase(id_);
    }

private:
    FakePlatform& p_;
    std::string what_;
    std::shared_ptr<PlayerRecord> record_;
    std::map<std::uint64_t, std::function<void()>> PlayerRecord::*observers_;
    std::uint64_t id_;
    bool invalidated_ = false;
};

// The names appear in "player.addItemObserver" lines; the empty string is only reached for a value
// outside the three cases.
const char* nameOf(ItemNotification notification) {
    switch (notification) {
    case ItemNotification::PlayedToEnd: return "playedToEnd";
    case ItemNotification::FailedToPlayToEnd: return "failedToPlayToEnd";
    case ItemNotification::PlaybackStalled: return "stalled";
    }
    return "";
}

class FakePlayerItem final : public PlayerItem {
public:
    // Every getter reads the record live, so a change a test makes shows at once.
    explicit FakePlayerItem(PlayerRecord& record) : record_(record) {}
    ItemStatus status() const override { return record_.status; }
    std::optional<double> duration() const override { return record_.duration; }
    std::optional<std::vector<MediaOption>> mediaSelectionOptions(MediaCharacteristic c) const override {
        // Audible picks the audible list, and any other characteristic picks the legible one.
        return c == MediaCharacteristic::Audible ? record_.audible : record_.legible;
    }
    void selectMediaOption(std::optional<std::size_t> index, MediaCharacteristic c) override {
        // Logged into the record's own selections, for example "audible 2" or "legible none"; the
        // selected values themselves are not changed.
        record_.selections.push_back(std::string(c == MediaCharacteristic::Audible ? "audible " : "legible ") +
                                     (index ? std::to_string(*index) : "none"));
    }
    PlaybackError error() const override { return record_.error; }
    std::vector<Chapter> chapters() const override { return record_.chapters; }

private:
    PlayerRecord& record_;
};

// A value as a call record writes it: 1, 0.5, 1.25.
std::string text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

class FakePlayer final : public Player {
public:
    FakePlayer(FakePlatform& p, std::shared_ptr<PlayerRecord> record) : p_(p), record_(std::move(record)) {
        // The record holds the item, and the item refers back to the record; the destructor drops
        // the item together with marking the player dead.
        record_->item = std::make_shared<FakePlayerItem>(*record_);
    }
    ~FakePlayer() override {
        record_->alive = false;
        record_->item.reset();
    }
    std::shared_ptr<PlayerItem> currentItem() const override { return record_->item; }
    TimeControlStatus timeControlStatus() const override { return record_->timeControl; }
    void play() override { p_.calls.push_back("player.play"); }
    void pause() override { p_.calls.push_back("player.pause"); }
    // Recorded as the target a real player seeks to, in ticks of 1/600 s.
    void seek(double seconds) override { seekTo("player.seek ", seconds); }
    void seekToKeyframe(double seconds) override { seekTo("player.seekToKeyframe ", seconds); }
    // seekTicks converts the seconds; a target it rejects is logged as "NaN" and leaves seekTarget
    // unchanged. A target of 7200 ticks logs "player.seek 7200/600" and stores the tick value back
    // as seconds, for completeSeek.
    void seekTo(const char* call, double seconds) {
        std::optional<std::int64_t> ticks = seekTicks(seconds);
        p_.calls.push_back(call + (ticks ? std::to_string(*ticks) + "/600" : std::string("NaN")));
        if (ticks) record_->seekTarget = static_cast<double>(*ticks) / seekTicksPerSecond;
    }
    std::unique_ptr<Observation> observeStatus(std::function<void()> changed) override {
        p_.calls.push_back("player.observeStatus");
        // One nextId counter serves every observer kind, so ids are unique within a record and an
        // Observation can erase by id alone.
        auto id = record_->nextId++;
        record_->statusObservers[id] = std::move(changed);
        return std::make_unique<FakeObservation>(p_, "statusObservation", record_, &PlayerRecord::statusObservers, id);
    }
    std::unique_ptr<Observation> observeTimeControlStatus(std::function<void()> changed) override {
        p_.calls.push_back("player.observeTimeControlStatus");
        auto id = record_->nextId++;
        record_->rateObservers[id] = std::move(changed);
        return std::make_unique<FakeObservation>(p_, "rateObservation", record_, &PlayerRecord::rateObservers, id);
    }
    // The interval is only logged; values reach the observer only through FakePlatform::tick.
    Token addPeriodicTimeObserver(std::chrono::milliseconds interval, std::function<void(double)> tick) override {
        p_.calls.push_back("player.addPeriodicTimeObserver " + std::to_string(interval.count()) + "ms");
        auto id = record_->nextId++;
        record_->timeObservers[id] = std::move(tick);
        return Token{id};
    }
    void removeTimeObserver(Token token) override {
        p_.calls.push_back("player.removeTimeObserver");
        record_->timeObservers.erase(token.id);
    }
    Token addItemObserver(ItemNotification n, std::function<void()> posted) override {
        p_.calls.push_back(std::string("player.addItemObserver ") + nameOf(n));
        auto id = record_->nextId++;
        // The notification is stored with the callback so that notify can filter on it.
        record_->itemObservers[id] = {n, std::move(posted)};
        return Token{id};
    }
    void removeItemObserver(Token token) override {
        p_.calls.push_back("player.removeItemObserver");
        record_->itemObservers.erase(token.id);
    }
    void loadMediaSelectionOptions(std::function<void()> completion) override {
        p_.calls.push_back("player.loadMediaSelectionOptions");
        // Held until completeMediaSelection.
        record_->mediaSelectionCompletions.push_back(std::move(completion));
    }
    // Every setter is recorded and, as on a real player, heard by the settings observers.
    std::optional<double> volume() const override { return record_->volume; }
    void setVolume(double volume) override {
        set("setVolume " + text(volume), [volume](PlayerRecord& r) { r.volume = std::clamp(volume, 0.0, maxVolume); });
    }
    bool muted() const override { return record_->muted; }
    void setMuted(bool muted) override {
        set(std::string("setMuted ") + (muted ? "yes" : "no"), [muted](PlayerRecord& r) { r.muted = muted; });
    }
    double rate() const override { return record_->rate; }
    void setRate(double rate) override {
        set("setRate " + text(rate), [rate](PlayerRecord& r) { r.rate = std::clamp(rate, minRate, maxRate); });
    }
    double subtitleDelay() const override { return record_->subtitleDelay; }
    void setSubtitleDelay(double seconds) override {
        set("setSubtitleDelay " + text(seconds), [seconds](PlayerRecord& r) { r.subtitleDelay = seconds; });
    }
    double audioDelay() const override { return record_->audioDelay; }
    void setAudioDelay(double seconds) override {
        set("setAudioDelay " + text(seconds), [seconds](PlayerRecord& r) { r.audioDelay = seconds; });
    }
    double subtitleScale() const override { return record_->subtitleScale; }
    void setSubtitleScale(double scale) override {
        set("setSubtitleScale " + text(scale), [scale](PlayerRecord& r) { r.subtitleScale = scale; });
    }
    bool nightMode() const override { return record_->nightMode; }
    void setNightMode(bool on) override {
        set(std::string("setNightMode ") + (on ? "yes" : "no"), [on](PlayerRecord& r) { r.nightMode = on; });
    }
    // This setter bypasses set(), so settings observers do not hear it.
    void setHardwareDecoding(bool allowed) override {
        p_.calls.push_back(std::string("player.setHardwareDecoding ") + (allowed ? "yes" : "no"));
        record_->hardwareDecoding = allowed;
    }
    std::string hardwareDecoder() const override { return record_->hardwareDecoder; }
    std::unique_ptr<Observation> observeSettings(std::function<void()> changed) override {
        p_.calls.push_back("player.observeSettings");
        auto id = record_->nextId++;
        record_->settingsObservers[id] = std::move(changed);
        return std::make_unique<FakeObservation>(p_, "settingsObservation", record_, &PlayerRecord::settingsObservers,
                                                 id);
    }
    std::optional<std::size_t> selectedMediaOption(MediaCharacteristic c) const override {
        return c == MediaCharacteristic::Audible ? record_->selectedAudible : record_->selectedLegible;
    }
    bool mediaSelectionEnabled(MediaCharacteristic c) const override {
        return c == MediaCharacteristic::Audible ? record_->audibleEnabled : record_->legibleEnabled;
    }

private:
    // changeSettings applies the change first, so observers read the new value.
    void set(const std::string& call, const std::function<void(PlayerRecord&)>& change) {
        p_.calls.push_back("player." + call);
        p_.changeSettings(*record_, change);
    }

    FakePlatform& p_;
    std::shared_ptr<PlayerRecord> record_;
};

// Its state lives on the platform, so spinnerSpinning reflects whichever spinner was started or
// stopped last.
class FakeSpinner final : public Spinner {
public:
    explicit FakeSpinner(FakePlatform& p) : p_(p) {}
    void startAnimation() override {
        p_.calls.push_back("spinner.start");
        p_.spinnerSpinning = true;
    }
    void stopAnimation() override {
        p_.calls.push_back("spinner.stop");
        p_.spinnerSpinning = false;
    }

private:
    FakePlatform& p_;
};

class FakePlayerView final : public PlayerView {
public:
    FakePlayerView(FakePlatform& p, std::shared_ptr<PlayerViewRecord> record) : p_(p), record_(std::move(record)) {
        record_->view = this;
    }
    ~FakePlayerView() override { record_->view = nullptr; }
    void setPlayer(std::weak_ptr<Player> player) override {
        // An expired weak_ptr is logged as "nil".
        p_.calls.push_back(player.expired() ? "playerView.setPlayer nil" : "playerView.setPlayer");
        record_->player = std::move(player);
    }
    void setAllowsPictureInPicturePlayback(bool allowed) override {
        p_.calls.push_back(std::string("playerView.allowsPictureInPicture ") + (allowed ? "yes" : "no"));
        record_->pipAllowed = allowed;
    }
    // Stored without a call line.
    void setPictureInPictureDelegate(PictureInPictureDelegate delegate) override { record_->pip = std::move(delegate); }
    void addBackButton(const std::string& title, std::function<void()> action) override {
        p_.calls.push_back("playerView.addBackButton " + title);
        record_->backTitle = title;
        record_->back = std::move(action);
    }
    std::unique_ptr<Spinner> addSpinner() override {
        p_.calls.push_back("playerView.addSpinner");
        return std::make_unique<FakeSpinner>(p_);
    }
    void setHidden(bool hidden) override {
        p_.calls.push_back(std::string("playerView.hidden ") + (hidden ? "yes" : "no"));
        record_->hidden = hidden;
    }
    void removeFromSuperview() override {
        p_.calls.push_back("playerView.removeFromSuperview");
        record_->inTree = false;
    }
    void moveOver(View& content) override {
        std::string over = dynamic_cast<WebView*>(&content) ? "web" : "placeholder";
        // The record starts with the kind passed to createPlayerView, so moving over the same kind
        // again logs nothing.
        if (over == record_->over) return;
        p_.calls.push_back("playerView.moveOver " + over);
        record_->over = over;
    }
    void setEvents(PlayerViewEvents events) override { record_->events = std::move(events); }
    void showNextUp(const std::string& title, int secondsLeft) override {
        p_.calls.push_back("playerView.showNextUp " + title + " " + std::to_string(secondsLeft));
        record_->nextUpTitle = title;
        record_->nextUpSecondsLeft = secondsLeft;
    }
    void hideNextUp() override {
        p_.calls.push_back("playerView.hideNextUp");
        record_->nextUpTitle.reset();
        record_->nextUpSecondsLeft = 0;
    }
    void setSkipIntroVisible(bool visible) override {
        p_.calls.push_back(std::string("playerView.skipIntro ") + (visible ? "yes" : "no"));
        record_->skipIntroVisible = visible;
    }
    void setPreviewStrip(const PreviewStrip& strip, const std::optional<HttpCookie>& cookie) override {
        p_.calls.push_back("playerView.setPreviewStrip " + strip.url + (cookie ? " with cookie" : ""));
        // Stores the strip but keeps only the presence of the cookie, and only in the log.
        record_->previews = strip;
    }

private:
    FakePlatform& p_;
    std::shared_ptr<PlayerViewRecord> record_;
};

}  // namespace

void FakePlatform::setItemStatus(PlayerRecord& player, ItemStatus status) {
    // The status is set before notifying, so observers read the new value. Iterating a copy lets
    // an observer invalidate itself or register another; one registered during the round is not
    // called until the next change.
    player.status = status;
    auto observers = player.statusObservers;
    for (auto& [id, observer] : observers) observer();
}

void FakePlatform::setTimeControl(PlayerRecord& player, TimeControlStatus status) {
    player.timeControl = status;
    auto observers = player.rateObservers;
    for (auto& [id, observer] : observers) observer();
}

void FakePlatform::tick(PlayerRecord& player, double seconds) {
    auto observers = player.timeObservers;
    for (auto& [id, observer] : observers) observer(seconds);
}

void FakePlatform::completeSeek(PlayerRecord& player, std::optional<double> at) {
    // seekTarget is cleared in every case. An explicit at wins over the pending target, and with
    // neither there is no tick: after a seek to 12 s, completeSeek(p, 30) ticks at 30 and drops
    // the 12.
    std::optional<double> asked = std::exchange(player.seekTarget, std::nullopt);
    if (std::optional<double> to = at ? at : asked) tick(player, *to);
}

void FakePlatform::notify(PlayerRecord& player, ItemNotification notification) {
    // Only observers registered for this notification are called, in id order.
    auto observers = player.itemObservers;
    for (auto& [id, observer] : observers)
        if (observer.first == notification) observer.second();
}

void FakePlatform::changeSettings(PlayerRecord& player, const std::function<void(PlayerRecord&)>& change) {
    change(player);
    auto observers = player.settingsObservers;
    for (auto& [id, observer] : observers) observer();
}

void FakePlatform::answerPreferences(std::optional<PlayerPreferences> stored) {
    // The queue is emptied before answering, so a load requested from inside a callback waits for
    // the next answer.
    auto loads = std::exchange(preferenceLoads, {});
    for (auto& done : loads) done(stored);
}

void FakePlatform::completeMediaSelection(PlayerRecord& player) {
    auto completions = std::move(player.mediaSelectionCompletions);
    // A moved-from vector is only valid, not guaranteed empty, so clear makes it empty;
    // completions queued during the callbacks stay for the next call.
    player.mediaSelectionCompletions.clear();
    for (auto& completion : completions) completion();
}

bool FakePlatform::pressKey(bool escape) {
    auto monitors = keyMonitors_;
    for (auto& [id, monitor] : monitors)
        if (keyMonitors_.count(id) && monitor(KeyDown{escape})) return true;
    return false;
}

// Runs timers in due order, with ties broken by the order they were added, so posted work runs
// first in, first out. now is moved to each timer's due time before it runs, so work it schedules
// is timed from that moment and still runs in this call if due by the target: with A after 100 ms
// and B after 50 ms, advance(120) runs B at 50 and A at 100; a post made from A runs at 100 too.
void FakePlatform::advance(std::chrono::milliseconds by) {
    const auto target = now + by;
    for (;;) {
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == timers_.end() || next->due > target) break;
        now = next->due;
        auto work = std::move(next->work);
        // Erased before running, since work that adds timers could invalidate the iterator.
        timers_.erase(next);
        work();
    }
    now = target;
}

void FakePlatform::childWrites(std::size_t child, const std::string& bytes) {
    // at throws std::out_of_range for a child index that was never launched.
    children.at(child)->events.output(bytes);
    // Unless holdCookieStores is set, every pending cookie store completes as stored right after
    // the output is delivered.
    if (!holdCookieStores) completeCookieStores(true);
}

void FakePlatform::completeCookieStores(bool stored) {
    // Stores queued by the completions themselves wait for the next call.
    auto pending = std::exchange(pendingCookieStores, {});
    for (auto& done : pending) done(stored);
}

void FakePlatform::childExits(std::size_t child) {
    // running is cleared first, so the exit handler sees isRunning() as false.
    children.at(child)->running = false;
    children.at(child)->events.exited();
}

std::string FakePlatform::statusMessage() const {
    if (loads.empty() || !loads.back().starts_with("html:")) return "";
    // The 5 skips the "html:" prefix.
    std::string page = loads.back().substr(5);
    // The message is read from the offset equal to the template's size up to the first "</p>\n  "
    // after it; without that marker, or when the last load is not HTML, the result is "".
    std::size_t start = resources::statusPageTemplate.size();
    std::size_t end = page.find("</p>\n  ", start);
    return end == std::string::npos ? "" : page.substr(start, end - start);
}

bool FakePlatform::statusRetry() const {
    return !loads.empty() && loads.back().find(std::string(resources::retryButton)) != std::string::npos;
}

std::size_t FakePlatform::urlLoads() const {
    // Counts URL loads over the whole history, not just the latest.
    return std::count_if(loads.begin(), loads.end(), [](const std::string& l) { return l.starts_with("url:"); });
}

void FakePlatform::closeMainWindow() {
    windowVisible = false;
    // Calling this before createWindow has set the callback throws std::bad_function_call.
    windowClosed();
}

void FakePlatform::setMainMenu(const std::vector<Menu>& m, std::function<void(MenuAction)> chosen) {
    calls.push_back("setMainMenu");
    menus = m;
    menuChosen = std::move(chosen);
}

std::unique_ptr<WebView> FakePlatform::createWebView(const WebViewConfig& config, WebViewEvents events) {
    calls.push_back("createWebView");
    webConfig = config;
    // The events are kept so a test can fire them as the web view would.
    webEvents = std::move(events);
    return std::make_unique<FakeWebView>(*this);
}

std::unique_ptr<Window> FakePlatform::createWindow(int width, int height, std::function<void()> closed) {
    calls.push_back("createWindow " + std::to_string(width) + "x" + std::to_string(height));
    windowClosed = std::move(closed);
    return std::make_unique<FakeWindow>(*this);
}

void FakePlatform::activate() { calls.push_back("activate"); }

void FakePlatform::quit() {
    calls.push_back("quit");
    ++quitCalls;
}

std::optional<std::string> FakePlatform::resourcesDirectory() { return resources; }
std::string FakePlatform::userDataDirectory() { return dataHome; }
Environment FakePlatform::environment() { return env; }

// Logged even when it fails. Each byte depends on how many draws came before and on its position,
// so successive draws differ; every successful draw is kept in randomDraws.
std::optional<std::string> FakePlatform::randomBytes(std::size_t count) {
    calls.push_back("randomBytes " + std::to_string(count));
    if (randomFails) return std::nullopt;
    // Different on every draw, and not text.
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((randomDraws.size() * 131 + i * 37 + 0xa5) & 0xff);
    randomDraws.push_back(bytes);
    return bytes;
}

std::unique_ptr<ChildProcess> FakePlatform::launch(const ChildCommand& command, ChildEvents events) {
    calls.push_back("launch " + command.executable);
    // The launch is logged before the failure check, so a failed launch still appears in calls.
    if (launchFails) return nullptr;
    auto record = std::make_shared<ChildRecord>();
    record->command = command;
    record->events = std::move(events);
    // Children are indexed by launch order, which is the index childWrites and childExits take.
    children.push_back(record);
    return std::make_unique<FakeChild>(*this, record);
}

std::unique_ptr<Player> FakePlatform::createPlayer(const std::string& url, std::chrono::seconds buffer,
                                                   const std::string& subtitleUrl,
                                                   const std::optional<HttpCookie>& cookie) {
    calls.push_back("createPlayer " + url + " " + std::to_string(buffer.count()) + "s" +
                    (subtitleUrl.empty() ? "" : " subtitles " + subtitleUrl));
    // Fails while the engine is unloaded or after a failed engine load. The cookie is kept on the
    // record but is left out of the log.
    if (playerFails || !engineLoaded) return nullptr;
    auto record = std::make_shared<PlayerRecord>();
    record->url = url;
    record->subtitleUrl = subtitleUrl;
    record->cookie = cookie;
    players.push_back(record);
    return std::make_unique<FakePlayer>(*this, record);
}

void FakePlatform::loadPlayerEngine(std::function<void()> done) {
    calls.push_back("loadPlayerEngine");
    if (engineLoaded) {
        // Even when the engine is already loaded, done runs only on the next advance, never inside
        // this call.
        post(std::move(done));
    } else {
        engineLoads.push_back(std::move(done));
    }
}

// engineLoaded becomes true either way, so later createPlayer calls fail through playerFails
// instead. Queued completions run directly here, not posted.
void FakePlatform::finishPlayerEngineLoad(bool loaded) {
    engineLoaded = true;
    if (!loaded) playerFails = true;
    for (auto& done : std::exchange(engineLoads, {})) done();
}

std::unique_ptr<PlayerView> FakePlatform::createPlayerView(View& content) {
    // The log says "view" for non-web content, while the record stores "placeholder", the word
    // moveOver compares against.
    calls.push_back(std::string("createPlayerView over ") + (dynamic_cast<WebView*>(&content) ? "web" : "view"));
    auto record = std::make_shared<PlayerViewRecord>();
    record->over = dynamic_cast<WebView*>(&content) ? "web" : "placeholder";
    playerViews.push_back(record);
    return std::make_unique<FakePlayerView>(*this, record);
}

std::unique_ptr<Panel> FakePlatform::createPanel(const PanelConfig& config,
                                                 std::function<bool(Panel&)> shouldClose) {
    calls.push_back("createPanel");
    auto record = std::make_shared<PanelRecord>();
    record->config = config;
    // Kept so a test can ask the panel's owner whether it may close.
    record->shouldClose = std::move(shouldClose);
    panels.push_back(record);
    return std::make_unique<FakePanel>(*this, record);
}

std::unique_ptr<View> FakePlatform::createPlaceholder(const std::string& label, const std::string& buttonTitle,
                                                      std::function<void()> action) {
    calls.push_back("createPlaceholder");
    auto record = std::make_shared<PlaceholderRecord>();
    record->label = label;
    record->buttonTitle = buttonTitle;
    record->action = std::move(action);
    placeholders.push_back(record);
    return std::make_unique<FakePlaceholder>(record);
}

std::optional<Token> FakePlatform::addKeyDownMonitor(std::function<bool(const KeyDown&)> handler) {
    calls.push_back("addKeyDownMonitor");
    // Token ids come from the counter shared with beginActivity, so monitor and activity ids never
    // collide; a token is returned in every case.
    Token token{nextToken_++};
    keyMonitors_[token.id] = std::move(handler);
    return token;
}

void FakePlatform::removeKeyDownMonitor(Token token) {
    calls.push_back("removeKeyDownMonitor");
    keyMonitors_.erase(token.id);
}

Token FakePlatform::beginActivity(const ActivityOptions& options, const std::string& reason) {
    // " system+display" is appended only when both sleep kinds are disabled.
    calls.push_back("beginActivity " + reason + (options.idleSystemSleepDisabled && options.idleDisplaySleepDisabled ? " system+display" : ""));
    Token token{nextToken_++};
    heldActivities.insert(token.id);
    return token;
}

void FakePlatform::endActivity(Token token) {
    calls.push_back("endActivity");
    heldActivities.erase(token.id);
}

namespace {

class FakeNowPlaying final : public NowPlaying {
public:
    explicit FakeNowPlaying(std::shared_ptr<NowPlayingRecord> record) : record_(std::move(record)) {}
    // Marks the entry unpublished; update keeps both the latest info and the full history.
    ~FakeNowPlaying() override { record_->published = false; }
    void update(const NowPlayingInfo& info) override {
        record_->info = info;
        record_->updates.push_back(info);
    }
    void seeked(double position) override { record_->seeks.push_back(position); }

private:
    std::shared_ptr<NowPlayingRecord> record_;
};

}  // namespace

std::unique_ptr<NowPlaying> FakePlatform::publishNowPlaying(const NowPlayingInfo& info,
                                                            NowPlayingCommands commands) {
    calls.push_back("publishNowPlaying " + info.title);
    auto record = std::make_shared<NowPlayingRecord>();
    record->info = info;
    record->commands = std::move(commands);
    nowPlaying.push_back(record);
    return std::make_unique<FakeNowPlaying>(record);
}

void FakePlatform::loadPlayerPreferences(std::function<void(std::optional<PlayerPreferences>)> done) {
    calls.push_back("loadPlayerPreferences");
    // Waits for answerPreferences.
    preferenceLoads.push_back(std::move(done));
}

void FakePlatform::savePlayerPreferences(const PlayerPreferences& preferences) {
    // Only the volume and the muted flag appear in the log.
    calls.push_back("savePlayerPreferences " + text(preferences.volume) + (preferences.muted ? " muted" : ""));
    savedPreferences.push_back(preferences);
}

void FakePlatform::openUrl(const std::string& url) {
    calls.push_back("openUrl " + url);
    openedUrls.push_back(url);
}

void FakePlatform::post(std::function<void()> work) {
    calls.push_back("post");
    // Due now, but it still runs only on the next advance, after work already queued for the same
    // moment.
    timers_.push_back(Timer{now, timerOrder_++, std::move(work)});
}

void FakePlatform::after(std::chrono::milliseconds delay, std::function<void()> work) {
    calls.push_back("after " + std::to_string(delay.count()) + "ms");
    // Due delay after the current fake time, not after the time it eventually runs.
    timers_.push_back(Timer{now + delay, timerOrder_++, std::move(work)});
}

}  // namespace brindlemar::testing
