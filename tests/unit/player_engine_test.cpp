#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/page_events.hpp"
#include "bridge/url.hpp"
#include "support/shell_fixture.hpp"

namespace brindlemar::testing {
namespace {

const std::string libraryPage = "http://127.0.0.1:47874/";
const std::string firstVideo = "http://127.0.0.1:47874/media/1";
const std::string secondVideo = "http://127.0.0.1:47874/media/2";

BodyValue::Object play(const std::string& url) {
    return {{"action", BodyValue("play")}, {"url", BodyValue(url)}, {"title", BodyValue("Peli")}};
}

std::size_t count(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// The service is ready and its page is in the view; the player engine is not loaded.
class PlayerEngineTest : public ShellTest {
protected:
    void SetUp() override {
        launch();
        platform.childWrites(0, readinessLine);
    }
    void player(BodyValue::Object body) { post("brindlemarPlayer", std::move(body)); }
};

TEST_F(PlayerEngineTest, TheEngineLoadsOnceTheLibraryPageHasLoadedAndOnlyOnce) {
    pageLoaded("about:blank");  // the status page, while the service starts
    EXPECT_EQ(count(platform.calls, "loadPlayerEngine"), 0u);
    pageLoaded(libraryPage);
    EXPECT_EQ(count(platform.calls, "loadPlayerEngine"), 1u);
    platform.finishPlayerEngineLoad();
    pageLoaded(libraryPage + "otra.html");
    pageLoaded(libraryPage);
    EXPECT_EQ(count(platform.calls, "loadPlayerEngine"), 1u);
}

// Page messages that come while the engine loads: the latest play waits for it, and
// is carried out when the load ends; nothing of a player is built before.
TEST_F(PlayerEngineTest, OnlyTheLatestPlayWaitsForTheEngineAndAStopOrQuittingDropsIt) {
    enum class Step { PlayFirst, PlaySecond, RefusedPlay, Stop, Pause, Quit };
    struct Case {
        const char* name;
        bool pageLoadedFirst;
        std::vector<Step> steps;
        std::optional<std::string> plays;
    };
    const Case cases[] = {
        {"a play", true, {Step::PlayFirst}, firstVideo},
        {"before the page has loaded, the play asks for the engine itself", false, {Step::PlayFirst}, firstVideo},
        {"a newer play replaces it", true, {Step::PlayFirst, Step::PlaySecond}, secondVideo},
        {"a stop drops it", true, {Step::PlayFirst, Step::Stop}, std::nullopt},
        {"a play after the stop", true, {Step::PlayFirst, Step::Stop, Step::PlaySecond}, secondVideo},
        {"a play the bridge refuses changes nothing", true, {Step::PlayFirst, Step::RefusedPlay}, firstVideo},
        {"a pause has no playback to act on", true, {Step::PlayFirst, Step::Pause}, firstVideo},
        {"quitting drops it", true, {Step::PlayFirst, Step::Quit}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        auto app = std::make_shared<AppDelegate>(platform);
        app->applicationDidFinishLaunching();
        platform.childWrites(0, readinessLine);
        if (c.pageLoadedFirst) platform.webEvents.loadFinished(libraryPage);
        auto send = [&](BodyValue::Object body) {
            platform.webEvents.scriptMessage(PageMessage{"brindlemarPlayer", std::move(body), true, "127.0.0.1", 47874});
        };
        for (Step step : c.steps) {
            switch (step) {
            case Step::PlayFirst: send(play(firstVideo)); break;
            case Step::PlaySecond: send(play(secondVideo)); break;
            case Step::RefusedPlay: send(play("http://example.com:47874/media/3")); break;
            case Step::Stop: send({{"action", BodyValue("stop")}}); break;
            case Step::Pause: send({{"action", BodyValue("pause")}}); break;
            case Step::Quit: app->terminate(); break;
            }
        }
        EXPECT_EQ(count(platform.calls, "loadPlayerEngine"), 1u);
        EXPECT_TRUE(platform.players.empty());
        EXPECT_TRUE(platform.playerViews.empty());
        EXPECT_TRUE(platform.scripts.empty()) << "the page hears nothing while the play waits";

        platform.finishPlayerEngineLoad();
        if (c.plays) {
            ASSERT_EQ(platform.players.size(), 1u);
            EXPECT_EQ(platform.players[0]->url, *c.plays);
            EXPECT_TRUE(app->session);
        } else {
            EXPECT_TRUE(platform.players.empty());
            EXPECT_FALSE(app->session);
        }
        // Whatever was held has been carried out or dropped: it never comes back.
        platform.runPosted();
        EXPECT_EQ(platform.players.size(), c.plays ? 1u : 0u);
    }
}

// A play carried out after the load does what one made with the engine ready does,
// call for call, and the page hears the same.
TEST_F(PlayerEngineTest, AHeldPlayIsCarriedOutAsAnyOther) {
    pageLoaded(libraryPage);
    platform.scripts.clear();
    player(play(firstVideo));
    platform.calls.clear();
    platform.finishPlayerEngineLoad();
    platform.runPosted();

    FakePlatform readyPlatform;
    auto ready = std::make_shared<AppDelegate>(readyPlatform);
    ready->applicationDidFinishLaunching();
    readyPlatform.childWrites(0, readinessLine);
    libraryPageLoaded(readyPlatform);
    readyPlatform.calls.clear();
    readyPlatform.scripts.clear();
    readyPlatform.webEvents.scriptMessage(PageMessage{"brindlemarPlayer", play(firstVideo), true, "127.0.0.1", 47874});
    readyPlatform.runPosted();

    EXPECT_EQ(platform.calls, readyPlatform.calls);
    EXPECT_EQ(platform.scripts, readyPlatform.scripts);
    ASSERT_EQ(platform.players.size(), 1u);
    ASSERT_TRUE(platform.players[0]->cookie);
    EXPECT_EQ(platform.players[0]->cookie->value, serviceCookie(app->serviceSecret).value);
}

// An engine that could not be loaded builds no player: the held play, and every later
// one, fails as a play with no player at all does.
TEST_F(PlayerEngineTest, AFailedLoadFailsThePlayAndEveryLaterOne) {
    pageLoaded(libraryPage);
    player(play(firstVideo));
    platform.finishPlayerEngineLoad(false);
    EXPECT_EQ(platform.scripts, std::vector<std::string>{playerEventScript("error", "code:0")});
    EXPECT_FALSE(app->session);
    EXPECT_TRUE(platform.playerViews.empty());

    platform.scripts.clear();
    player(play(secondVideo));
    EXPECT_EQ(platform.scripts, std::vector<std::string>{playerEventScript("error", "code:0")});
    EXPECT_EQ(count(platform.calls, "loadPlayerEngine"), 1u);
}

}  // namespace
}  // namespace brindlemar::testing
