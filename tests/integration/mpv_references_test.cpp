// Files that are not media but point elsewhere: playlists, manifests and scripts
// named as videos, served from the cookie's origin. The player must read each as the
// one file it was given and never follow what it names, so nothing, and above all
// not the service's cookie, reaches another address.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "harness.hpp"
#include "player_checks.hpp"
#include "platform/gtk/mpv_player.hpp"

namespace brindlemar::test {
namespace {

using gtk::createMpvPlayer;
using gtk::playerReleasesPending;

struct HostileCase {
    const char* name;
    // The file's text, given the listener's origin ("http://127.0.0.1:PORT").
    std::string (*text)(const std::string& elsewhere);
};

std::string hlsPlaylist(const std::string& elsewhere) {
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:5\n#EXT-X-MEDIA-SEQUENCE:0\n"
           "#EXTINF:5.0,\n" + elsewhere + "/segment0.ts\n#EXT-X-ENDLIST\n";
}

std::string hlsMasterPlaylist(const std::string& elsewhere) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=320x180\n" + elsewhere +
           "/variant.m3u8\n";
}

std::string m3uPlaylist(const std::string& elsewhere) {
    return "#EXTM3U\n#EXTINF:5,Elsewhere\n" + elsewhere + "/clip.mkv\n";
}

std::string plsPlaylist(const std::string& elsewhere) {
    return "[playlist]\nFile1=" + elsewhere + "/clip.mkv\nNumberOfEntries=1\nVersion=2\n";
}

std::string concatScript(const std::string& elsewhere) {
    return "ffconcat version 1.0\nfile '" + elsewhere + "/clip.mkv'\n";
}

std::string dashManifest(const std::string& elsewhere) {
    return "<?xml version=\"1.0\"?>\n"
           "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
           "mediaPresentationDuration=\"PT5S\" minBufferTime=\"PT1S\" "
           "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
           "<BaseURL>" + elsewhere + "/</BaseURL>\n"
           "<Period><AdaptationSet mimeType=\"video/webm\">"
           "<Representation id=\"1\" bandwidth=\"500000\" codecs=\"vp8\" width=\"320\" height=\"180\">"
           "<BaseURL>clip.mkv</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
}

std::string editList(const std::string& elsewhere) {
    return "# mpv EDL v0\n" + elsewhere + "/clip.mkv\n";
}

class MpvPlayerReferences : public ::testing::TestWithParam<HostileCase> {};

TEST_P(MpvPlayerReferences, AreNeitherFollowedNorGivenTheCookie) {
    HttpServer service;
    HttpServer elsewhere;  // another port on the same host: a cookie would reach it
    elsewhere.serve("/clip.mkv", media().clip);
    elsewhere.serve("/segment0.ts", media().clip);
    elsewhere.serve("/variant.m3u8", media().clip);

    const std::string path = media().directory + "/hostile-" + GetParam().name + ".mp4";
    {
        std::ofstream out(path, std::ios::binary);
        out << GetParam().text(elsewhere.origin());
    }
    service.serve("/media/lista.mp4", path);

    auto player = createMpvPlayer(service.url("/media/lista.mp4"), forwardBuffer, "",
                                  serviceCookie(service.origin()));
    PlayerEvents events(*player);
    player->play();

    // The file is refused as not being media: the page hears an error with that reason.
    ASSERT_TRUE(spinUntil([&] { return !events.status.empty(); }));
    EXPECT_EQ(events.status, std::vector{ItemStatus::Failed});
    EXPECT_EQ(player->currentItem()->error(), PlaybackError::UnrecognisedFormat);
    EXPECT_TRUE(spinUntil([&] { return player->timeControlStatus() == TimeControlStatus::Paused; }));
    EXPECT_EQ(events.playedToEnd, 0);
    EXPECT_TRUE(events.ticks.empty());

    // The file itself was read, with the cookie, from the service.
    const auto heads = service.requestHeads();
    ASSERT_FALSE(heads.empty());
    for (const auto& head : heads) EXPECT_TRUE(carriesCookie(head)) << head;
    player.reset();
    ASSERT_TRUE(spinUntil([] { return !playerReleasesPending(); }));
    // Nothing at all went elsewhere: the player was gone before this was read.
    const auto leaked = elsewhere.requestHeads();
    EXPECT_TRUE(leaked.empty()) << leaked.size() << " requests, the first: " << leaked.front();
}

INSTANTIATE_TEST_SUITE_P(
    Files, MpvPlayerReferences,
    ::testing::Values(HostileCase{"HlsPlaylist", hlsPlaylist}, HostileCase{"HlsMasterPlaylist", hlsMasterPlaylist},
                      HostileCase{"M3u", m3uPlaylist}, HostileCase{"Pls", plsPlaylist},
                      HostileCase{"ConcatScript", concatScript}, HostileCase{"DashManifest", dashManifest},
                      HostileCase{"EditList", editList}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindlemar::test
