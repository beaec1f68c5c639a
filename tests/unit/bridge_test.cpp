#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "bridge/page_events.hpp"
#include "bridge/url.hpp"
#include "support/shell_fixture.hpp"

namespace brindlemar::testing {
namespace {

const std::string videoUrl = "http://127.0.0.1:47874/v/1.mp4";

class BridgeTest : public ReadyShellTest {
protected:
    BodyValue::Object play(BodyValue::Object extra = {}) {
        extra.insert_or_assign("action", BodyValue("play"));
        if (!extra.count("url")) extra["url"] = videoUrl;
        return extra;
    }
    bool started() const { return !platform.players.empty(); }
};

TEST(Url, ServiceOriginTest) {
    struct Case {
        const char* url;
        bool parses;
        bool onServiceOrigin;
    };
    const Case cases[] = {
        {"http://127.0.0.1:47874", true, true},
        {"http://127.0.0.1:47874/v/1.mp4?t=2#x", true, true},
        {"http://user:pw@127.0.0.1:47874/v", true, true},  // userinfo does not change the host
        {"http://127.0.0.1:047874/", true, true},          // the port's value is what counts
        {"HTTP://127.0.0.1:47874/", true, false},          // the scheme is compared as written
        {"https://127.0.0.1:47874/", true, false},
        {"http://127.0.0.1/v/1.mp4", true, false},         // port not written
        {"http://127.0.0.1:/v", true, false},               // empty port
        {"http://127.0.0.1:80/", true, false},
        {"http://localhost:47874/", true, false},
        {"http://127.1:47874/", true, false},
        {"http://127.0.0.1.:47874/", true, false},          // trailing dot
        {"http://127.0.0.%31:47874/", true, false},         // the host is taken as written, escapes too
        {"http://[::1]:47874/", true, false},
        {"http://127.0.0.1:47874@evil.example/", true, false},
        {"//127.0.0.1:47874/v", true, false},               // no scheme
        {"/v/1.mp4", true, false},
        {"about:blank", true, false},
        {"http://127.0.0.1:478740/", false, false},         // port out of range
        {"http://127.0.0.1:4787a/", false, false},
        {"http://127.0.0.1:47874/a b", false, false},       // space
        {"http://127.0.0.1:47874/%zz", false, false},
        {"http://[::1/", false, false},
        {"1http://127.0.0.1:47874/", false, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<Url> url = parseUrl(c.url);
        EXPECT_EQ(url.has_value(), c.parses);
        EXPECT_EQ(url && isServiceOrigin(*url), c.onServiceOrigin);
        // The player's rule for where the cookie goes is the same one.
        EXPECT_EQ(isOnOrigin(c.url, serviceOrigin), c.onServiceOrigin);
    }
    std::optional<Url> v6 = parseUrl("http://[::1]:47874/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(parseUrl("http://127.0.0.1/")->port, std::nullopt);
}

TEST_F(BridgeTest, PlayTakesItsKeysWithTheirDefaults) {
    struct Case {
        const char* name;
        BodyValue::Object extra;
        std::string seek;  // expected seek call, "" for none
        std::string title, audio, subtitles;
    };
    const std::vector<Case> cases = {
        {"only a url", {}, "", "Brindlemar", "original", "off"},
        {"all keys", {{"position", 12.5}, {"title", "Peli"}, {"audio", "es"}, {"subtitles", "en"}},
         "player.seek 7500/600", "Peli", "es", "en"},
        {"position as a string of digits", {{"position", "12"}}, "", "Brindlemar", "original", "off"},
        {"empty strings are strings", {{"title", ""}, {"audio", ""}, {"subtitles", ""}}, "", "", "", ""},
        {"keys of another type", {{"title", 3.0}, {"audio", BodyValue()}, {"subtitles", BodyValue::Object{}}},
         "", "Brindlemar", "original", "off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.calls.clear();
        post("brindlemarPlayer", play(c.extra));
        ASSERT_TRUE(started());
        EXPECT_EQ(platform.lastPlayer().url, videoUrl);
        EXPECT_EQ(platform.windowTitle, c.title);
        bool seeked = std::find(platform.calls.begin(), platform.calls.end(), c.seek) != platform.calls.end();
        EXPECT_EQ(seeked, !c.seek.empty());
        // The choices reach the language selection once the streams are known.
        PlayerRecord& player = platform.lastPlayer();
        player.audible = std::vector<MediaOption>{{"es", {}}, {"en", {}}};
        player.legible = std::vector<MediaOption>{{"es", {}}, {"en", {}}};
        platform.completeMediaSelection(player);
        platform.runPosted();
        std::vector<std::string> expected;
        if (c.audio == "es") expected.push_back("audible 0");
        if (c.subtitles == "off") expected.push_back("legible none");
        if (c.subtitles == "en") expected.push_back("legible 1");
        EXPECT_EQ(player.selections, expected);
    }
}

// "next" counts only as a string and "hwdec" only as a boolean; of any other type each
// is as if missing, and neither ever drops the play.
TEST_F(BridgeTest, PlayTakesNextAsAStringAndHardwareDecodingAsABoolean) {
    struct Case {
        const char* name;
        BodyValue::Object extra;
        std::optional<std::string> next;
        std::string hwdec;  // the call made before play(), "" for none
    };
    const std::vector<Case> cases = {
        {"neither", {}, std::nullopt, ""},
        {"both", {{"next", "Episodio 2"}, {"hwdec", true}}, "Episodio 2", "player.setHardwareDecoding yes"},
        {"hardware decoding off", {{"hwdec", false}}, std::nullopt, "player.setHardwareDecoding no"},
        {"an empty title still names a next", {{"next", ""}}, "", ""},
        {"next a number", {{"next", 2.0}}, std::nullopt, ""},
        {"next a boolean", {{"next", true}}, std::nullopt, ""},
        {"next an object", {{"next", BodyValue::Object{{"title", "Episodio 2"}}}}, std::nullopt, ""},
        {"next null", {{"next", BodyValue()}}, std::nullopt, ""},
        {"hwdec the string true", {{"hwdec", "true"}}, std::nullopt, ""},
        {"hwdec the number 1", {{"hwdec", 1.0}}, std::nullopt, ""},
        {"hwdec the number 0", {{"hwdec", 0.0}}, std::nullopt, ""},
        {"hwdec null", {{"hwdec", BodyValue()}}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.calls.clear();
        post("brindlemarPlayer", play(c.extra));
        ASSERT_TRUE(started());
        EXPECT_EQ(app->session->nextTitle, c.next);
        EXPECT_EQ(platform.nowPlaying.back()->info.canGoNext, c.next.has_value());
        EXPECT_EQ(platform.lastPlayer().hardwareDecoding.has_value(), !c.hwdec.empty());
        if (c.hwdec.empty()) continue;
        auto hwdec = std::find(platform.calls.begin(), platform.calls.end(), c.hwdec);
        auto play = std::find(platform.calls.begin(), platform.calls.end(), "player.play");
        EXPECT_LT(hwdec, play);  // the player decides how to decode before it starts
    }
}

TEST_F(BridgeTest, MessagesThatFailAChangeNothing) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"from a subframe of the service origin",
         [&] { post("brindlemarPlayer", play(), "127.0.0.1", 47874, false); }},
        {"from another port", [&] { post("brindlemarPlayer", play(), "127.0.0.1", 47875); }},
        {"from another host", [&] { post("brindlemarPlayer", play(), "localhost", 47874); }},
        {"from the status page", [&] { post("brindlemarPlayer", play(), "", 0); }},
        {"body a string", [&] { post("brindlemarPlayer", "play"); }},
        {"body a number", [&] { post("brindlemarPlayer", 1.0); }},
        {"body empty", [&] { post("brindlemarPlayer", BodyValue::Object{}); }},
        {"no action", [&] { post("brindlemarPlayer", BodyValue::Object{{"url", videoUrl}}); }},
        {"action not a string", [&] { post("brindlemarPlayer", BodyValue::Object{{"action", 1.0}}); }},
        {"action in another case", [&] { post("brindlemarPlayer", BodyValue::Object{{"action", "Play"}, {"url", videoUrl}}); }},
        {"unknown action", [&] { post("brindlemarPlayer", BodyValue::Object{{"action", "rewind"}}); }},
        {"play without url", [&] { post("brindlemarPlayer", BodyValue::Object{{"action", "play"}}); }},
        {"play url not a string", [&] { post("brindlemarPlayer", play({{"url", 5.0}})); }},
        {"play url without port", [&] { post("brindlemarPlayer", play({{"url", "http://127.0.0.1/v/1.mp4"}})); }},
        {"play url https", [&] { post("brindlemarPlayer", play({{"url", "https://127.0.0.1:47874/v/1.mp4"}})); }},
        {"play url unparsable", [&] { post("brindlemarPlayer", play({{"url", "http://127.0.0.1:47874/a b"}})); }},
        {"seek without player", [&] { post("brindlemarPlayer", BodyValue::Object{{"action", "seek"}, {"to", 90.0}}); }},
        {"pause without player", [&] { post("brindlemarPlayer", BodyValue::Object{{"action", "pause"}}); }},
        {"resume without player", [&] { post("brindlemarPlayer", BodyValue::Object{{"action", "resume"}}); }},
        {"pip body an object", [&] { post("brindlemarPip", BodyValue::Object{{"action", "enter"}}); }},
        {"pip other string", [&] { post("brindlemarPip", "Enter"); }},
        {"pip a boolean", [&] { post("brindlemarPip", true); }},
        {"body a boolean", [&] { post("brindlemarPlayer", true); }},
        {"unknown handler", [&] { post("brindlemarOther", play()); }},
        {"retry after readiness", [&] { post("brindlemarRetry", "go", "", 0); }},
        {"retry from the library page", [&] { post("brindlemarRetry", "go"); }},
    };
    for (const auto& [name, send] : cases) {
        SCOPED_TRACE(name);
        platform.calls.clear();
        send();
        platform.runPosted();
        EXPECT_EQ(platform.calls, std::vector<std::string>{});
        EXPECT_FALSE(started());
        EXPECT_EQ(app->attempts, 0);
    }
}

TEST_F(BridgeTest, SubtitleFileOnTheServiceOriginIsPlayedAndShown) {
    const std::string subtitles = "http://127.0.0.1:47874/subtitles/1/0";
    struct Case {
        const char* name;
        std::optional<MediaOption> externalOption;  // the file's track, when it opened
        std::vector<std::string> selections;
    };
    const std::vector<Case> cases = {
        // Chosen over the page's subtitle choice ("en" here) once the streams are known.
        {"the file opened", MediaOption{{}, {}, true}, {"legible 2"}},
        {"the file could not be opened", std::nullopt, {"legible 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        post("brindlemarPlayer", play({{"subtitleUrl", subtitles}, {"subtitles", "en"}}));
        ASSERT_TRUE(started());
        PlayerRecord& player = platform.lastPlayer();
        EXPECT_EQ(player.subtitleUrl, subtitles);
        player.legible = std::vector<MediaOption>{{"es", {}}, {"en", {}}};
        if (c.externalOption) player.legible->push_back(*c.externalOption);
        platform.completeMediaSelection(player);
        platform.runPosted();
        EXPECT_EQ(player.selections, c.selections);
    }
    // Without the key nothing changes.
    post("brindlemarPlayer", play());
    EXPECT_EQ(platform.lastPlayer().subtitleUrl, "");
}

TEST_F(BridgeTest, SubtitleFileOffTheServiceOriginDropsThePlay) {
    const std::vector<std::pair<const char*, BodyValue>> cases = {
        {"another port", "http://127.0.0.1:47875/subtitles/1/0"},
        {"no port", "http://127.0.0.1/subtitles/1/0"},
        {"https", "https://127.0.0.1:47874/subtitles/1/0"},
        {"another host", "http://localhost:47874/subtitles/1/0"},
        {"another site", "http://example.com:47874/x.srt"},
        {"a file", "file:///home/ana/x.srt"},
        {"relative", "/subtitles/1/0"},
        {"unparsable", "http://127.0.0.1:47874/a b.srt"},
        {"empty", ""},
        {"not a string", 3.0},
        {"an object", BodyValue::Object{}},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        platform.calls.clear();
        post("brindlemarPlayer", play({{"subtitleUrl", value}}));
        platform.runPosted();
        EXPECT_EQ(platform.calls, std::vector<std::string>{});
        EXPECT_FALSE(started());
    }
}

TEST_F(BridgeTest, SeekBarPicturesAreTakenOnlyWhenUsable) {
    const std::string strip = "http://127.0.0.1:47874/previews/7?v=a1";
    auto layout = [&](BodyValue::Object changes) {
        BodyValue::Object object{{"url", strip},   {"interval", 10.0}, {"width", 160.0},
                                 {"height", 90.0}, {"columns", 10.0},  {"count", 123.0}};
        for (auto& [key, value] : changes) {
            if (value.string() && *value.string() == "<missing>") object.erase(key);
            else object.insert_or_assign(key, value);
        }
        return BodyValue(object);
    };
    const std::vector<std::pair<const char*, BodyValue>> refused = {
        {"not an object", BodyValue(strip)},
        {"off the origin", layout({{"url", "http://127.0.0.1:47875/previews/7"}})},
        {"relative", layout({{"url", "/previews/7"}})},
        {"no url", layout({{"url", "<missing>"}})},
        {"no interval", layout({{"interval", "<missing>"}})},
        {"interval 0", layout({{"interval", 0.0}})},
        {"interval not finite", layout({{"interval", std::numeric_limits<double>::infinity()}})},
        {"width as a string", layout({{"width", "160"}})},
        {"fractional height", layout({{"height", 90.5}})},
        {"no columns", layout({{"columns", 0.0}})},
        {"negative count", layout({{"count", -1.0}})},
        {"huge picture", layout({{"width", 4096.0}})},
        {"huge count", layout({{"count", 1e9}})},
    };
    for (const auto& [name, value] : refused) {
        SCOPED_TRACE(name);
        post("brindlemarPlayer", play({{"previews", value}}));
        ASSERT_TRUE(started()) << "the video plays all the same";
        EXPECT_FALSE(platform.playerViews.back()->previews);
    }
    post("brindlemarPlayer", play({{"previews", layout({{"interval", 2.5}})}}));
    ASSERT_TRUE(platform.playerViews.back()->previews);
    EXPECT_EQ(*platform.playerViews.back()->previews, (PreviewStrip{strip, 2.5, 160, 90, 10, 123}));
    EXPECT_NE(std::find(platform.calls.begin(), platform.calls.end(),
                        "playerView.setPreviewStrip " + strip + " with cookie"),
              platform.calls.end());
}

TEST_F(BridgeTest, StopPauseResumeAndSeekReachThePlayer) {
    post("brindlemarPlayer", BodyValue::Object{{"action", "stop"}});
    // Stop is called even when nothing plays: the title is reset, nothing is sent.
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"window.setTitle Brindlemar"}));
    EXPECT_TRUE(platform.scripts.empty());

    post("brindlemarPlayer", play());
    platform.calls.clear();
    post("brindlemarPlayer", BodyValue::Object{{"action", "pause"}});
    post("brindlemarPlayer", BodyValue::Object{{"action", "resume"}});
    post("brindlemarPlayer", BodyValue::Object{{"action", "seek"}, {"to", 90.0}});
    post("brindlemarPlayer", BodyValue::Object{{"action", "seek"}, {"to", "90"}});
    post("brindlemarPlayer", BodyValue::Object{{"action", "seek"}});
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"player.pause", "player.play", "player.seek 54000/600"}));

    platform.scripts.clear();
    post("brindlemarPlayer", BodyValue::Object{{"action", "stop"}});
    EXPECT_FALSE(app->session);
    EXPECT_EQ(platform.scripts, std::vector<std::string>{});  // the page asked: no "closed"
}

TEST_F(BridgeTest, AwakeAndIdleHoldOneActivity) {
    post("brindlemarPlayer", BodyValue::Object{{"action", "awake"}});
    post("brindlemarPlayer", BodyValue::Object{{"action", "awake"}});
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"beginActivity Reproducción en curso system+display"}));
    EXPECT_EQ(platform.heldActivities.size(), 1u);
    post("brindlemarPlayer", BodyValue::Object{{"action", "idle"}});
    post("brindlemarPlayer", BodyValue::Object{{"action", "idle"}});
    EXPECT_TRUE(platform.heldActivities.empty());
    EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "endActivity"), 1);
    // The same from a subframe does nothing.
    post("brindlemarPlayer", BodyValue::Object{{"action", "awake"}}, "127.0.0.1", 47874, false);
    EXPECT_TRUE(platform.heldActivities.empty());
}

TEST_F(BridgeTest, WakeLockFollowsBothSources) {
    auto message = [&](const char* action) { post("brindlemarPlayer", BodyValue::Object{{"action", action}}); };
    post("brindlemarPlayer", play());
    platform.setTimeControl(platform.lastPlayer(), TimeControlStatus::Playing);
    platform.runPosted();
    EXPECT_TRUE(app->awakeNative);
    EXPECT_EQ(platform.heldActivities.size(), 1u);

    message("awake");
    message("idle");  // native playback still holds it
    EXPECT_EQ(platform.heldActivities.size(), 1u);
    message("awake");
    post("brindlemarPlayer", BodyValue::Object{{"action", "stop"}});  // the page still plays
    EXPECT_EQ(platform.heldActivities.size(), 1u);

    // The status page replaces the document that said "awake".
    app->show("x");
    EXPECT_TRUE(platform.heldActivities.empty());
    EXPECT_FALSE(app->awake);

    message("awake");
    app->webProcessTerminated();  // the page is gone and will never say "idle"
    EXPECT_TRUE(platform.heldActivities.empty());
    EXPECT_FALSE(app->awakeWeb);
}

TEST_F(BridgeTest, NavigationRules) {
    struct Case {
        const char* url;  // nullptr: the request has no URL
        bool linkActivated;
        bool allowed;
        bool toBrowser;
    };
    const Case cases[] = {
        {nullptr, true, false, false},
        {"about:blank", false, true, false},
        {"http://127.0.0.1:47874", false, true, false},
        {"http://127.0.0.1:47874/otra", true, true, false},
        {"https://example.com/", true, false, true},
        {"http://example.com/", true, false, true},
        {"http://127.0.0.1:8080/", true, false, true},
        {"http://127.0.0.1/", true, false, true},
        {"https://example.com/", false, false, false},  // script or form: nothing opens
        {"mailto:ana@example.com", true, false, false},
        {"about:blank#x", false, false, false},
        {"about:blank?x", false, false, false},
        {"about:srcdoc", false, false, false},
        {"data:text/html,hola", false, false, false},
        {"blob:http://127.0.0.1:47874/1f0e", false, false, false},
        {"ftp://example.com/", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(none)");
        platform.openedUrls.clear();
        NavigationAction action;
        if (c.url) action.url = c.url;
        action.linkActivated = c.linkActivated;
        EXPECT_EQ(platform.webEvents.decidePolicy(action), c.allowed);
        EXPECT_EQ(platform.openedUrls, c.toBrowser ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    }
}

TEST_F(BridgeTest, NewWindowsGoToTheBrowserForWebAddressesOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/", true},
        {"http://127.0.0.1:47874/v", true},  // the service origin too
        {"about:blank", false},
        {"mailto:ana@example.com", false},
    };
    for (const auto& [url, toBrowser] : cases) {
        SCOPED_TRACE(url);
        platform.openedUrls.clear();
        platform.webEvents.createWebView(NavigationAction{std::string(url), false});
        EXPECT_EQ(platform.openedUrls, toBrowser ? std::vector<std::string>{url} : std::vector<std::string>{});
    }
    platform.openedUrls.clear();
    platform.webEvents.createWebView(NavigationAction{});  // a request without a URL
    EXPECT_EQ(platform.openedUrls, std::vector<std::string>{});
}

TEST(PageEvents, ScriptsByteForByte) {
    EXPECT_EQ(playerEventScript("ready", ""),
              "window.dispatchEvent(new CustomEvent('brindlemar-native-player',{detail:{type:'ready'}}))");
    EXPECT_EQ(playerEventScript("time", "position:12.5,duration:3600.0"),
              "window.dispatchEvent(new CustomEvent('brindlemar-native-player',"
              "{detail:{type:'time',position:12.5,duration:3600.0}}))");
    EXPECT_EQ(playerEventScript("ended", ""),
              "window.dispatchEvent(new CustomEvent('brindlemar-native-player',{detail:{type:'ended'}}))");
    EXPECT_EQ(pipStateScript(true),
              "window.BrindlemarNativePip = true; document.documentElement.classList.toggle('native-pip', true);"
              " window.dispatchEvent(new Event('brindlemar-pip-change'));");
    EXPECT_EQ(pipStateScript(false),
              "window.BrindlemarNativePip = false; document.documentElement.classList.toggle('native-pip', false);"
              " window.dispatchEvent(new Event('brindlemar-pip-change'));");
}

TEST(PageEvents, NumberFormat) {
    const std::pair<double, const char*> cases[] = {
        {0.0001, "0.0001"}, {0.5, "0.5"}, {12.0, "12.0"}, {3600.25, "3600.25"}, {12.5, "12.5"},
        {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {-2.0, "-2.0"}, {1e15, "1000000000000000.0"},
        {9007199254740991.0, "9007199254740991.0"}, {9007199254740992.0, "9.007199254740992e+15"},
        {1e-05, "1e-05"}, {2.5e-07, "2.5e-07"}, {-3e-10, "-3e-10"}, {1e-100, "1e-100"},
        {0.0, "0.0"}, {-0.0, "-0.0"}, {0.00009999, "9.999e-05"},
        // Script literals, so that an event carrying them still reaches the page.
        {NAN, "NaN"}, {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"},
        {1e308, "1e+308"}, {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"}, {2.2250738585072014e-308, "2.2250738585072014e-308"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatNumber(value), text) << text;
}

// The page can send any number as a seek target or a resume position, and a player
// can report any number as a time; each has one defined outcome.
TEST_F(BridgeTest, SeekResumeAndTimeTakeAnyNumber) {
    const std::string end = "player.seek 600000000000/600";  // past the end of any media
    const std::string start = "player.seek 0/600";
    struct Case {
        const char* name;
        double value;
        std::string seek;    // recorded for {action:'seek', to: value}
        std::string resume;  // recorded for {action:'play', position: value}; "" for no seek
        const char* duration;  // the "time" event's duration when the item reports value
    };
    const Case cases[] = {
        {"ninety seconds", 90.0, "player.seek 54000/600", "player.seek 54000/600", "90.0"},
        {"NaN", NAN, "player.seek NaN", "", "0.0"},
        {"Infinity", INFINITY, end, end, "0.0"},
        {"-Infinity", -INFINITY, start, "", "0.0"},
        {"negative zero", -0.0, start, "", "-0.0"},
        {"negative", -5.0, start, "", "-5.0"},
        {"subnormal", std::numeric_limits<double>::denorm_min(), start, "", "5e-324"},
        {"1e308", 1e308, end, end, "1e+308"},
        {"the largest double", std::numeric_limits<double>::max(), end, end, "1.7976931348623157e+308"},
        {"beyond the range of 64-bit ticks", 5.38832e+301, end, end, "5.38832e+301"},
        {"a 1/1200 s step rounds to the nearest tick", 1.00125, "player.seek 601/600", "player.seek 601/600", "1.00125"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.calls.clear();
        post("brindlemarPlayer", play({{"position", c.value}}));
        std::vector<std::string> seeks;
        std::copy_if(platform.calls.begin(), platform.calls.end(), std::back_inserter(seeks),
                     [](const std::string& call) { return call.starts_with("player.seek"); });
        EXPECT_EQ(seeks, c.resume.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.resume});

        platform.calls.clear();
        post("brindlemarPlayer", BodyValue::Object{{"action", "seek"}, {"to", c.value}});
        EXPECT_EQ(platform.calls, std::vector<std::string>{c.seek});

        platform.lastPlayer().duration = c.value;
        platform.tick(platform.lastPlayer(), c.value);
        EXPECT_EQ(platform.scripts.back(),
                  playerEventScript("time", "position:" + formatNumber(c.value) + ",duration:" + c.duration));
        EXPECT_TRUE(app->session);
    }
}

TEST_F(BridgeTest, EventsAreEvaluatedOneScriptEach) {
    app->nativeEvent("ended", "");
    app->nativeEvent("stalled", "");
    app->setPipState(true);
    ASSERT_EQ(platform.scripts.size(), 3u);
    EXPECT_EQ(platform.scripts[0], playerEventScript("ended", ""));
    EXPECT_EQ(platform.scripts[1], playerEventScript("stalled", ""));
    EXPECT_EQ(platform.scripts[2], pipStateScript(true));
}

TEST(WakeScript, TextAsInjected) {
    // Written out here byte for byte, as the page receives it.
    const std::string expected = R"((function(){
  var puente=window.webkit.messageHandlers.brindlemarPlayer,sonando=[];
  function avisa(){try{puente.postMessage({action:sonando.length?'awake':'idle'});}catch(e){}}
  function marca(e){var v=e.target;if(!v||v.tagName!=='VIDEO'||sonando.indexOf(v)>=0)return;sonando.push(v);avisa();}
  function olvida(e){var i=sonando.indexOf(e.target);if(i<0)return;sonando.splice(i,1);avisa();}
  document.addEventListener('playing',marca,true);
  document.addEventListener('pause',olvida,true);
  document.addEventListener('ended',olvida,true);
  document.addEventListener('emptied',olvida,true);
  window.addEventListener('pagehide',function(){sonando.length=0;avisa();});
})();)";
    EXPECT_EQ(AppDelegate::awakeScript, expected);
}

}  // namespace
}  // namespace brindlemar::testing
