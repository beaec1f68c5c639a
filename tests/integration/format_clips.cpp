/*
 * Makes the clips listed in format_clips.hpp on demand. formatClip asks one file-scope Clips
 * object for a path. That object creates a temporary directory on first use and runs a clip's
 * recipe only when its file is not on disk yet, so each clip is made once and later calls just
 * return the path. Recipes run ffmpeg with that directory as the working directory, so inputs and
 * outputs are named relative to it. A few recipes also write helper files (a hand-built DVD
 * subtitle stream, an ASS script) or edit ffmpeg's output bytes afterwards. A gtest global
 * environment removes the whole directory after the last test.
 */
#include "format_clips.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.hpp"

namespace brindlemar::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* pictureSource =
    "color=c=0x3070b0:size=320x180:rate=25:duration=2,drawbox=x=0:y=0:w=48:h=36:color=red:t=fill";
constexpr const char* toneSource = "sine=frequency=440:duration=2";

// These are ffmpeg inputs 0 and 1, the lavfi picture and the lavfi tone, so any further -i becomes
// input 2, as the subtitle recipes' "-map 2:s" expects.
std::vector<std::string> pictureAndTone() {
    return {"-f", "lavfi", "-i", pictureSource, "-f", "lavfi", "-i", toneSource};
}

// Appends b to a copy of a, so that argument lists can be chained left to right with +.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Encoder options shared by every H.264 recipe; the veryfast preset keeps encoding short.
const std::vector<std::string> h264{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};

// A DVD subtitle: one picture, a solid 160x30 box at (80, 130), shown from 0.3 s to
// 1.7 s, in an MPEG program stream as DVDs carry it. FFmpeg encodes DVD subtitles
// only from pictures, so the packet is written here.
std::string dvdSubtitleStream() {
    const int x = 80, y = 130, w = 160, h = 30;
    auto be16 = [](std::string& out, int v) {
        out += static_cast<char>((v >> 8) & 0xff);
        out += static_cast<char>(v & 0xff);
    };
    // Each line, in both fields: "colour 1 to the end of the line".
    std::string lines;
    // h / 2 is 15 encoded lines, 30 bytes. Both field offsets in the show sequence point at these
    // same bytes, so the 15 lines serve as all 30 lines of the box.
    for (int i = 0; i < h / 2; ++i) lines += std::string("\x00\x01", 2);
    // The control sequences follow the 4-byte packet header and the line data, at 4 + 30 = 34. The
    // show sequence is 24 bytes, so the hide sequence starts at 34 + 24 = 58.
    const int controlAt = 4 + static_cast<int>(lines.size());
    const int stopAt = controlAt + 24;
    std::string show;
    be16(show, 0);       // at once
    be16(show, stopAt);  // the next sequence
    show += "\x03";      // colours: pixel value 1 is colour 1
    show += std::string("\x00\x10", 2);
    show += "\x04";  // opacity: value 1 opaque, the rest clear
    show += std::string("\x00\xf0", 2);
    show += "\x05";  // where: x1, x2, y1, y2 in 12 bits each
    // For (80, 130) and 160x30 this gives x2 = 239 and y2 = 159. The bytes are then 0x05 0x00 0xef
    // for x and 0x08 0x20 0x9f for y.
    const int x2 = x + w - 1, y2 = y + h - 1;
    show += static_cast<char>(x >> 4);
    show += static_cast<char>(((x & 15) << 4) | (x2 >> 8));
    show += static_cast<char>(x2 & 0xff);
    show += static_cast<char>(y >> 4);
    show += static_cast<char>(((y & 15) << 4) | (y2 >> 8));
    show += static_cast<char>(y2 & 0xff);
    show += "\x06";  // both fields' lines start after the header
    be16(show, 4);
    be16(show, 4);
    show += "\x01\xff";  // show; end of sequence
    std::string hide;
    // 1.4 * 90000 / 1024 is 123.05, cut to 123 units, about 1.3995 s after the show sequence, so
    // the box goes at about 1.7 s. The hide sequence names its own start, stopAt, as the next
    // sequence.
    be16(hide, static_cast<int>(1.4 * 90000 / 1024));  // 1.4 s later, in 1024/90000 s
    be16(hide, stopAt);
    hide += "\x02\xff";  // hide; end of sequence
    std::string packet;
    // The packet's total size, 4 + 30 + 24 + 6 = 64, is followed by the offset of its first
    // control sequence.
    be16(packet, 4 + static_cast<int>(lines.size() + show.size() + hide.size()));
    be16(packet, controlAt);
    packet += lines + show + hide;

    const std::uint64_t pts = 27000;  // 0.3 s, in 1/90000 s
    // The PES header spreads the 33-bit PTS over five bytes, in parts of 3, 8 + 7 and 8 + 7 bits,
    // with a marker bit after each part. For 27000 the five bytes are 0x21 0x00 0x01 0xd2 0xf1.
    std::string header("\x81\x80\x05", 3);
    header += static_cast<char>(0x21 | ((pts >> 29) & 0x0e));
    header += static_cast<char>((pts >> 22) & 0xff);
    header += static_cast<char>(((pts >> 14) & 0xfe) | 1);
    header += static_cast<char>((pts >> 7) & 0xff);
    header += static_cast<char>(((pts << 1) & 0xfe) | 1);
    const std::string payload = header + "\x20" + packet;  // sub-stream 0x20: the first subtitle
    std::string stream("\x00\x00\x01\xba\x44\x00\x04\x00\x04\x01\x01\x89\xc3\xf8", 14);  // pack header
    stream += std::string("\x00\x00\x01\xbd", 4);  // private stream 1
    // The PES packet length counts everything after this field: the header, the sub-stream byte
    // and the subtitle packet.
    be16(stream, static_cast<int>(payload.size()));
    stream += payload;
    stream += std::string("\x00\x00\x01\xb9", 4);  // end
    return stream;
}

constexpr const char* styledSubtitles =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 180\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\n"
    // Yellow, bold, outlined in black, at the top.
    "Style: Aviso,DejaVu Sans,32,&H0000FFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,2,0,8,"
    "10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.30,0:00:01.70,Aviso,,0,0,0,,HOLA MUNDO\n";

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Clips {
public:
    // Creates the directory on the first call. A clip already on disk is returned without running
    // its recipe again. A recipe that calls path() for another clip, as the rotations do, gets
    // that clip made first if needed.
    std::string path(const std::string& name) {
        if (directory_.empty()) {
            g_autoptr(GError) error = nullptr;
            g_autofree gchar* dir = g_dir_make_tmp("mpv-formats-XXXXXX", &error);
            if (!dir) std::abort();
            directory_ = dir;
        }
        const fs::path file = directory_ / name;
        if (!fs::exists(file)) make(name);
        return file.string();
    }

    // Does nothing before the first path() call or after an earlier remove(). Errors while
    // removing are ignored, and a later path() call starts a fresh directory.
    void remove() {
        if (directory_.empty()) return;
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
        directory_.clear();
    }

private:
    // Runs in directory_, so the bare file names in the recipes are read and written there.
    void ffmpeg(const std::vector<std::string>& arguments) { runFfmpeg(arguments, directory_); }

    // Each recipe writes the file it is named for. An unknown name records a test failure and
    // writes nothing, so path() then returns a path to no file.
    void make(const std::string& name) {
        if (name == "h264-aac.mp4") {
            ffmpeg(pictureAndTone() + h264 + std::vector<std::string>{"-c:a", "aac", name});
        } else if (name == "hevc10-ac3-51.mkv") {
            ffmpeg(pictureAndTone() + std::vector<std::string>{"-c:v", "libx265", "-preset", "ultrafast",
                                                               "-x265-params", "log-level=error", "-pix_fmt",
                                                               "yuv420p10le", "-c:a", "ac3", "-ac", "6", name});
        } else if (name == "av1-opus.webm") {
            ffmpeg(pictureAndTone() + std::vector<std::string>{"-c:v", "libaom-av1", "-usage", "realtime",
                                                               "-cpu-used", "8", "-c:a", "libopus", name});
        } else if (name == "vp9-opus.webm") {
            ffmpeg(pictureAndTone() + std::vector<std::string>{"-c:v", "libvpx-vp9", "-deadline", "realtime",
                                                               "-cpu-used", "8", "-b:v", "300k", "-c:a",
                                                               "libopus", name});
        } else if (name == "mpeg2-interlaced-mp2.ts") {
            ffmpeg(pictureAndTone() + std::vector<std::string>{"-c:v", "mpeg2video", "-flags", "+ilme+ildct",
                                                               "-top", "1", "-b:v", "1M", "-c:a", "mp2", name});
        } else if (name.starts_with("rotate-")) {
            // "rotate-90.mp4": the H.264 clip, with a display matrix.
            const std::string degrees = name.substr(7, name.find('.') - 7);
            // For "rotate-90.mp4", find('.') is 9, so degrees is name.substr(7, 2), which is "90".
            // The streams are copied untouched and only the rotate tag is added. path() gives the
            // source clip's full path, making it first if needed.
            ffmpeg({"-i", path("h264-aac.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=" + degrees, name});
        } else if (name == "hdr10.mp4") {
            // The grey bands as SDR white at 100 nits, in PQ and BT.2020, with HDR10's
            // mastering display and content light level.
            std::string bands = "color=c=black:size=320x180:rate=25:duration=2,format=yuv444p,geq=lum='";
            // This builds four 80-pixel bands: x below 80, 160 and 240 picks greyCodes[0] to
            // greyCodes[2], and the rest gets greyCodes[3]. Setting cb and cr to 128 keeps every
            // band grey.
            bands += "if(lt(X,80)," + std::to_string(greyCodes[0]) + ",if(lt(X,160)," + std::to_string(greyCodes[1]) +
                     ",if(lt(X,240)," + std::to_string(greyCodes[2]) + "," + std::to_string(greyCodes[3]) +
                     ")))':cb=128:cr=128";
            // zscale reads the bands as BT.709 limited range and converts them to PQ with BT.2020
            // primaries and matrix, with npl=100 putting SDR white at 100 nits. The x265
            // parameters and the -color_* options write the same signalling into the stream and
            // into the container.
            ffmpeg({"-f", "lavfi", "-i", bands, "-f", "lavfi", "-i", toneSource, "-vf",
                    "zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=smpte2084:m=bt2020nc:p=bt2020:r=tv:npl=100,"
                    "format=yuv420p10le",
                    "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                    "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:"
                    "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):"
                    "max-cll=1000,400",
                    "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-c:a",
                    "aac", name});
        } else if (name == "anamorphic.mp4") {
            // setsar=32/27 marks each pixel as 32/27 times as wide as it is tall, so the 320x180
            // picture displays at about 379x180.
            ffmpeg(pictureAndTone() + h264 + std::vector<std::string>{"-vf", "setsar=32/27", "-c:a", "aac", name});
        } else if (name == "variable-rate.mp4") {
            // A second at 25 frames a second, then frames 80 ms apart, to 2 s.
            ffmpeg(std::vector<std::string>{"-f", "lavfi", "-i",
                                            "color=c=0x3070b0:size=320x180:rate=25:duration=1.5,"
                                            "drawbox=x=0:y=0:w=48:h=36:color=red:t=fill",
                                            "-f", "lavfi", "-i", toneSource, "-vf",
                                            "setpts='if(lt(N,25),N,25+(N-25)*2)/25/TB'", "-vsync", "vfr"} +
                   h264 + std::vector<std::string>{"-c:a", "aac", name});
        } else if (name == "dvd-subtitles.mkv") {
            // The hand-built stream is written next to the clip and read as input 2. With -c:s
            // copy its packet goes into Matroska unchanged.
            writeFile(directory_ / "subtitles.vob", dvdSubtitleStream());
            ffmpeg(pictureAndTone() + std::vector<std::string>{"-i", "subtitles.vob", "-map", "0:v", "-map", "1:a",
                                                               "-map", "2:s"} +
                   h264 + std::vector<std::string>{"-c:a", "libopus", "-c:s", "copy", name});
        } else if (name == "styled-subtitles.mkv") {
            // The ASS script is read as input 2 and copied, so its style reaches the Matroska
            // track as written.
            writeFile(directory_ / "styled.ass", styledSubtitles);
            ffmpeg(pictureAndTone() + std::vector<std::string>{"-i", "styled.ass", "-map", "0:v", "-map", "1:a",
                                                               "-map", "2:s"} +
                   h264 + std::vector<std::string>{"-c:a", "libopus", "-c:s", "copy", name});
        } else if (name == "cut.mkv") {
            // The first half of the file's bytes, as a download that broke off.
            ffmpeg(pictureAndTone() + h264 + std::vector<std::string>{"-c:a", "libopus", "whole.mkv"});
            // whole.mkv is made in full first; the clip is its first size / 2 bytes, rounded down.
            const std::string whole = readFile(directory_ / "whole.mkv");
            writeFile(directory_ / name, whole.substr(0, whole.size() / 2));
        } else if (name == "no-decoder.mkv" || name == "no-decoder-with-sound.mkv") {
            // The H.264 stream under a codec id no decoder knows (as long as the old one).
            const bool sound = name == "no-decoder-with-sound.mkv";
            ffmpeg((sound ? pictureAndTone() : std::vector<std::string>{"-f", "lavfi", "-i", pictureSource}) + h264 +
                   std::vector<std::string>{"-c:a", "libopus", "h264.mkv"});
            std::string bytes = readFile(directory_ / "h264.mkv");
            // Only the first occurrence is replaced. Both ids are 15 bytes long, so the element's
            // size field and every later offset in the file stay right.
            const std::string known = "V_MPEG4/ISO/AVC", unknown = "V_BRINDLEMAR/ZZ";
            const std::size_t at = bytes.find(known);
            // If the muxer did not write the expected id, the run stops here.
            if (at == std::string::npos) std::abort();
            bytes.replace(at, known.size(), unknown);
            writeFile(directory_ / name, bytes);
        } else {
            ADD_FAILURE() << "no recipe for " << name;
        }
    }

    fs::path directory_;
};

// One set of clips serves the whole test binary; formatClip and the cleanup both go through it.
Clips clips;

class ClipsCleanup final : public ::testing::Environment {
public:
    // Runs once after all tests and deletes every clip that was made.
    void TearDown() override { clips.remove(); }
};

// Registered during static initialization; gtest takes ownership of the environment object.
[[maybe_unused]] ::testing::Environment* const clipsCleanup = ::testing::AddGlobalTestEnvironment(new ClipsCleanup);

}  // namespace

// The first request for a name makes its clip; later requests only return the path.
std::string formatClip(const std::string& name) {
    return clips.path(name);
}

}  // namespace brindlemar::test
