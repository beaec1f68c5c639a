// Clips in the formats a library holds, made by ffmpeg on first use (in a temporary
// directory removed when the tests end) and kept for the rest of the run. Unless said
// otherwise a clip is 2 s of a flat blue 320x180 picture (clipBlue) with a red mark
// (48x36) in its top left corner, and a tone.
#pragma once

#include <string>

#include "picture_checks.hpp"

namespace brindlemar::test {

inline const Rgb clipBlue{0x30, 0x70, 0xb0};

// The grey bands of the HDR clip, left to right, as limited-range luma codes in SDR,
// and what they are in full-range RGB when shown as SDR.
inline constexpr int greyCodes[] = {64, 128, 180, 235};
inline const Rgb sdrGreys[] = {{56, 56, 56}, {130, 130, 130}, {191, 191, 191}, {255, 255, 255}};

// The path of the clip named:
//   h264-aac.mp4             H.264 and AAC in MP4
//   hevc10-ac3-51.mkv        HEVC 10-bit and AC-3 5.1 in Matroska
//   av1-opus.webm            AV1 and Opus in WebM
//   vp9-opus.webm            VP9 and Opus in WebM
//   mpeg2-interlaced-mp2.ts  interlaced MPEG-2 and MP2 in MPEG-TS
//   rotate-90.mp4 (180, 270) h264-aac.mp4 with the tag rotate=90 (180, 270)
//   hdr10.mp4                HDR10 HEVC (PQ, BT.2020, mastering display, content light
//                            level 1000/400): four grey bands (greyCodes, SDR white at
//                            100 nits), no mark
//   anamorphic.mp4           H.264 with pixels 32:27 wide
//   variable-rate.mp4        H.264 at 25 frames a second for 1 s, then 12.5
//   dvd-subtitles.mkv        H.264, Opus and a DVD subtitle: a light 160x30 box at
//                            (80, 130), from 0.3 s to 1.7 s
//   styled-subtitles.mkv     H.264, Opus and an ASS subtitle: yellow bold text at the
//                            top, from 0.3 s to 1.7 s
//   cut.mkv                  H.264 and Opus in Matroska, the first half of its bytes
//   no-decoder.mkv           a video stream under a codec id no decoder knows
//   no-decoder-with-sound.mkv  the same, and Opus
std::string formatClip(const std::string& name);

}  // namespace brindlemar::test
