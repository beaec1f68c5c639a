#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "platform/preview_strip.hpp"

namespace brindlemar::testing {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// From the pointer over the seek bar to the rectangle of the strip it shows: a 600 s
// video, a picture every 10 s (61 of them), 160 x 90 each, 10 to a row, in a strip
// image of 10 x 7 pictures. The trough starts at x = 20 and is 600 px wide.
TEST(PreviewStrip, FromThePointerToThePictureOfThatMoment) {
    const PreviewStrip strip{"http://127.0.0.1:47874/previews/1", 10, 160, 90, 10, 61};
    struct Case {
        const char* name;
        double x;
        std::optional<TileRect> tile;
    };
    const Case cases[] = {
        {"the start", 20, TileRect{0, 0, 160, 90}},
        {"left of the trough", -50, TileRect{0, 0, 160, 90}},
        {"nearer the first picture", 24.9, TileRect{0, 0, 160, 90}},
        {"nearer the second", 25, TileRect{160, 0, 160, 90}},
        {"the end of the first row", 110, TileRect{1440, 0, 160, 90}},
        {"the start of the second row", 120, TileRect{0, 90, 160, 90}},
        {"the middle", 320, TileRect{0, 270, 160, 90}},
        {"the end: the last picture", 620, TileRect{0, 540, 160, 90}},
        {"right of the trough", 2000, TileRect{0, 540, 160, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double seconds = hoverSeconds(c.x, 20, 600, 600);
        std::optional<std::size_t> index = previewIndexAt(strip, seconds);
        ASSERT_TRUE(index);
        EXPECT_EQ(previewTile(strip, *index, 1600, 630), c.tile);
    }
}

TEST(PreviewStrip, NoPictureWhereTheStripCannotGiveOne) {
    const PreviewStrip strip{"http://127.0.0.1:47874/previews/1", 10, 160, 90, 10, 61};
    // A time that is not a number, a strip without a layout.
    EXPECT_EQ(previewIndexAt(strip, nan), std::nullopt);
    EXPECT_EQ(previewIndexAt(PreviewStrip{}, 5), std::nullopt);
    // An image smaller than its layout says (fewer pictures made, or another image):
    // only the pictures wholly inside it.
    EXPECT_EQ(previewTile(strip, 9, 1600, 90), (TileRect{1440, 0, 160, 90}));
    EXPECT_EQ(previewTile(strip, 10, 1600, 90), std::nullopt);
    EXPECT_EQ(previewTile(strip, 9, 1599, 630), std::nullopt);
    EXPECT_EQ(previewTile(strip, 61, 1600, 630), std::nullopt);
    // No duration yet, or a bar of no width: the first picture.
    EXPECT_EQ(hoverSeconds(300, 20, 600, 0), 0);
    EXPECT_EQ(hoverSeconds(300, 20, 0, 600), 0);
    EXPECT_EQ(hoverSeconds(nan, 20, 600, 600), 0);
    // A video shorter than one interval has one picture, for every moment.
    const PreviewStrip one{"u", 10, 160, 90, 10, 1};
    EXPECT_EQ(previewIndexAt(one, 0), 0u);
    EXPECT_EQ(previewIndexAt(one, 7), 0u);
}

TEST(PreviewStrip, LayoutsTakenFromThePage) {
    EXPECT_TRUE(isUsableLayout(10, 160, 90, 10, 200));
    EXPECT_TRUE(isUsableLayout(0.5, 1, 1, 1, 1));
    EXPECT_TRUE(isUsableLayout(1, 512, 512, 1000, 10000));
    for (auto [interval, width, height, columns, count] :
         {std::array{0.0, 160.0, 90.0, 10.0, 1.0}, {-1.0, 160.0, 90.0, 10.0, 1.0}, {nan, 160.0, 90.0, 10.0, 1.0},
          {10.0, 0.0, 90.0, 10.0, 1.0}, {10.0, 513.0, 90.0, 10.0, 1.0}, {10.0, 160.0, 90.5, 10.0, 1.0},
          {10.0, 160.0, 90.0, 1001.0, 1.0}, {10.0, 160.0, 90.0, 10.0, 0.0}, {10.0, 160.0, 90.0, 10.0, 10001.0},
          {10.0, 160.0, 90.0, 10.0, nan}})
        EXPECT_FALSE(isUsableLayout(interval, width, height, columns, count))
            << interval << " " << width << " " << height << " " << columns << " " << count;
}

}  // namespace
}  // namespace brindlemar::testing
