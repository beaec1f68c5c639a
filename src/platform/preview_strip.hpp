// The strip of small pictures the service makes of a video, one every `interval`
// seconds, laid out in a grid: which picture shows a moment of the video, and where
// it sits in the strip.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace brindlemar {

struct PreviewStrip {
    std::string url;       // absolute, on the service's origin
    double interval = 0;   // seconds between two pictures; picture i shows i * interval
    int width = 0;         // of one picture, in pixels
    int height = 0;
    int columns = 0;       // pictures in a row of the strip
    int count = 0;         // pictures in all

    bool operator==(const PreviewStrip&) const = default;
};

// The largest layout taken from the page: a strip beyond it is not fetched.
inline constexpr int previewMaxPictureSide = 512;
inline constexpr int previewMaxColumns = 1000;
inline constexpr int previewMaxCount = 10000;

// Whether the numbers of a layout can be those of a strip: a finite interval above 0,
// whole sizes, columns and count from 1 to the limits above. The URL is not checked.
bool isUsableLayout(double interval, double width, double height, double columns, double count);

struct TileRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const TileRect&) const = default;
};

// The time under the pointer at `x` over a seek bar whose trough starts at `troughX`
// and is `troughWidth` wide, for a video of `duration` seconds: the share of the
// trough, clamped to its ends. 0 for a trough or a duration of no length.
double hoverSeconds(double x, double troughX, double troughWidth, double duration);

// The picture that shows the moment `seconds`: the nearest one, clamped to the first
// and the last. Nothing for a time that is not a number.
std::optional<std::size_t> previewIndexAt(const PreviewStrip& strip, double seconds);

// Where picture `index` sits in a strip image of `imageWidth` x `imageHeight` pixels;
// nothing when it is not wholly inside it (a strip with fewer pictures than its
// layout says, or another image altogether).
std::optional<TileRect> previewTile(const PreviewStrip& strip, std::size_t index, int imageWidth,
                                    int imageHeight);

}  // namespace brindlemar
