/*
 * Drives the shell's native video playback through a fake platform and checks two logs: the
 * platform calls it records and the event scripts sent to the page. Starting builds a player and a
 * view in a fixed order and says "ready". Observers, notifications and a timer then report time,
 * stalls, errors and chosen tracks, and closing or replacing a video tears the old player down.
 * PlayerTest adds a start helper and two log readers to the ready-shell fixture. Each test starts
 * a video, changes the fake's state (status, clock, keys), runs posted work where reports come on
 * later turns, and then asserts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "bridge/page_events.hpp"
#include "player/language_selection.hpp"
#include "support/shell_fixture.hpp"

namespace brindlemar::testing {
namespace {

// The origin of this URL is the one the cookie test expects the player's cookie to be bound to.
const std::string videoUrl = "http://127.0.0.1:47874/media/1";

// Adds playback helpers to ReadyShellTest, whose app and platform members every test here uses.
class PlayerTest : public ReadyShellTest {
protected:
    // Starts native playback of videoUrl with no resume position, title "Peli", original audio and
    // subtitles off. A second call replaces the video already playing, as TwoStartsInARow shows.
    void start(double position = 0, const std::string& title = "Peli", const std::string& audio = "original",
               const std::string& subtitles = "off") {
        app->startNative(*parseUrl(videoUrl), position, title, audio, subtitles);
    }
    // Recovers the type of each page event, in order, from the scripts the fake web view
    // evaluated. It takes the text between the {detail:{type:' prefix and the next single quote,
    // and skips scripts without the prefix. A script containing {detail:{type:'ready', yields
    // "ready".
    std::vector<std::string> events() const {
        std::vector<std::string> types;
        const std::string prefix = "{detail:{type:'";
        for (const auto& script : platform.scripts) {
            auto at = script.find(prefix);
            if (at == std::string::npos) continue;
            auto from = at + prefix.size();
            // If no closing quote follows, find gives npos and substr keeps the rest of the
            // script.
            types.push_back(script.substr(from, script.find('\'', from) - from));
        }
        return types;
    }
    // An exact string match against the fake's call log.
    bool called(const std::string& call) const {
        return std::find(platform.calls.begin(), platform.calls.end(), call) != platform.calls.end();
    }
};

// Starting at 1.5 s records each step in this order. The seek is written as a fraction equal to
// the position: 900/600 = 1.5.
TEST_F(PlayerTest, StartBuildsThePlaybackInOrderAndSaysReady) {
    start(1.5);
    const std::vector<std::string> expected = {
        "window.setTitle Brindlemar",  // the silent stop of whatever played before
        "createPlayer http://127.0.0.1:47874/media/1 30s",
        "createPlayerView over web",
        "playerView.setPlayer",
        "playerView.allowsPictureInPicture yes",
        "playerView.addBackButton \u2190 Volver",
        "playerView.addSpinner",
        "spinner.start",
        "window.setTitle Peli",
        "player.seek 900/600",
        "player.observeStatus",
        "player.loadMediaSelectionOptions",
        "player.setVolume 1",  // the remembered volume and mute, before the first sound
        "player.setMuted no",
        "player.play",
        "player.observeSettings",
        "player.observeTimeControlStatus",
        "post",  // the time-control status at registration, on a later turn
        "player.addPeriodicTimeObserver 1000ms",
        "player.addItemObserver playedToEnd",
        "player.addItemObserver failedToPlayToEnd",
        "player.addItemObserver stalled",
        "addKeyDownMonitor",
        "web.evaluateScript",
        "publishNowPlaying Peli",
        "after 10000ms",  // the start deadline, once "ready" is out
    };
    // Comparing the whole log catches any added, missing or reordered call.
    EXPECT_EQ(platform.calls, expected);
    EXPECT_EQ(events(), std::vector<std::string>{"ready"});
    // Three bytes for the arrow, one for the space and six for "Volver" make 10.
    EXPECT_EQ(platform.playerViews.back()->backTitle.size(), 10u);  // "← Volver" in UTF-8
}

// The cookie carries the app's service secret and is bound to the service's scheme, host and port.
// A start on another host with the same port gets no cookie, so the host counts and not only the
// port.
TEST_F(PlayerTest, ThePlayerCarriesTheServiceCookieOnlyToTheServiceOrigin) {
    start();
    ASSERT_TRUE(platform.lastPlayer().cookie);
    EXPECT_EQ(platform.lastPlayer().cookie->name, "brindlemar_token");
    EXPECT_EQ(platform.lastPlayer().cookie->value, app->serviceSecret);
    EXPECT_EQ(platform.lastPlayer().cookie->origin, "http://127.0.0.1:47874");
    // Keeps the comparisons above from passing with an empty secret on both sides.
    EXPECT_FALSE(app->serviceSecret.empty());

    app->startNative(*parseUrl("http://example.com:47874/media/1"), 0, "Otra", "original", "off");
    EXPECT_FALSE(platform.lastPlayer().cookie);
}

// Positions of 0, 0.5, exactly 1, NaN and negative values all skip the seek. Only a position above
// one second seeks, as the 1.5 s start in the first test shows.
TEST_F(PlayerTest, OnlyPositionsAboveOneSecondSeek) {
    for (double position : {0.0, 0.5, 1.0, std::nan(""), -5.0}) {
        // Cleared for each position so the check sees only that start's calls.
        platform.calls.clear();
        start(position);
        EXPECT_FALSE(std::any_of(platform.calls.begin(), platform.calls.end(),
                                 [](const std::string& c) { return c.starts_with("player.seek"); }))
            << position;
    }
}

// The delegate is wired by hand so its window can be made without content. The engine is still
// loaded and reported ready, so only the missing content view can be what stops the start.
TEST_F(PlayerTest, NoContentViewMeansNothingStarts) {
    // A platform window without content (never the case on GTK, but the rule holds).
    FakePlatform p;
    auto delegate = std::make_shared<AppDelegate>(p);
    delegate->window = p.createWindow(10, 10, {});
    delegate->web = p.createWebView({}, {});
    p.finishPlayerEngineLoad();
    delegate->playerEngineReady();
    delegate->startNative(*parseUrl(videoUrl), 0, "x", "original", "off");
    EXPECT_TRUE(p.players.empty());
    EXPECT_TRUE(p.scripts.empty());
}

// A second start replaces the first. The old view leaves the tree, the old player stops being
// alive and all four kinds of its observers are removed. The page hears "ready" twice and never
// "closed", and a key monitor count of 1 shows the first start's monitor does not linger.
TEST_F(PlayerTest, TwoStartsInARowLeaveOnePlayerViewAndNoClosed) {
    start();
    start();
    EXPECT_EQ(events(), (std::vector<std::string>{"ready", "ready"}));
    ASSERT_EQ(platform.playerViews.size(), 2u);
    EXPECT_FALSE(platform.playerViews[0]->inTree);
    EXPECT_TRUE(platform.playerViews[1]->inTree);
    EXPECT_FALSE(platform.players[0]->alive);
    EXPECT_TRUE(platform.players[0]->timeObservers.empty());
    EXPECT_TRUE(platform.players[0]->itemObservers.empty());
    EXPECT_TRUE(platform.players[0]->statusObservers.empty());
    EXPECT_TRUE(platform.players[0]->rateObservers.empty());
    EXPECT_EQ(platform.keyMonitors(), 1u);
}

// The first player gets a Failed status and an audible group before the second start. Once posted
// work runs, the test expects no error, no teardown and no language selection on the first player.
TEST_F(PlayerTest, StaleObserverWorkDoesNothing) {
    start();
    PlayerRecord& first = platform.lastPlayer();
    // Work queued for the first player that runs after the second has started.
    platform.setItemStatus(first, ItemStatus::Failed);
    first.mediaSelectionCompletions.clear();
    first.audible = std::vector<MediaOption>{{"en", {}}};
    start();
    platform.runPosted();
    EXPECT_EQ(events(), (std::vector<std::string>{"ready", "ready"}));  // no "error", no teardown
    EXPECT_TRUE(app->session);
    EXPECT_TRUE(first.selections.empty());
}

// ReadyToPlay keeps the session. A later Failed status sends "error", ends the session and
// restores the window title, with no "closed" event.
TEST_F(PlayerTest, AFailedItemSaysErrorAndTearsDownSilently) {
    start();
    platform.setItemStatus(platform.lastPlayer(), ItemStatus::ReadyToPlay);
    platform.runPosted();
    EXPECT_TRUE(app->session);
    platform.setItemStatus(platform.lastPlayer(), ItemStatus::Failed);
    platform.runPosted();
    EXPECT_EQ(events(), (std::vector<std::string>{"ready", "error"}));
    EXPECT_FALSE(app->session);
    EXPECT_EQ(platform.windowTitle, "Brindlemar");
}

// Every way playback fails tells the page the player's reason as a number.
TEST_F(PlayerTest, ErrorsCarryThePlayersReason) {
    // Each known reason maps to its own code. A value outside the enumeration falls back to
    // code:0, the same as Unknown.
    const std::pair<PlaybackError, const char*> reasons[] = {
        {PlaybackError::Unknown, "code:0"},   {PlaybackError::UnrecognisedFormat, "code:1"},
        {PlaybackError::NotFound, "code:2"},  {PlaybackError::Network, "code:3"},
        {PlaybackError::NoDecoder, "code:4"}, {PlaybackError::OutputFailed, "code:5"},
        {static_cast<PlaybackError>(77), "code:0"},  // a reason this shell does not know
    };
    // Each reason is tried twice, each on a fresh start: once as a Failed item status and once as
    // a failed-to-play-to-end notification.
    for (const auto& [reason, fields] : reasons) {
        SCOPED_TRACE(fields);
        // The item fails to open...
        start();
        platform.lastPlayer().error = reason;
        // Cleared after the start so "ready" is gone, which makes front() the error script.
        platform.scripts.clear();
        platform.setItemStatus(platform.lastPlayer(), ItemStatus::Failed);
        platform.runPosted();
        EXPECT_EQ(platform.scripts.front(), playerEventScript("error", fields));
        // ... or fails while it plays.
        start();
        platform.lastPlayer().error = reason;
        platform.scripts.clear();
        platform.notify(platform.lastPlayer(), ItemNotification::FailedToPlayToEnd);
        // The notification path must send exactly one script, the error, and nothing else.
        EXPECT_EQ(platform.scripts, std::vector<std::string>{playerEventScript("error", fields)});
    }
    // No player could be built at all.
    platform.playerFails = true;
    // When the fake cannot build a player, a start sends only an error with code 0 and leaves no
    // session.
    platform.scripts.clear();
    start();
    EXPECT_EQ(platform.scripts, std::vector<std::string>{playerEventScript("error", "code:0")});
    EXPECT_FALSE(app->session);
}

// A track picked in the view's menus or by key: the page hears the position of the
// track of each kind among the item's tracks of that kind, -1 for a kind that is off.
TEST_F(PlayerTest, ChosenTracksReachThePage) {
    // Each case sets the track index of each kind that the player reports and whether that kind is
    // enabled. A kind reads -1 when it has no index or is disabled, so subtitle index 2 with
    // subtitles disabled gives subtitles:-1.
    struct Case {
        std::optional<std::size_t> audio;
        bool audioOn;
        std::optional<std::size_t> subtitles;
        bool subtitlesOn;
        const char* fields;
    };
    const Case cases[] = {
        {1, true, 0, true, "audio:1,subtitles:0"},
        {0, true, std::nullopt, true, "audio:0,subtitles:-1"},
        {0, true, 2, false, "audio:0,subtitles:-1"},  // a track kept, but subtitles hidden
        {std::nullopt, true, 1, true, "audio:-1,subtitles:1"},
        {1, false, std::nullopt, false, "audio:-1,subtitles:-1"},
    };
    start();
    PlayerRecord& player = platform.lastPlayer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        player.selectedAudible = c.audio;
        player.audibleEnabled = c.audioOn;
        player.selectedLegible = c.subtitles;
        player.legibleEnabled = c.subtitlesOn;
        platform.scripts.clear();
        // Calls the view's tracksChosen handler as a menu or key choice would.
        platform.playerViews.back()->events.tracksChosen();
        EXPECT_EQ(platform.scripts, std::vector<std::string>{playerEventScript("tracks", c.fields)});
    }
    // The view of an earlier video reports nothing of the current one.
    PlayerViewEvents earlier = platform.playerViews.back()->events;
    start();
    platform.scripts.clear();
    earlier.tracksChosen();
    EXPECT_TRUE(platform.scripts.empty());
}

// The time-control status drives the spinner and the one held activity, and changes take effect
// only when posted work runs. Waiting spins and holds the activity, playing stops the spinner, and
// pausing releases the activity and clears awakeNative. None of this sends a page event.
TEST_F(PlayerTest, TimeControlDrivesTheSpinnerAndTheWakeLock) {
    start();
    PlayerRecord& player = platform.lastPlayer();
    player.timeControl = TimeControlStatus::WaitingToPlay;
    platform.runPosted();  // the report made at registration
    EXPECT_TRUE(app->awakeNative);
    EXPECT_TRUE(platform.spinnerSpinning);
    EXPECT_EQ(platform.heldActivities.size(), 1u);

    platform.setTimeControl(player, TimeControlStatus::Playing);
    EXPECT_TRUE(platform.spinnerSpinning);  // only on a later turn of the main loop
    platform.runPosted();
    EXPECT_FALSE(platform.spinnerSpinning);
    // The count stays at 1 from waiting to playing, so the same playback does not take a second
    // activity.
    EXPECT_EQ(platform.heldActivities.size(), 1u);

    platform.setTimeControl(player, TimeControlStatus::Paused);  // paused with the player's controls
    platform.runPosted();
    EXPECT_FALSE(app->awakeNative);
    EXPECT_TRUE(platform.heldActivities.empty());
    EXPECT_EQ(events(), std::vector<std::string>{"ready"});
}

// Each periodic tick sends a time event with one decimal place. A duration not yet known is
// reported as 0.0. Stall, failure to play to end and playing to end each send one event, and
// reaching the end keeps the session.
TEST_F(PlayerTest, ProgressEndFailureAndStallEvents) {
    start();
    PlayerRecord& player = platform.lastPlayer();
    platform.tick(player, 0.0);  // duration not known yet
    player.duration = 3600.0;
    platform.tick(player, 12.5);
    // An infinite duration is also reported as 0.0.
    player.duration = INFINITY;
    platform.tick(player, 13.0);
    platform.notify(player, ItemNotification::PlaybackStalled);
    platform.notify(player, ItemNotification::FailedToPlayToEnd);
    platform.notify(player, ItemNotification::PlayedToEnd);
    // Seven scripts in all: "ready" at index 0, three time events and three notification events.
    ASSERT_EQ(platform.scripts.size(), 7u);
    EXPECT_EQ(platform.scripts[1], playerEventScript("time", "position:0.0,duration:0.0"));
    EXPECT_EQ(platform.scripts[2], playerEventScript("time", "position:12.5,duration:3600.0"));
    EXPECT_EQ(platform.scripts[3], playerEventScript("time", "position:13.0,duration:0.0"));
    EXPECT_EQ(events(), (std::vector<std::string>{"ready", "time", "time", "time", "stalled", "error", "ended"}));
    EXPECT_TRUE(app->session);  // the end tears nothing down
}

// A seek while paused is heard at once, where it landed: the page's position and the
// desktop's move although no playback follows.
TEST_F(PlayerTest, ASeekWhilePausedIsHeardOnceAtItsNewPosition) {
    start();
    PlayerRecord& player = platform.lastPlayer();
    player.duration = 600.0;
    // The page's pause and the Paused status settle before the scripts are cleared, so only what
    // the seek produces is checked.
    post("brindlemarPlayer", BodyValue::Object{{"action", BodyValue("pause")}});
    platform.setTimeControl(player, TimeControlStatus::Paused);
    platform.runPosted();
    platform.scripts.clear();
    post("brindlemarPlayer", BodyValue::Object{{"action", BodyValue("seek")}, {"to", BodyValue(125.5)}});
    // Completing the seek gives exactly one time event at 125.5 of 600 and one desktop seek
    // record, and the now-playing position also reads 125.5.
    platform.completeSeek(player);
    EXPECT_EQ(platform.scripts, std::vector<std::string>{playerEventScript("time", "position:125.5,duration:600.0")});
    EXPECT_EQ(platform.nowPlaying.back()->seeks, std::vector<double>{125.5});
    EXPECT_EQ(platform.nowPlaying.back()->commands.position(), 125.5);
}

// A player still waiting to play 10 s after "ready" is reported as stalled, once; one
// that played, was paused, or was replaced meanwhile is not.
TEST_F(PlayerTest, StartDeadlineReportsAPlayerThatNeverStarts) {
    // Sets the status on whichever player is current, so after a restart it targets the new one.
    auto setStatus = [this](TimeControlStatus status) { platform.setTimeControl(platform.lastPlayer(), status); };
    struct Case {
        const char* name;
        std::function<void()> meanwhile;  // at 5 s
        std::vector<std::string> events;  // after 30 s
    };
    // Each expected list is the whole event log of its case after 30 s, because the scripts are
    // cleared when each case begins.
    const std::vector<Case> cases = {
        {"still waiting", [] {}, {"ready", "stalled"}},
        {"played, then waits again",
         [&] {
             setStatus(TimeControlStatus::Playing);
             platform.runPosted();
             setStatus(TimeControlStatus::WaitingToPlay);
         },
         {"ready"}},
        {"paused by the page", [&] { setStatus(TimeControlStatus::Paused); }, {"ready"}},
        {"closed", [&] { app->closeNative(); }, {"ready", "closed"}},
        // Only the new player's own deadline, 10 s after its "ready", counts.
        {"another video",
         [&] {
             start();
             setStatus(TimeControlStatus::WaitingToPlay);
         },
         {"ready", "ready", "stalled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.scripts.clear();
        // Times are taken from begin, because the cases share one fake clock that keeps running.
        const auto begin = platform.now;
        start();
        setStatus(TimeControlStatus::WaitingToPlay);
        // The case's own change happens at 5 s. At 9999 ms, one millisecond before the 10 s
        // deadline, no stall may have been reported yet.
        platform.advanceTo(begin + 5s);
        c.meanwhile();
        platform.advanceTo(begin + 9999ms);
        const auto early = events();
        EXPECT_EQ(std::count(early.begin(), early.end(), "stalled"), 0);
        // 30 s is well past every deadline. The single "stalled" in the expected lists shows it is
        // reported once; for another video its deadline falls at 15 s.
        platform.advanceTo(begin + 30s);
        EXPECT_EQ(events(), c.events);
    }
}

// Closing while the page holds awake (awakeWeb) first invalidates the three observations. It takes
// the page's activity before removing the time and item observers and the key monitor. Then it
// turns off picture in picture, pauses, detaches the player, stops the spinner, removes the view,
// restores the title and finally tells the page.
TEST_F(PlayerTest, TeardownOrderAndNotify) {
    start();
    app->awakeWeb = true;
    platform.calls.clear();
    platform.scripts.clear();
    app->closeNative();
    const std::vector<std::string> expected = {
        "statusObservation.invalidate",
        "rateObservation.invalidate",
        "settingsObservation.invalidate",
        "beginActivity Reproducción en curso system+display",  // the page's video still plays
        "player.removeTimeObserver",
        "player.removeItemObserver",
        "player.removeItemObserver",
        "player.removeItemObserver",
        "removeKeyDownMonitor",
        "playerView.allowsPictureInPicture no",
        "player.pause",
        "playerView.setPlayer nil",
        "spinner.stop",
        "playerView.removeFromSuperview",
        "window.setTitle Brindlemar",
        "web.evaluateScript",
    };
    EXPECT_EQ(platform.calls, expected);
    EXPECT_EQ(events(), std::vector<std::string>{"closed"});
    EXPECT_FALSE(platform.players.back()->alive);
    // One activity stays held, the page's own, because awakeWeb is set.
    EXPECT_EQ(platform.heldActivities.size(), 1u);

    platform.calls.clear();
    app->stopNative(true);  // a second time: only the title and the event
    // Teardown steps already done are not repeated, but the page still hears a second "closed".
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"window.setTitle Brindlemar", "web.evaluateScript"}));
    EXPECT_EQ(events(), (std::vector<std::string>{"closed", "closed"}));
}

// Releasing the delegate while playing frees the player and leaves the fake player not alive with
// no time or item observers. It also empties the view, removes the key monitor and releases every
// held activity.
TEST_F(PlayerTest, ADelegateThatGoesWhilePlayingHandsEverythingBack) {
    app->awakeWeb = true;
    app->updateAwake();
    start();
    platform.setTimeControl(platform.lastPlayer(), TimeControlStatus::Playing);
    platform.runPosted();
    platform.scripts.clear();
    // A weak reference, so the test can see whether the player outlives the delegate without
    // keeping it alive.
    std::weak_ptr<Player> player = app->session->player;
    app.reset();
    EXPECT_TRUE(player.expired());
    EXPECT_FALSE(platform.players.back()->alive);
    EXPECT_TRUE(platform.players.back()->timeObservers.empty());
    EXPECT_TRUE(platform.players.back()->itemObservers.empty());
    EXPECT_EQ(platform.playerViews.back()->view, nullptr);
    EXPECT_EQ(platform.keyMonitors(), 0u);
    EXPECT_TRUE(platform.heldActivities.empty());
    EXPECT_EQ(events(), std::vector<std::string>{});  // quitting tells the page nothing
}

// Escape is consumed only while native playback is on. Before the start and after the close it
// returns false so the key passes on, and other keys pass during playback. The first Escape closes
// playback and removes the key monitor.
TEST_F(PlayerTest, EscapeEndsPlaybackAndIsSwallowedOnlyWhilePlaying) {
    EXPECT_FALSE(platform.pressKey(true));
    start();
    EXPECT_FALSE(platform.pressKey(false));
    EXPECT_TRUE(platform.pressKey(true));
    EXPECT_EQ(events(), (std::vector<std::string>{"ready", "closed"}));
    EXPECT_FALSE(platform.pressKey(true));
    EXPECT_EQ(platform.keyMonitors(), 0u);
}

TEST_F(PlayerTest, BackButtonClosesWithNotice) {
    start();
    platform.playerViews.back()->back();
    EXPECT_EQ(events(), (std::vector<std::string>{"ready", "closed"}));
    EXPECT_FALSE(app->session);
}

TEST_F(PlayerTest, PictureInPictureHidesAndShowsThePlayerView) {
    start();
    PlayerViewRecord& view = *platform.playerViews.back();
    // The view asks not to be dismissed automatically when picture in picture starts.
    EXPECT_FALSE(view.pip.shouldAutomaticallyDismissAtStart(*view.view));
    platform.windowVisible = false;
    // Starting picture in picture hides the player view and makes the window visible. Stopping
    // shows the view again, and restoring the interface shows it and calls its completion once
    // with true.
    view.pip.didStart(*view.view);
    EXPECT_TRUE(view.hidden);
    EXPECT_TRUE(platform.windowVisible);
    platform.windowVisible = false;
    view.pip.didStop(*view.view);
    EXPECT_FALSE(view.hidden);
    EXPECT_FALSE(platform.windowVisible);  // stopping alone does not bring the window forward
    view.pip.didStart(*view.view);
    int completions = 0;
    bool restored = false;
    view.pip.restoreUserInterface(*view.view, [&](bool r) {
        ++completions;
        restored = r;
    });
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(restored);
    EXPECT_FALSE(view.hidden);
    EXPECT_EQ(events(), std::vector<std::string>{"ready"});  // nothing told to the page
    EXPECT_TRUE(platform.pressKey(true));                    // Escape still ends playback
}

// Tags are lower-cased, underscores become hyphens and outer hyphens are dropped. Some
// three-letter codes map to two-letter ones (SPA, GER, por), while und and unknown codes pass
// through. Non-ASCII letters are lower-cased too, as with ÉS.
TEST(LanguageTags, Canonical) {
    const std::pair<const char*, const char*> cases[] = {
        {"ES", "es"}, {"pt_BR", "pt-br"}, {"por-BR", "pt-br"}, {"SPA", "es"}, {"zh-Hant-TW", "zh-hant-tw"},
        {"--en--", "en"}, {"", ""}, {"-", ""}, {"GER", "de"}, {"und", "und"}, {"xyz", "xyz"},
        {"ÉS", "és"},
    };
    for (const auto& [input, output] : cases) EXPECT_EQ(canonicalLanguageTag(input), output) << input;
}

// Spanish names for the track menus. Regional and script tags take the name of their first part,
// and upper case still matches. Anything without a name, including the empty tag, a bare hyphen
// and ÉS, is returned exactly as given.
TEST(LanguageTags, SpanishNamesForTheTrackMenus) {
    const std::pair<const char*, const char*> cases[] = {
        {"es", "Español"}, {"spa", "Español"}, {"eng", "Inglés"}, {"fre", "Francés"}, {"ger", "Alemán"},
        {"pt-BR", "Portugués"}, {"ja", "Japonés"}, {"zh-Hant-TW", "Chino"}, {"eu", "Euskera"},
        {"ZH", "Chino"}, {"xyz", "xyz"}, {"", ""}, {"-", "-"}, {"ÉS", "ÉS"},
    };
    for (const auto& [input, output] : cases) EXPECT_EQ(languageDisplayName(input), output) << input;
}

// Each case starts fresh, replaces the item's audible group, selects, and compares the recorded
// selections. "audible N" picks option N, "audible none" turns the group off, and an empty list
// means nothing was chosen. An exact canonical match beats an earlier regional one. A bare
// language takes its first regional variant, but a regional choice does not fall back to the bare
// language. Only lower-case "off" turns the group off, "original" changes nothing, and "auto"
// picks the first option or turns an empty group off. An empty choice picks the first untagged
// option, and with no group nothing happens.
TEST_F(PlayerTest, LanguageSelection) {
    struct Case {
        const char* name;
        std::string choice;
        std::optional<std::vector<MediaOption>> options;
        std::vector<std::string> selections;
    };
    // Builds options that carry only a language tag and no locale; nullopt entries stay untagged.
    auto tags = [](std::initializer_list<std::optional<std::string>> list) {
        std::vector<MediaOption> options;
        for (const auto& tag : list) options.push_back(MediaOption{tag, std::nullopt});
        return options;
    };
    const std::vector<Case> cases = {
        {"spa among en, es", "spa", tags({"en", "es"}), {"audible 1"}},
        {"es among en, es", "es", tags({"en", "es"}), {"audible 1"}},
        {"es: es-ES before es-419", "es", tags({"es-ES", "es-419"}), {"audible 0"}},
        {"es: exact beats earlier es-419", "es", tags({"es-419", "es"}), {"audible 1"}},
        {"es-419 without exact match", "es-419", tags({"es-ES", "es"}), {}},
        {"pt_BR matches pt-BR", "pt_BR", tags({"en", "pt-BR"}), {"audible 1"}},
        {"en matches locale eng", "en", std::vector<MediaOption>{{std::nullopt, "eng"}}, {"audible 0"}},
        {"de: ger exact before de-CH", "de", tags({"de-CH", "ger"}), {"audible 1"}},
        {"off", "off", tags({"en"}), {"audible none"}},
        {"Off is a tag", "Off", tags({"en"}), {}},
        {"original", "original", tags({"en"}), {}},
        {"auto", "auto", tags({"en", "es"}), {"audible 0"}},
        {"auto on an empty group", "auto", tags({}), {"audible none"}},
        {"empty choice takes an untagged option", "", std::vector<MediaOption>{{"en", {}}, {std::nullopt, std::nullopt}}, {"audible 1"}},
        {"empty choice, all tagged", "", tags({"en"}), {}},
        {"no group", "es", std::nullopt, {}},
        {"no group, off", "off", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        PlayerRecord& player = platform.lastPlayer();
        player.audible = c.options;
        selectLanguage(c.choice, MediaCharacteristic::Audible, *player.item);
        EXPECT_EQ(player.selections, c.selections);
    }
}

}  // namespace
}  // namespace brindlemar::testing
