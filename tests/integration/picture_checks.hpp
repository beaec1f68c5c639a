// Reading a rendered picture: where the video lies in it (the rest is black), the
// colours in its corners and across it.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <vector>

namespace brindlemar::test {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Each channel within `tolerance` of the other's.
inline bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// 32-bit pixels, blue, green, red and an unused or alpha byte in memory order: the
// software renderer's frames and cairo's RGB24 and ARGB32 surfaces alike.
struct Snapshot {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<unsigned char> bytes;

    Rgb at(int x, int y) const {
        const unsigned char* p = bytes.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
        return Rgb{p[2], p[1], p[0]};
    }
};

// The rectangle of the picture that is not black: where the video is shown.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;   // past the last column
    int bottom = 0;  // past the last row
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    double aspect() const { return height() > 0 ? static_cast<double>(width()) / height() : 0; }
};

inline std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width() << "x" << box.height() << " at (" << box.left << ", " << box.top << ")";
}

inline bool isBlack(const Rgb& c) {
    return std::max({c.r, c.g, c.b}) <= 40;
}

inline std::optional<Box> videoBox(const Snapshot& picture) {
    Box box{picture.width, picture.height, 0, 0};
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            if (isBlack(picture.at(x, y))) continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    if (box.right <= box.left || box.bottom <= box.top) return std::nullopt;
    return box;
}

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

inline const char* nameOf(Corner corner) {
    switch (corner) {
    case Corner::TopLeft: return "top left";
    case Corner::TopRight: return "top right";
    case Corner::BottomLeft: return "bottom left";
    case Corner::BottomRight: return "bottom right";
    }
    return "?";
}

// The colour a little inside a corner of the box (a twentieth of its size in from
// each edge, clear of scaling's blur along the edges).
inline Rgb cornerOf(const Snapshot& picture, const Box& box, Corner corner) {
    const int dx = std::max(1, box.width() / 20), dy = std::max(1, box.height() / 20);
    const bool left = corner == Corner::TopLeft || corner == Corner::BottomLeft;
    const bool top = corner == Corner::TopLeft || corner == Corner::TopRight;
    return picture.at(left ? box.left + dx : box.right - 1 - dx, top ? box.top + dy : box.bottom - 1 - dy);
}

// The colour at a fraction of the box's width and height.
inline Rgb pointOf(const Snapshot& picture, const Box& box, double x, double y) {
    return picture.at(box.left + static_cast<int>(x * (box.width() - 1)),
                      box.top + static_cast<int>(y * (box.height() - 1)));
}

inline bool isMarkerRed(const Rgb& c) {
    return c.r >= 180 && c.g <= 90 && c.b <= 90;
}

// Pixels of the box that `match` accepts.
template <typename Match>
int countIn(const Snapshot& picture, const Box& box, Match match) {
    int count = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x)
            if (match(picture.at(x, y))) ++count;
    return count;
}

}  // namespace brindlemar::test
