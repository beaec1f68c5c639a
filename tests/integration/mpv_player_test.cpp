// The mpv player against real media, with no display: media selection read back from
// mpv, failures, the cookie, playing to the end, pause and seek, and release of
// everything a player holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "harness.hpp"
#include "player_checks.hpp"
#include "platform/gtk/mpv_instance.hpp"
#include "platform/gtk/mpv_player.hpp"

namespace brindlemar::test {
namespace {

using gtk::createMpvPlayer;
using gtk::playerReleasesPending;

std::unique_ptr<Player> playerFor(const std::string& path) {
    return createMpvPlayer(fileUri(path), forwardBuffer);
}

::testing::AssertionResult released() {
    if (spinUntil([] { return !playerReleasesPending(); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a player's release is still pending";
}

TEST(MpvPlayerMediaSelection, ListsTracksByTheirTagsAndSwitchesThemInMpv) {
    auto player = playerFor(media().clip);
    auto item = player->currentItem();

    bool loaded = false;
    player->loadMediaSelectionOptions([&] { loaded = true; });
    EXPECT_FALSE(loaded) << "the completion must come on a later turn";
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    // Opened, paused at the start, with nothing asked but the options.
    EXPECT_TRUE(spinUntil([&] { return item->status() == ItemStatus::ReadyToPlay; }));
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);

    // The tags as the file has them, in the file's order.
    const auto audio = item->mediaSelectionOptions(MediaCharacteristic::Audible);
    const auto subtitles = item->mediaSelectionOptions(MediaCharacteristic::Legible);
    ASSERT_TRUE(audio && subtitles);
    EXPECT_EQ(tagsOf(audio), (std::vector{tag("spa"), tag("eng")}));
    EXPECT_EQ(tagsOf(subtitles), (std::vector{tag("spa"), tag("eng")}));
    for (const auto& option : *audio) EXPECT_FALSE(option.external);
    for (const auto& option : *subtitles) EXPECT_FALSE(option.external);

    // Chosen while paused at the start, before anything has played.
    item->selectMediaOption(indexOfTag(*audio, "eng"), MediaCharacteristic::Audible);
    item->selectMediaOption(indexOfTag(*subtitles, "spa"), MediaCharacteristic::Legible);
    EXPECT_TRUE(trackBecomes(*player, MediaCharacteristic::Audible, "eng"));
    EXPECT_TRUE(trackBecomes(*player, MediaCharacteristic::Legible, "spa"));
    EXPECT_TRUE(player->mediaSelectionEnabled(MediaCharacteristic::Legible));

    // And while playing.
    player->play();
    item->selectMediaOption(indexOfTag(*audio, "spa"), MediaCharacteristic::Audible);
    item->selectMediaOption(indexOfTag(*subtitles, "eng"), MediaCharacteristic::Legible);
    EXPECT_TRUE(trackBecomes(*player, MediaCharacteristic::Audible, "spa"));
    EXPECT_TRUE(trackBecomes(*player, MediaCharacteristic::Legible, "eng"));
    EXPECT_EQ(player->selectedMediaOption(MediaCharacteristic::Audible), indexOfTag(*audio, "spa"));
    EXPECT_EQ(player->selectedMediaOption(MediaCharacteristic::Legible), indexOfTag(*subtitles, "eng"));

    // No option: that kind is off; choosing one again turns it back on.
    item->selectMediaOption(std::nullopt, MediaCharacteristic::Legible);
    EXPECT_TRUE(trackBecomes(*player, MediaCharacteristic::Legible, std::nullopt));
    EXPECT_FALSE(player->mediaSelectionEnabled(MediaCharacteristic::Legible));
    EXPECT_EQ(player->selectedMediaOption(MediaCharacteristic::Legible), std::nullopt);
    item->selectMediaOption(indexOfTag(*subtitles, "spa"), MediaCharacteristic::Legible);
    EXPECT_TRUE(trackBecomes(*player, MediaCharacteristic::Legible, "spa"));
    EXPECT_TRUE(player->mediaSelectionEnabled(MediaCharacteristic::Legible));

    item->selectMediaOption(std::nullopt, MediaCharacteristic::Audible);
    EXPECT_TRUE(trackBecomes(*player, MediaCharacteristic::Audible, std::nullopt));
    EXPECT_FALSE(player->mediaSelectionEnabled(MediaCharacteristic::Audible));
    item->selectMediaOption(indexOfTag(*audio, "eng"), MediaCharacteristic::Audible);
    EXPECT_TRUE(trackBecomes(*player, MediaCharacteristic::Audible, "eng"));
    EXPECT_TRUE(player->mediaSelectionEnabled(MediaCharacteristic::Audible));

    // A completion asked for after the streams are known still comes, later.
    bool loadedAgain = false;
    player->loadMediaSelectionOptions([&] { loadedAgain = true; });
    EXPECT_FALSE(loadedAgain);
    EXPECT_TRUE(spinUntil([&] { return loadedAgain; }));

    // The item and an observation may outlive their player.
    auto observation = player->observeStatus([] { ADD_FAILURE() << "called after the player went"; });
    player.reset();
    EXPECT_EQ(item->status(), ItemStatus::ReadyToPlay);
    item->mediaSelectionOptions(MediaCharacteristic::Audible);
    item->selectMediaOption(0, MediaCharacteristic::Audible);
    observation->invalidate();
    EXPECT_TRUE(released());
}

TEST(MpvPlayerMediaSelection, MediaWithoutSubtitlesHasNoLegibleGroup) {
    auto player = playerFor(media().plainClip);
    bool loaded = false;
    player->loadMediaSelectionOptions([&] { loaded = true; });
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    auto item = player->currentItem();
    EXPECT_EQ(item->mediaSelectionOptions(MediaCharacteristic::Legible), std::nullopt);
    ASSERT_TRUE(item->mediaSelectionOptions(MediaCharacteristic::Audible));
    EXPECT_EQ(item->mediaSelectionOptions(MediaCharacteristic::Audible)->size(), 1u);
    EXPECT_TRUE(spinUntil([&] { return player->selectedMediaOption(MediaCharacteristic::Audible) == 0u; }, 10s));
    // Choosing what is not there changes nothing and does not break anything. A seek
    // asked for after the choices is told where it lands once mpv has made it, after
    // taking up whatever the choices passed on to it: the track list it then reports
    // has come by then. (A choice that reached mpv would make it read the media again
    // where it is, at the start, and that is told as well: not where the seek lands.)
    PlayerEvents events(*player);
    item->selectMediaOption(3, MediaCharacteristic::Legible);
    item->selectMediaOption(7, MediaCharacteristic::Audible);
    player->seek(1.0);
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(events.ticks.begin(), events.ticks.end(), [](double t) { return std::fabs(t - 1.0) < 0.1; });
    }, 10s)) << "a seek after the choices is never told";
    EXPECT_EQ(player->selectedMediaOption(MediaCharacteristic::Audible), 0u);
    EXPECT_TRUE(player->mediaSelectionEnabled(MediaCharacteristic::Audible));
    EXPECT_EQ(player->selectedMediaOption(MediaCharacteristic::Legible), std::nullopt);
}

TEST(MpvPlayerMediaSelection, SubtitleFileIsOneMoreTrackMarkedExternal) {
    auto player = createMpvPlayer(fileUri(media().clip), forwardBuffer, fileUri(media().sideSubtitles));
    bool loaded = false;
    player->loadMediaSelectionOptions([&] { loaded = true; });
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    auto item = player->currentItem();
    auto subtitles = item->mediaSelectionOptions(MediaCharacteristic::Legible);
    ASSERT_TRUE(subtitles);
    ASSERT_EQ(subtitles->size(), 3u);
    const auto external = externalOptions(*subtitles);
    ASSERT_EQ(external.size(), 1u);
    item->selectMediaOption(external[0], MediaCharacteristic::Legible);
    EXPECT_TRUE(spinUntil([&] {
        return player->selectedMediaOption(MediaCharacteristic::Legible) == external[0];
    }, 10s));
    EXPECT_TRUE(player->mediaSelectionEnabled(MediaCharacteristic::Legible));
    // The embedded tracks are still there to choose.
    item->selectMediaOption(indexOfTag(*subtitles, "eng"), MediaCharacteristic::Legible);
    EXPECT_TRUE(trackBecomes(*player, MediaCharacteristic::Legible, "eng"));
    const auto audio = item->mediaSelectionOptions(MediaCharacteristic::Audible);
    ASSERT_TRUE(audio);
    EXPECT_EQ(tagsOf(audio), (std::vector{tag("spa"), tag("eng")}));
    for (const auto& option : *audio) EXPECT_FALSE(option.external);
    player.reset();
    EXPECT_TRUE(released());
}

struct FailureCase {
    const char* name;
    std::function<std::string(const HttpServer&)> url;
    PlaybackError reason;
};

class MpvPlayerFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MpvPlayerFailure, ItemFailsWithoutPlayingToTheEnd) {
    HttpServer server;
    auto player = createMpvPlayer(GetParam().url(server), forwardBuffer);
    PlayerEvents events(*player);
    bool loaded = false;
    player->loadMediaSelectionOptions([&] { loaded = true; });
    player->play();

    ASSERT_TRUE(spinUntil([&] { return !events.status.empty() && loaded; }));
    EXPECT_EQ(events.status, std::vector{ItemStatus::Failed});
    EXPECT_EQ(player->currentItem()->status(), ItemStatus::Failed);
    EXPECT_EQ(player->currentItem()->error(), GetParam().reason);
    EXPECT_EQ(player->currentItem()->duration(), std::nullopt);
    EXPECT_EQ(player->currentItem()->mediaSelectionOptions(MediaCharacteristic::Audible), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Paused; }));

    // Asking again does not bring a failed item back to life.
    player->play();
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);
    ASSERT_TRUE(settled(*player));
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);
    EXPECT_EQ(events.playedToEnd, 0);
    EXPECT_EQ(events.failedToPlayToEnd, 0);
    EXPECT_EQ(events.stalled, 0);
    EXPECT_EQ(events.status, std::vector{ItemStatus::Failed});
    player.reset();
    EXPECT_TRUE(released());
}

INSTANTIATE_TEST_SUITE_P(
    Urls, MpvPlayerFailure,
    ::testing::Values(
        FailureCase{"MissingFile", [](const HttpServer&) { return fileUri(media().missing); },
                    PlaybackError::NotFound},
        FailureCase{"NotMedia", [](const HttpServer&) { return fileUri(media().notMedia); },
                    PlaybackError::UnrecognisedFormat},
        FailureCase{"UnknownCodec", [](const HttpServer&) { return fileUri(media().unknownCodec); },
                    PlaybackError::NoDecoder},
        FailureCase{"NotAUrl", [](const HttpServer&) { return std::string("no scheme at all"); },
                    PlaybackError::NotFound},
        FailureCase{"HttpNotFound", [](const HttpServer& server) { return server.url("/clip.mkv"); },
                    PlaybackError::NotFound},
        // Nothing listens on port 1.
        FailureCase{"ConnectionRefused", [](const HttpServer&) { return std::string("http://127.0.0.1:1/clip.mkv"); },
                    PlaybackError::Network}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// What the viewer sets (speed, volume past 100 %, mute, delays, subtitle size, night
// mode) reaches mpv and reads back from it; the chapters are mpv's.
TEST(MpvPlayerSettings, ReadBackFromMpvWithTheChapters) {
    auto player = playerFor(media().vorbisClip);
    int changes = 0;
    auto observation = player->observeSettings([&] { ++changes; });
    player->setRate(1.5);
    player->setVolume(1.4);
    player->setMuted(true);
    player->setSubtitleDelay(-0.3);
    player->setAudioDelay(0.2);
    player->setSubtitleScale(1.6);
    player->setNightMode(true);
    player->play();

    const std::vector<Chapter> chapters{{0, "Intro"}, {3, "Resto"}};
    ASSERT_TRUE(spinUntil([&] { return player->currentItem()->chapters() == chapters; }))
        << player->currentItem()->chapters().size() << " chapters";
    ASSERT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Playing; }));
    // What mpv reports of them has come.
    ASSERT_TRUE(caughtUp(*player));
    EXPECT_DOUBLE_EQ(player->rate(), 1.5);
    EXPECT_NEAR(player->volume().value_or(0), 1.4, 1e-9);
    EXPECT_TRUE(player->muted());
    EXPECT_NEAR(player->subtitleDelay(), -0.3, 1e-9);
    EXPECT_NEAR(player->audioDelay(), 0.2, 1e-9);
    EXPECT_NEAR(player->subtitleScale(), 1.6, 1e-9);
    EXPECT_TRUE(player->nightMode());
    EXPECT_EQ(player->hardwareDecoder(), "") << "the software renderer decodes in software";
    EXPECT_GT(changes, 0);

    // Out of range: held to the ends.
    player->setRate(8);
    player->setVolume(9);
    EXPECT_DOUBLE_EQ(player->rate(), Player::maxRate);
    EXPECT_DOUBLE_EQ(player->volume().value_or(0), Player::maxVolume);
    observation.reset();
    player.reset();
    EXPECT_TRUE(released());
}

// The service's cookie goes with the player's HTTP requests to its origin, and
// nowhere else.
TEST(MpvPlayerCookie, SentOnlyToTheCookiesOrigin) {
    HttpServer server;
    server.serve("/media/x", media().plainClip);
    const std::string origin = server.origin();
    struct Case {
        const char* name;
        std::string cookieOrigin;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"same origin", origin, true},
        {"other port", "http://127.0.0.1:1", false},
        {"other host", "http://localhost" + origin.substr(origin.rfind(':')), false},
        {"other scheme", "https" + origin.substr(4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requestHeads().size();
        auto player = createMpvPlayer(server.url("/media/x"), forwardBuffer, "", serviceCookie(c.cookieOrigin));
        PlayerEvents events(*player);
        ASSERT_TRUE(spinUntil([&] { return !events.status.empty(); }));
        // Served or not, the media opens the same way.
        EXPECT_EQ(events.status.front(), ItemStatus::ReadyToPlay);
        const auto heads = server.requestHeads();
        ASSERT_GT(heads.size(), before);
        for (std::size_t i = before; i < heads.size(); ++i) EXPECT_EQ(carriesCookie(heads[i]), c.sent) << heads[i];
        player.reset();
        EXPECT_TRUE(released());
    }
}

// The subtitle file is fetched with the cookie too, when it comes from the cookie's
// origin, and becomes the external option.
TEST(MpvPlayerCookie, SentWithTheSubtitleFileRequest) {
    HttpServer server;
    server.serve("/media/x", media().clip);
    server.serve("/subtitles/x/0", media().sideSubtitles);
    auto player = createMpvPlayer(server.url("/media/x"), forwardBuffer, server.url("/subtitles/x/0"),
                                  serviceCookie(server.origin()));
    bool loaded = false;
    player->loadMediaSelectionOptions([&] { loaded = true; });
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    EXPECT_TRUE(spinUntil([&] { return player->currentItem()->status() == ItemStatus::ReadyToPlay; }));
    const auto heads = server.requestHeads();
    EXPECT_TRUE(std::any_of(heads.begin(), heads.end(),
                            [](const std::string& head) { return head.rfind("GET /subtitles/x/0 ", 0) == 0; }));
    for (const auto& head : heads) EXPECT_TRUE(carriesCookie(head)) << head;
    const auto subtitles = player->currentItem()->mediaSelectionOptions(MediaCharacteristic::Legible);
    ASSERT_TRUE(subtitles);
    EXPECT_EQ(subtitles->size(), 3u);
    EXPECT_EQ(externalOptions(*subtitles).size(), 1u);
    player.reset();
    EXPECT_TRUE(released());
}

// A subtitle file on another origin would receive the cookie meant for the service:
// it is not fetched at all, and the media plays without it.
TEST(MpvPlayerCookie, SubtitleFileOnAnotherOriginIsNotFetched) {
    HttpServer service;
    HttpServer elsewhere;
    service.serve("/media/x", media().clip);
    elsewhere.serve("/subtitles/x/0", media().sideSubtitles);
    auto player = createMpvPlayer(service.url("/media/x"), forwardBuffer, elsewhere.url("/subtitles/x/0"),
                                  serviceCookie(service.origin()));
    PlayerEvents events(*player);
    bool loaded = false;
    player->loadMediaSelectionOptions([&] { loaded = true; });
    player->play();
    ASSERT_TRUE(spinUntil([&] { return loaded && !events.ticks.empty(); }));
    EXPECT_EQ(player->currentItem()->status(), ItemStatus::ReadyToPlay);
    EXPECT_TRUE(elsewhere.requestHeads().empty()) << elsewhere.requestHeads().front();
    const auto subtitles = player->currentItem()->mediaSelectionOptions(MediaCharacteristic::Legible);
    ASSERT_TRUE(subtitles);
    EXPECT_TRUE(externalOptions(*subtitles).empty());
    for (const auto& head : service.requestHeads()) EXPECT_TRUE(carriesCookie(head)) << head;
    player.reset();
    EXPECT_TRUE(released());
}

// What the application does when an item fails: the first observer tears the player
// down. Nothing may reach the observers after that, not even the second observer of
// the same change.
TEST(MpvPlayerObservers, ObserverThatDestroysThePlayerEndsTheCallbacks) {
    auto player = playerFor(media().missing);
    int secondObserverCalls = 0;
    int otherCalls = 0;
    auto first = player->observeStatus([&] { player.reset(); });
    auto second = player->observeStatus([&] { ++secondObserverCalls; });
    auto rate = player->observeTimeControlStatus([&] { ++otherCalls; });
    player->addItemObserver(ItemNotification::FailedToPlayToEnd, [&] { ++otherCalls; });
    player->addPeriodicTimeObserver(50ms, [&](double) { ++otherCalls; });
    player->loadMediaSelectionOptions([&] { ++otherCalls; });
    player->play();

    ASSERT_TRUE(spinUntil([&] { return !player; }));
    const int callsAtTeardown = otherCalls;
    // Whatever was queued for them, or due on the time observer's 50 ms timer, has had
    // its turn.
    ASSERT_TRUE(spinPastDueWork(50ms));
    EXPECT_EQ(secondObserverCalls, 0);
    EXPECT_EQ(otherCalls, callsAtTeardown);
    first.reset();
    second.reset();
    rate.reset();
    EXPECT_TRUE(released());
}

TEST(MpvPlayerPlayback, PlaysToTheEndWithRisingTicksAndStaysUsable) {
    auto player = playerFor(media().clip);
    PlayerEvents events(*player);
    auto item = player->currentItem();
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);
    EXPECT_EQ(item->status(), ItemStatus::Unknown);

    // A second observer, removed after its first tick, ticks no more.
    int removedTicks = 0;
    Token removable{};
    removable = player->addPeriodicTimeObserver(100ms, [&](double) {
        ++removedTicks;
        player->removeTimeObserver(removable);
    });

    player->play();
    EXPECT_TRUE(events.timeControl.empty()) << "no callback from inside play()";
    ASSERT_TRUE(spinUntil([&] { return events.playedToEnd > 0; }));
    ASSERT_TRUE(settled(*player));  // a wrong second notification would have come

    EXPECT_EQ(events.playedToEnd, 1);
    EXPECT_EQ(events.failedToPlayToEnd, 0);
    EXPECT_EQ(events.stalled, 0);
    EXPECT_EQ(removedTicks, 1);
    EXPECT_EQ(events.status, std::vector{ItemStatus::ReadyToPlay});

    // Waiting (not yet open or started), then playing, then paused at the end; never
    // the same value twice in a row.
    ASSERT_GE(events.timeControl.size(), 2u);
    EXPECT_EQ(events.timeControl.front(), TimeControlStatus::WaitingToPlay);
    EXPECT_NE(std::find(events.timeControl.begin(), events.timeControl.end(), TimeControlStatus::Playing),
              events.timeControl.end());
    EXPECT_EQ(events.timeControl.back(), TimeControlStatus::Paused);
    EXPECT_EQ(std::adjacent_find(events.timeControl.begin(), events.timeControl.end()),
              events.timeControl.end());

    ASSERT_TRUE(item->duration());
    EXPECT_NEAR(*item->duration(), 5.0, 0.5);
    ASSERT_GE(events.ticks.size(), 4u);
    EXPECT_TRUE(std::is_sorted(events.ticks.begin(), events.ticks.end()));
    EXPECT_GT(events.ticks.back() - events.ticks.front(), 2.5);
    EXPECT_LE(events.ticks.back(), *item->duration() + 0.1);

    // Still the same player with the same item, and it plays again.
    EXPECT_EQ(player->currentItem(), item);
    EXPECT_EQ(item->status(), ItemStatus::ReadyToPlay);
    player->play();
    EXPECT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Playing; }));
}

// The benchmarks time the first picture by the log's "first picture at" line. The
// software renderer draws black pictures before the video has one, one for each size
// the view is given as it is laid out while the media opens: the line still stands
// for a picture of the video.
TEST(MpvPlayerPlayback, TheLoggedFirstPictureIsOneOfTheVideo) {
    struct Seen {
        std::shared_ptr<gtk::VideoFrame> frame;
        int lines = 0;
        bool showedVideo = false;
    } seen;
    const guint handler = g_log_set_handler(
        "brindlemar", G_LOG_LEVEL_DEBUG,
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
            auto* seen = static_cast<Seen*>(data);
            if (!g_str_has_prefix(message, "first picture at ")) return;
            ++seen->lines;
            std::lock_guard lock(seen->frame->mutex);
            const gtk::PixelBuffer& picture = seen->frame->current;
            for (int y = 0; picture.pixels && y < picture.height && !seen->showedVideo; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    const unsigned char* p = picture.pixels.get() + y * picture.stride + x * 4;
                    if (std::max({p[0], p[1], p[2]}) > 40) {
                        seen->showedVideo = true;
                        break;
                    }
                }
        },
        &seen);
    auto player = playerFor(media().plainClip);
    seen.frame = gtk::renderSoftwareVideoAt(*player, 160, 90);
    ASSERT_TRUE(seen.frame);
    // The view's size changes every few milliseconds until the line comes.
    int width = 160;
    std::function<void()> resize = [&] { gtk::renderSoftwareVideoAt(*player, width ^= 2, 90); };
    const guint resizer = g_timeout_add(
        3,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_CONTINUE;
        },
        &resize);
    player->play();
    const bool logged = spinUntil([&] { return seen.lines > 0; });
    g_source_remove(resizer);
    g_log_remove_handler("brindlemar", handler);
    ASSERT_TRUE(logged);
    EXPECT_EQ(seen.lines, 1);
    EXPECT_TRUE(seen.showedVideo) << "the line came with a black picture";
}

TEST(MpvPlayerPlayback, PauseReportsPausedAndSeekMovesThePosition) {
    auto player = playerFor(media().clip);
    PlayerEvents events(*player);

    player->seek(3.0);  // before the media is open: where it starts
    player->play();
    ASSERT_TRUE(spinUntil([&] { return !events.ticks.empty(); }));
    EXPECT_GE(events.ticks.front(), 2.9);
    EXPECT_LE(events.ticks.front(), 4.5);
    ASSERT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Playing; }));

    const auto callbacks = events.timeControl.size();
    player->pause();
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);
    EXPECT_EQ(events.timeControl.size(), callbacks) << "no callback from inside pause()";
    ASSERT_TRUE(spinUntil([&] { return events.timeControl.size() > callbacks; }));
    EXPECT_EQ(events.timeControl.back(), TimeControlStatus::Paused);
    // Paused means the position stands: once progress already on its way has come,
    // not a tick more, although the time observer's turn came again.
    ASSERT_TRUE(caughtUp(*player));
    const auto ticksWhilePaused = events.ticks.size();
    ASSERT_TRUE(settled(*player));
    EXPECT_EQ(events.ticks.size(), ticksWhilePaused);
    EXPECT_EQ(events.playedToEnd, 0);

    player->seek(0.5);
    player->play();
    const auto before = events.ticks.size();
    ASSERT_TRUE(spinUntil([&] { return events.ticks.size() > before; }));
    EXPECT_LT(events.ticks[before], 2.5);
    EXPECT_EQ(events.stalled, 0);
}

// A seek is told where it landed, once, although nothing plays: paused in the middle,
// and paused at the end.
TEST(MpvPlayerPlayback, EachSeekIsToldOnceWhereItLandsWhilePausedAndAfterTheEnd) {
    auto player = playerFor(media().clip);
    PlayerEvents events(*player);
    player->play();
    ASSERT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Playing; }));
    player->pause();
    ASSERT_TRUE(spinUntil([&] { return events.timeControl.back() == TimeControlStatus::Paused; }));
    ASSERT_TRUE(settled(*player));  // progress already on its way

    auto oneTickAt = [&](double target) -> ::testing::AssertionResult {
        const std::size_t before = events.ticks.size();
        player->seek(target);
        if (!spinUntil([&] { return events.ticks.size() > before; }, 10s))
            return ::testing::AssertionFailure() << "no progress after a seek to " << target;
        if (auto result = settled(*player); !result) return result;  // a second one would have come
        if (events.ticks.size() != before + 1)
            return ::testing::AssertionFailure() << events.ticks.size() - before << " ticks after a seek to " << target;
        if (std::fabs(events.ticks[before] - target) > 0.1)
            return ::testing::AssertionFailure() << "a seek to " << target << " told at " << events.ticks[before];
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(oneTickAt(3.0));
    EXPECT_TRUE(oneTickAt(1.0));
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);

    player->play();
    ASSERT_TRUE(spinUntil([&] { return events.playedToEnd == 1; }));
    ASSERT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Paused; }));
    ASSERT_TRUE(settled(*player));
    EXPECT_TRUE(oneTickAt(2.0));
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);
    EXPECT_EQ(events.playedToEnd, 1);
}

// A seek to a keyframe lands on one, near where it was asked, the picture decoded from
// there alone; an exact seek after it lands where it was asked.
TEST(MpvPlayerPlayback, AKeyframeSeekLandsOnAKeyframeAndTheExactOneAfterItWhereAsked) {
    // 9 s of H.264 at 10 pictures a second, a keyframe every 3 s (0, 3, 6).
    const std::filesystem::path directory(media().directory);
    runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=9", "-c:v", "libx264",
               "-x264-params", "keyint=30:min-keyint=30:scenecut=0", "keyframes.mkv"},
              directory);
    auto player = playerFor((directory / "keyframes.mkv").string());
    PlayerEvents events(*player);
    player->play();
    ASSERT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Playing; }));
    player->pause();
    ASSERT_TRUE(spinUntil([&] { return events.timeControl.back() == TimeControlStatus::Paused; }));
    ASSERT_TRUE(settled(*player));

    auto landing = [&](auto seek) -> std::optional<double> {
        const std::size_t before = events.ticks.size();
        seek();
        if (!spinUntil([&] { return events.ticks.size() > before; }, 10s) || !settled(*player)) return std::nullopt;
        return events.ticks.back();
    };
    for (double target : {4.0, 2.0, 5.0}) {
        const std::optional<double> keyframe = landing([&] { player->seekToKeyframe(target); });
        ASSERT_TRUE(keyframe) << "no progress after a keyframe seek to " << target;
        EXPECT_LT(std::fabs(*keyframe - 3.0 * std::round(*keyframe / 3.0)), 0.05)
            << "a keyframe seek to " << target << " landed at " << *keyframe;
        EXPECT_LT(std::fabs(*keyframe - target), 3.0) << target;
        const std::optional<double> exact = landing([&] { player->seek(target); });
        ASSERT_TRUE(exact) << "no progress after an exact seek to " << target;
        EXPECT_LT(std::fabs(*exact - target), 0.1) << "an exact seek to " << target << " landed at " << *exact;
    }
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);
}

// A seek back, with play, asked for as an earlier seek reaches the end: mpv holds the
// seek back until that seek has shown its picture, and meanwhile reports being at the
// end. Playback goes on from where it was sent, whenever in the earlier seek the
// request falls.
TEST(MpvPlayerPlayback, SeekBackAsAnEarlierSeekReachesTheEndPlaysOnFromThere) {
    auto player = playerFor(media().clip);
    PlayerEvents events(*player);
    player->play();
    ASSERT_TRUE(spinUntil([&] { return !events.ticks.empty() && events.ticks.back() > 0.5; }));
    for (int round = 0; round < 2; ++round) {
        for (int delay = 15; delay <= 55; delay += 5) {
            SCOPED_TRACE("seek back " + std::to_string(delay) + " ms after the seek to the end");
            player->seek(4.95);
            spinFor(std::chrono::milliseconds(delay));
            player->seek(1.0);
            player->play();
            const std::size_t from = events.ticks.size();
            ASSERT_TRUE(spinUntil([&] {
                return std::any_of(events.ticks.begin() + from, events.ticks.end(),
                                   [](double t) { return t > 1.5 && t < 4.0; });
            }, 10s)) << "did not play on from the seek; last position " << events.ticks.back();
            EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Playing);
        }
    }
    EXPECT_EQ(events.failedToPlayToEnd, 0);
}

// The page can ask for any number: NaN moves nothing, a time before the start goes
// to the start, and one past any end (1e308, Infinity) ends the video.
TEST(MpvPlayerPlayback, SeekTakesAnyNumber) {
    auto player = playerFor(media().clip);
    PlayerEvents events(*player);

    player->seek(3.0);
    player->play();
    ASSERT_TRUE(spinUntil([&] { return !events.ticks.empty(); }));
    player->seek(NAN);
    auto before = events.ticks.size();
    ASSERT_TRUE(spinUntil([&] { return events.ticks.size() > before; }));
    EXPECT_GE(events.ticks.back(), 2.9);

    player->seek(-INFINITY);
    EXPECT_TRUE(spinUntil([&] { return events.ticks.back() < 2.0; }));
    EXPECT_EQ(events.playedToEnd, 0);

    player->seek(1e308);
    EXPECT_TRUE(spinUntil([&] { return events.playedToEnd == 1; }));
    player->seek(-0.0);
    player->play();
    EXPECT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Playing; }));
    player->seek(INFINITY);
    EXPECT_TRUE(spinUntil([&] { return events.playedToEnd == 2; }));
    EXPECT_EQ(events.failedToPlayToEnd, 0);
    EXPECT_EQ(events.stalled, 0);
}

// mpv stays at the end of the media and does not say, as it does when it closes a
// file, whether anything of it played: a file with streams but no data in them fails
// rather than playing to its end, while sound without a picture, and a start past the
// end (which shows the last picture), do play to the end. A file that reaches its end
// before it ever plays (mpv then reports no end of its own) ends all the same, instead
// of waiting or playing at its start for ever.
struct EndCase {
    const char* name;
    std::string (*path)();
    std::optional<double> start;
    bool plays;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class MpvPlayerEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(MpvPlayerEnd, EndsOnlyWhenSomethingPlayed) {
    const EndCase& c = GetParam();
    auto player = playerFor(c.path());
    PlayerEvents events(*player);
    if (c.start) player->seek(*c.start);
    player->play();
    ASSERT_TRUE(spinUntil([&] { return events.playedToEnd + events.failedToPlayToEnd > 0; }));
    ASSERT_TRUE(settled(*player));  // a wrong second notification would have come
    EXPECT_EQ(events.playedToEnd, c.plays ? 1 : 0);
    EXPECT_EQ(events.failedToPlayToEnd, c.plays ? 0 : 1);
    EXPECT_EQ(player->currentItem()->status(), ItemStatus::ReadyToPlay);
    EXPECT_EQ(player->currentItem()->error(), c.plays ? PlaybackError::Unknown : PlaybackError::NoDecoder);
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::Paused);
    player.reset();
    EXPECT_TRUE(released());
}

INSTANTIATE_TEST_SUITE_P(
    Media, MpvPlayerEnd,
    ::testing::Values(EndCase{"StreamsWithoutData", [] { return media().noData; }, std::nullopt, false},
                      EndCase{"SoundOnly", [] { return media().soundOnly; }, std::nullopt, true},
                      EndCase{"EndBeforePlaying", [] { return media().foreignBody; }, std::nullopt, true},
                      EndCase{"StartPastTheEnd", [] { return media().plainClip; }, 30.0, true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Every cycle must hand back its mpv instance, threads and descriptors. Half the
// players are destroyed while still opening: before the media is opened at all, or
// a few turns of the main loop into the opening.
TEST(MpvPlayerRelease, CreatePlayDestroyCyclesGiveBackThreadsAndDescriptors) {
    int callsAfterDestroy = 0;
    enum class Until { Created, Opening, Playing };
    auto cycle = [&](Until until) {
        auto player = playerFor(media().clip);
        auto destroyed = std::make_shared<bool>(false);
        auto noteCall = [destroyed, &callsAfterDestroy] { callsAfterDestroy += *destroyed ? 1 : 0; };
        auto observation = player->observeTimeControlStatus(noteCall);
        auto statusObservation = player->observeStatus(noteCall);
        player->addPeriodicTimeObserver(50ms, [noteCall](double) { noteCall(); });
        player->addItemObserver(ItemNotification::PlayedToEnd, noteCall);
        player->addItemObserver(ItemNotification::PlaybackStalled, noteCall);
        player->loadMediaSelectionOptions(noteCall);
        player->play();
        if (until == Until::Opening) {
            for (int turn = 0; turn < 3; ++turn) g_main_context_iteration(nullptr, FALSE);
        } else if (until == Until::Playing) {
            EXPECT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Playing; }));
        }
        player.reset();
        *destroyed = true;
        // What was queued, or due on the 50 ms timer, has had its turn.
        EXPECT_TRUE(spinPastDueWork(50ms));
        observation.reset();
        statusObservation.reset();
    };

    cycle(Until::Playing);  // first use loads what mpv keeps for the process
    cycle(Until::Opening);
    EXPECT_TRUE(released());
    const int fdsBefore = openFdCount();
    const int threadsBefore = threadCount();

#if defined(__SANITIZE_THREAD__)
    // Under the thread checker each cycle costs ten times as much; eight still go
    // through every kind twice and outgrow the bounds below if each one leaks.
    constexpr int cycles = 8;
#else
    constexpr int cycles = 30;
#endif
    for (int i = 0; i < cycles; ++i) cycle(i % 2 == 1 ? Until::Playing : i % 4 == 0 ? Until::Created : Until::Opening);
    EXPECT_TRUE(released());
    // Threads of shared pools may linger a while; a leak grows with every cycle.
    spinUntil([&] { return threadCount() <= threadsBefore; }, 5s);
    const int fdsAfter = openFdCount();
    const int threadsAfter = threadCount();
    std::printf("release cycles: fds %d -> %d, threads %d -> %d\n", fdsBefore, fdsAfter, threadsBefore,
                threadsAfter);

    EXPECT_EQ(callsAfterDestroy, 0);
    EXPECT_LE(fdsAfter, fdsBefore + 2);
    EXPECT_LE(threadsAfter, threadsBefore + 3);

    // What the application does at quit: waits for the releases under way.
    auto player = playerFor(media().clip);
    player->play();
    EXPECT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Playing; }));
    player.reset();
    gtk::waitForPlayerReleases();
    EXPECT_FALSE(playerReleasesPending());
}

}  // namespace
}  // namespace brindlemar::test
