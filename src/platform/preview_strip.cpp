/*
 * Pure helpers for the seek bar's preview pictures. isUsableLayout checks a layout's numbers, then
 * a hover maps pointer x to a time (hoverSeconds), the time to a picture (previewIndexAt), and the
 * picture to its rectangle in the strip image (previewTile); no state is shared.
 */
#include "platform/preview_strip.hpp"

#include <algorithm>
#include <cmath>

namespace brindlemar {

namespace {
bool wholeIn(double value, double low, double high) {
    // The floor test rejects fractions, so 2.5 columns fails; NaN and infinities fail the
    // finiteness test first.
    return std::isfinite(value) && value == std::floor(value) && value >= low && value <= high;
}
}  // namespace

bool isUsableLayout(double interval, double width, double height, double columns, double count) {
    return std::isfinite(interval) && interval > 0 && wholeIn(width, 1, previewMaxPictureSide) &&
           wholeIn(height, 1, previewMaxPictureSide) && wholeIn(columns, 1, previewMaxColumns) &&
           wholeIn(count, 1, previewMaxCount);
}

double hoverSeconds(double x, double troughX, double troughWidth, double duration) {
    if (!(troughWidth > 0) || !(duration > 0) || !std::isfinite(x)) return 0;
    return std::clamp((x - troughX) / troughWidth, 0.0, 1.0) * duration;
}

std::optional<std::size_t> previewIndexAt(const PreviewStrip& strip, double seconds) {
    if (std::isnan(seconds) || !(strip.interval > 0) || strip.count < 1) return std::nullopt;
    // With an interval of 10, 14 seconds gives 1.4, which rounds to picture 1; a negative or
    // infinite time clamps to the first or the last picture.
    const double nearest = std::round(seconds / strip.interval);
    return static_cast<std::size_t>(std::clamp(nearest, 0.0, static_cast<double>(strip.count - 1)));
}

std::optional<TileRect> previewTile(const PreviewStrip& strip, std::size_t index, int imageWidth,
                                    int imageHeight) {
    if (strip.columns < 1 || strip.width < 1 || strip.height < 1 || index >= static_cast<std::size_t>(strip.count))
        return std::nullopt;
    const auto columns = static_cast<std::size_t>(strip.columns);
    // Done in long long so a large index times the width cannot overflow int before the bounds
    // check; with 10 columns, index 23 sits in column 3 of row 2.
    const long long x = static_cast<long long>(index % columns) * strip.width;
    const long long y = static_cast<long long>(index / columns) * strip.height;
    if (x + strip.width > imageWidth || y + strip.height > imageHeight) return std::nullopt;
    return TileRect{static_cast<int>(x), static_cast<int>(y), strip.width, strip.height};
}

}  // namespace brindlemar
