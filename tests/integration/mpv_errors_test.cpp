// Why a file could not be played, told from mpv's error code and its last messages.
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/gtk/mpv_errors.hpp"

namespace brindlemar::test {
namespace {

// The table fixes the mapping: some codes decide alone (an unknown format stays UnrecognisedFormat
// even beside an HTTP 404 message), while loading failures and generic errors go by the messages,
// falling back to NotFound and Unknown when none names a reason.
TEST(MpvErrors, TheReasonComesFromTheCodeAndTheNewestMessageThatNamesOne) {
    struct Case {
        const char* name;
        int error;
        // Oldest first: in "the newest message counts" the refused connection comes before the
        // missing file, and the later one, NotFound, wins.
        std::deque<std::string> messages;
        PlaybackError expected;
    };
    // An HTTP 404 reads as NotFound, but a 503 or a refused connection reads as Network, so only a
    // missing resource is set apart from other network trouble.
    const std::vector<Case> cases = {
        {"unknown format, whatever was said", MPV_ERROR_UNKNOWN_FORMAT, {"ffmpeg: HTTP error 404"},
         PlaybackError::UnrecognisedFormat},
        {"video output", MPV_ERROR_VO_INIT_FAILED, {}, PlaybackError::OutputFailed},
        {"audio output", MPV_ERROR_AO_INIT_FAILED, {}, PlaybackError::OutputFailed},
        {"missing over HTTP", MPV_ERROR_LOADING_FAILED, {"ffmpeg: http: HTTP error 404 Not Found"},
         PlaybackError::NotFound},
        {"server error", MPV_ERROR_LOADING_FAILED, {"ffmpeg: http: HTTP error 503"}, PlaybackError::Network},
        {"refused", MPV_ERROR_LOADING_FAILED, {"ffmpeg: tcp: Connection refused"}, PlaybackError::Network},
        {"the newest message counts", MPV_ERROR_LOADING_FAILED,
         {"ffmpeg: tcp: Connection refused", "file: Cannot open file 'x': No such file or directory"},
         PlaybackError::NotFound},
        {"a decoder that would not open", MPV_ERROR_NOTHING_TO_PLAY, {"vd: Failed to initialize a decoder for codec 'x'"},
         PlaybackError::NoDecoder},
        {"nothing played, nothing said", MPV_ERROR_NOTHING_TO_PLAY, {}, PlaybackError::NoDecoder},
        {"loading failed, nothing said", MPV_ERROR_LOADING_FAILED, {"cplayer: something else"},
         PlaybackError::NotFound},
        {"the video chain", MPV_ERROR_GENERIC, {"cplayer: Could not initialize video chain."},
         PlaybackError::OutputFailed},
        {"nothing known", MPV_ERROR_GENERIC, {"cplayer: something else"}, PlaybackError::Unknown},
    };
    for (const Case& c : cases) {
        // Labels any failed expectation with the case name, so a failure inside the loop names its
        // row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gtk::playbackErrorOf(c.error, c.messages), c.expected);
    }
}

}  // namespace
}  // namespace brindlemar::test
