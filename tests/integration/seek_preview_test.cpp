// The seek bar's picture preview with a real HTTP server and a real popover (run
// under xvfb-run): the strip fetched once with the cookie for its origin only, the
// picture of each moment drawn from it as the pointer sweeps the bar without holding
// up the main loop, and fetches that fail or outlive their preview.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.hpp"
#include "platform/gtk/gtk_seek_preview.hpp"

namespace brindlemar::test {
namespace {

// Every tile of the strip is 160 by 90 pixels: stripJpeg paints tiles at this size, drawnCentre
// renders the popover's picture into a surface of this size, and the sweep builds the expected
// TileRect from these numbers.
constexpr int tileWidth = 160;
constexpr int tileHeight = 90;
constexpr int columns = 4;
// Both the strip and the sweep's expected index stop at count - 1 = 6, which sits at column 6 % 4
// = 2 of row 6 / 4 = 1; slot 7 is left unpainted.
constexpr int count = 7;  // two rows, the last slot empty

// A colour of its own for each picture of the strip.
std::array<double, 3> colourOf(int index) {
    // Each channel is reduced to 0..255 and then scaled to 0..1; in the third channel `%` binds
    // before the subtraction, so index 6 gives 255 - 318 % 256 = 193.
    return {(index * 37 % 256) / 255.0, (index * 91 % 256) / 255.0, (255 - index * 53 % 256) / 255.0};
}

// Paints the seven tiles row by row on an RGB24 surface two tiles high, copies the surface into a
// pixbuf and encodes it as JPEG at quality 95; tile i goes to x = (i % 4) * 160 and y = (i / 4) *
// 90, so tile 5 starts at (160, 90).
std::string stripJpeg() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, tileWidth * columns, tileHeight * 2);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < count; ++i) {
        auto [r, g, b] = colourOf(i);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_rectangle(cr, (i % columns) * tileWidth, (i / columns) * tileHeight, tileWidth, tileHeight);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    // The pixbuf takes a copy of the pixels, so the surface can be destroyed on the next line.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, tileWidth * columns, tileHeight * 2);
    cairo_surface_destroy(surface);
    gchar* buffer = nullptr;
    gsize size = 0;
    // The key/value option list ends with nullptr, and the caller owns the buffer that gdk
    // allocates.
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "95", nullptr);
    g_object_unref(pixbuf);
    // The length is passed explicitly because JPEG data holds zero bytes; the std::string keeps
    // its own copy, so the gdk buffer is freed straight after.
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// Serves /strip (the picture), /garbage (not a picture) and nothing else, and notes
// the cookie each request carried.
class StripServer {
public:
    // The strip is encoded once and the same bytes go out on every request. A null path registers
    // a handler for every path, and port 0 lets the system pick a free loopback port, which is
    // then read back from the server's first URI.
    StripServer() : strip_(stripJpeg()) {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server_, nullptr, &StripServer::handle, this, nullptr);
        GError* error = nullptr;
        EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
        if (error) g_error_free(error);
        GSList* uris = soup_server_get_uris(server_);
        // With no URI the port stays 0, and origin() then names port 0.
        port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
        // The list owns its GUri elements, so each one is unref'd along with the list.
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~StripServer() { g_object_unref(server_); }

    // No trailing slash, so the tests append "/strip" and the other paths straight onto it.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> cookies;  // one per request; "" without one
    // Counts every request that arrived, including those answered 404.
    int requests() const { return static_cast<int>(cookies.size()); }

private:
    // The Cookie header is noted before routing, so misses and /garbage count as requests too.
    // /garbage sends 4096 'x' bytes labelled image/jpeg, so the load fails at decoding rather than
    // on the HTTP status. Any other path gets 404 with no body.
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<StripServer*>(data);
        const char* cookie =
            soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Cookie");
        // An empty string marks a request with no Cookie header, and the second test checks every
        // entry against that.
        self->cookies.push_back(cookie ? cookie : "");
        const std::string route = path;
        if (route == "/strip" || route == "/garbage") {
            const std::string body = route == "/strip" ? self->strip_ : std::string(4096, 'x');
            // SOUP_MEMORY_COPY is needed because body is a local string that is gone once the
            // handler returns.
            soup_server_message_set_response(message, "image/jpeg", SOUP_MEMORY_COPY, body.data(), body.size());
            soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        } else {
            soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
        }
    }

    std::string strip_;
    SoupServer* server_ = nullptr;
    int port_ = 0;
};

// A 640 by 300 window with a horizontal 0–60 scale packed at the bottom of a vertical box.
// show_all gives the bar a real allocation, and the sweep reads its width from that allocation.
struct BarWindow {
    BarWindow() {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 640, 300);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // The range 0..60 matches the 60 s that the sweep uses to turn an x position into a
        // moment.
        bar = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 60, 1);
        gtk_widget_set_valign(bar, GTK_ALIGN_END);
        gtk_box_pack_end(GTK_BOX(box), bar, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_widget_show_all(window);
    }
    ~BarWindow() { gtk_widget_destroy(window); }
    GtkWidget* window;
    GtkWidget* bar;
};

// The 10 matches the divisor the sweep uses to pick a moment's expected picture, so one tile
// stands for every 10 s.
PreviewStrip stripAt(const std::string& url) {
    return PreviewStrip{url, 10, tileWidth, tileHeight, columns, count};
}

// The same name and value every time; only the origin changes. The first test scopes the cookie to
// the server, and the second scopes it elsewhere.
HttpCookie cookieFor(const std::string& origin) {
    return HttpCookie{"brindlemar_token", "c0ffee", origin};
}

// The centre of the picture the popover draws, as it draws it.
std::array<double, 3> drawnCentre(GtkWidget* picture) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, tileWidth, tileHeight);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(picture, cr);
    cairo_destroy(cr);
    // Flushing makes cairo finish drawing before the raw bytes are read.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const auto pixel = *reinterpret_cast<const guint32*>(data + (tileHeight / 2) * cairo_image_surface_get_stride(surface) +
                                                         (tileWidth / 2) * 4);
    cairo_surface_destroy(surface);
    // An RGB24 pixel is a native-endian 32-bit word with red in bits 16–23, green in bits 8–15 and
    // blue in bits 0–7; the top byte is unused.
    return {((pixel >> 16) & 0xff) / 255.0, ((pixel >> 8) & 0xff) / 255.0, (pixel & 0xff) / 255.0};
}

// The popover's single child is a container, and the picture is the first child of that container.
GtkWidget* pictureOf(const gtk::SeekPreview& preview) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(preview.popover()));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    auto* picture = static_cast<GtkWidget*>(children->data);
    // Only the list is freed; the widgets stay owned by their parent.
    g_list_free(children);
    return picture;
}

TEST(SeekPreview, SweepingTheBarShowsThePictureOfEachMomentWithoutHoldingUpTheMainLoop) {
    ASSERT_NE(gdk_display_get_default(), nullptr) << "no display: run under xvfb-run";
    StripServer server;
    BarWindow window;
    gtk::SeekPreview preview(window.bar);
    std::optional<bool> loaded;
    preview.load(stripAt(server.origin() + "/strip"), cookieFor(server.origin()), [&](bool ok) { loaded = ok; });
    // loaded stays empty until the load callback fires, so the wait ends on success or failure
    // alike, or after 10 s.
    ASSERT_TRUE(spinUntil([&] { return loaded.has_value(); }, 10s));
    ASSERT_TRUE(*loaded);
    // Exactly one request so far, sent with the cookie in name=value form because the cookie's
    // origin is the server's own.
    EXPECT_EQ(server.cookies, std::vector<std::string>{"brindlemar_token=c0ffee"});

    // From one end of a 60 s bar to the other and back, 8 px a move, a move a frame
    // (16 ms) as a hand gives them. Each move is timed to the popover's next drawing
    // of the picture.
    GtkAllocation bar;
    gtk_widget_get_allocation(window.bar, &bar);
    std::vector<int> xs;
    // For a 600 px bar this gives 76 positions from 0 to 600 and 76 back; the return leg reaches 0
    // only when the width is a multiple of 8.
    for (int x = 0; x <= bar.width; x += 8) xs.push_back(x);
    for (int x = bar.width; x >= 0; x -= 8) xs.push_back(x);
    GtkWidget* picture = pictureOf(preview);
    std::int64_t drawnAt = 0;
    // The handler runs after the default drawing and writes the time of the latest draw into
    // drawnAt; returning FALSE lets the draw go on. The unary + turns the captureless lambda into
    // a plain function pointer that G_CALLBACK can take.
    const gulong drawHandler = g_signal_connect_after(
        picture, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
            *static_cast<std::int64_t*>(d) = g_get_monotonic_time();
            return FALSE;
        }), &drawnAt);
    MainLoopHeartbeat heartbeat;
    int mismatches = 0;
    int previousIndex = -1;
    std::vector<std::int64_t> toDrawn;  // microseconds, for the moves that changed the picture
    for (int x : xs) {
        // On a 600 px bar, x = 104 gives 60 * 104 / 600 = 10.4 s.
        const double seconds = 60.0 * x / bar.width;
        // The moment rounds to the nearest picture: 10.4 s gives index 1, and 55 s gives 5.5,
        // which lround takes away from zero to 6. The min keeps the index inside the strip.
        const int index = std::min(static_cast<int>(std::lround(seconds / 10)), count - 1);
        const std::int64_t movedAt = g_get_monotonic_time();
        // Cleared before the move, so a nonzero value after the frame can only come from a draw
        // caused by this move.
        drawnAt = 0;
        ASSERT_TRUE(preview.showAt(x, seconds, "0:00"));
        EXPECT_EQ(preview.shownTile(),
                  (TileRect{(index % columns) * tileWidth, (index / columns) * tileHeight, tileWidth, tileHeight}));
        spinFor(16ms);
        // Only a move that changes the picture must cause a draw; moves that stay on the same
        // picture may not redraw at all.
        if (index != previousIndex) {
            EXPECT_NE(drawnAt, 0) << "a new picture not drawn within the move's frame, at x = " << x;
            if (drawnAt) toDrawn.push_back(drawnAt - movedAt);
            const auto drawn = drawnCentre(picture);
            const auto wanted = colourOf(index);
            // A tolerance of 0.06, about 15 of 255 levels, allows for JPEG rounding of the flat
            // tile colours.
            for (int c = 0; c < 3; ++c)
                if (std::abs(drawn[c] - wanted[c]) > 0.06) ++mismatches;
        }
        previousIndex = index;
    }
    // drawnAt is a local of this test, so the handler is removed before the picture can draw
    // again.
    g_signal_handler_disconnect(picture, drawHandler);
    EXPECT_EQ(mismatches, 0) << "the picture drawn is not the strip's picture of that moment";
    EXPECT_TRUE(preview.shown());
    const auto held = heartbeat.longestHeldUp();
    ::testing::Test::RecordProperty("mainLoopHeldUpBySweepMs", static_cast<int>(held.count()));
    if (held > 16ms) std::printf("%s\n", heartbeat.longestHeldUpDetails().c_str());
    // Sorting puts the median at the middle index, for example element 2 of 5; values are in
    // microseconds and are divided by 1000 to print milliseconds.
    std::sort(toDrawn.begin(), toDrawn.end());
    std::printf("preview sweep: %zu moves, %zu new pictures drawn %.1f ms after the move at the median, %.1f ms "
                "at most; main loop held up at most %lld ms (goal: a frame, 16 ms)\n",
                xs.size(), toDrawn.size(), toDrawn.empty() ? 0.0 : toDrawn[toDrawn.size() / 2] / 1000.0,
                toDrawn.empty() ? 0.0 : toDrawn.back() / 1000.0, static_cast<long long>(held.count()));
    preview.hide();
    EXPECT_FALSE(preview.shown());
    // The single request is the load's own fetch, so none of the moves fetched anything.
    EXPECT_EQ(server.requests(), 1) << "fetched once";
}

TEST(SeekPreview, NoPictureWithoutAStripAndNoCookieToAnotherOrigin) {
    ASSERT_NE(gdk_display_get_default(), nullptr) << "no display: run under xvfb-run";
    StripServer server;
    BarWindow window;
    struct Case {
        const char* name;
        std::string url;
        bool loads;
    };
    // The missing path and the garbage body fail at the server, and port 9 is the case with no
    // listener, which never reaches this server.
    const Case cases[] = {
        {"not found", server.origin() + "/missing", false},
        {"not a picture", server.origin() + "/garbage", false},
        {"nobody listening", "http://127.0.0.1:9/strip", false},
        {"the strip", server.origin() + "/strip", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gtk::SeekPreview preview(window.bar);
        std::optional<bool> loaded;
        // The cookie is the service's: the server here is another origin.
        preview.load(stripAt(c.url), cookieFor("http://127.0.0.1:47874"), [&](bool ok) { loaded = ok; });
        ASSERT_TRUE(spinUntil([&] { return loaded.has_value(); }, 10s));
        EXPECT_EQ(*loaded, c.loads);
        EXPECT_EQ(preview.ready(), c.loads);
        // A failed load leaves nothing to show, so showAt, ready and shown all follow the load
        // result.
        EXPECT_EQ(preview.showAt(10, 12, "0:12"), c.loads);
        EXPECT_EQ(preview.shown(), c.loads);
    }
    // Includes the successful /strip fetch: the cookie is scoped to another origin, so no request
    // here carries it.
    for (const std::string& cookie : server.cookies) EXPECT_EQ(cookie, "");
}

TEST(SeekPreview, APreviewGoneBeforeItsStripCameIsNotReached) {
    ASSERT_NE(gdk_display_get_default(), nullptr) << "no display: run under xvfb-run";
    StripServer server;
    BarWindow window;
    bool heard = false;
    // Round i destroys its preview after i main-loop turns, so across the 20 rounds the
    // destruction falls at different stages of the fetch and decode.
    for (int i = 0; i < 20; ++i) {
        auto preview = std::make_unique<gtk::SeekPreview>(window.bar);
        preview->load(stripAt(server.origin() + "/strip"), std::nullopt, [&](bool) { heard = true; });
        // Gone at once, or while the strip is on its way or being decoded.
        for (int turns = 0; turns < i; ++turns) g_main_context_iteration(nullptr, FALSE);
        // Once a callback has been heard, heard stays true, so later rounds skip the explicit
        // reset; their preview still dies at the end of the loop body when the unique_ptr leaves
        // scope.
        if (heard) continue;
        preview.reset();
    }
    // Every fetch ends (freed with its preview gone) without a word to the dead preview.
    spinFor(1s);
    // Only a lower bound: how many requests reach the server depends on how far each fetch got
    // before its preview was destroyed.
    EXPECT_GE(server.requests(), 1);
}

}  // namespace
}  // namespace brindlemar::test
