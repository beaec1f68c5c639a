// What the software renderer is given instead of the decoded picture, where libmpv's
// own handling of it goes wrong. Its software renderer aborts the whole process on a
// picture turned a quarter by its display matrix (its crop runs past the turned
// picture's edge), shows a half turn upside down, and shows HDR pictures (PQ and HLG)
// without tone mapping: far too bright, with the codec's blocks blown up. On that path
// the player turns the picture and maps its tones itself, with FFmpeg's filters,
// before the picture reaches the renderer. mpv's OpenGL renderer does both right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindlemar::gtk {

// A clockwise rotation in degrees, as the nearest number of clockwise quarter turns
// (0 to 3).
int quarterTurns(std::int64_t degrees);

// Whether mpv's name of a transfer function ("video-params/gamma") is one of HDR's.
bool isHighDynamicRange(std::string_view gamma);

// mpv's "vf" for a picture to be turned `turns` quarters clockwise and, when
// `toneMap`, mapped from HDR to SDR; "" when it needs neither.
std::string softwarePictureFilters(int turns, bool toneMap);

}  // namespace brindlemar::gtk
