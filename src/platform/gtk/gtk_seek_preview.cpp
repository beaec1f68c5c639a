/*
 * Shows, in a popover above the seek bar, one tile of a preview strip that is fetched and decoded
 * off the main loop. load cancels any earlier fetch, drops the old surface and sends a GET through
 * a libsoup session. fetched checks the answer and hands the body to a GTask that turns it into a
 * cairo RGB24 surface on a worker thread, and decoded stores that surface on the preview back on
 * the main loop. A heap Fetch is passed from step to step by release and retaken in a unique_ptr,
 * and the cancellable it shares with the preview makes a stale fetch only free itself. showAt
 * picks the tile for a time and the draw handler paints only that tile.
 */
#include "platform/gtk/gtk_seek_preview.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>

#include <cstring>
#include <memory>

#include "bridge/url.hpp"
#include "platform/gtk/gtk_accessible_widgets.hpp"

namespace brindlemar::gtk {

namespace {

// A strip of 200 pictures of 160 x 90 is some 300 KB; anything far past that is not one.
constexpr gsize maxStripBytes = 16 * 1024 * 1024;

// The strip's pixels, copied into a surface that cairo paints from without a
// conversion at each draw. Runs on a worker thread: it touches nothing but its own
// pixbuf and surface.
cairo_surface_t* surfaceOf(GdkPixbuf* pixbuf) {
    // Width, height and channel count describe the decoded pixbuf; the strip may hold alpha,
    // giving four channels.
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // Only 8-bit samples with at least red, green and blue are copied; a null result makes decoded
    // report "not a picture".
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) return nullptr;
    // RGB24 keeps each pixel in a native-endian 32-bit word with the top byte unused, which is why
    // the loop below builds whole words rather than writing bytes.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // A surface that cannot be made comes back in an error state rather than as null, and it must
    // still be destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Cairo requires a flush before its pixel data is written directly.
    cairo_surface_flush(surface);
    const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
    const int inStride = gdk_pixbuf_get_rowstride(pixbuf);
    unsigned char* out = cairo_image_surface_get_data(surface);
    const int outStride = cairo_image_surface_get_stride(surface);
    // Each row is found through its own side's stride, since pixbuf and cairo rows can be padded
    // differently; `from` steps by `channels`, so a fourth alpha byte is skipped. For example,
    // bytes 0x12, 0x34, 0x56 become the word 0x00123456.
    for (int y = 0; y < height; ++y) {
        const guchar* from = in + static_cast<std::size_t>(y) * inStride;
        auto* to = reinterpret_cast<guint32*>(out + static_cast<std::size_t>(y) * outStride);
        for (int x = 0; x < width; ++x, from += channels)
            to[x] = (guint32{from[0]} << 16) | (guint32{from[1]} << 8) | guint32{from[2]};
    }
    // Without mark_dirty, cairo would not know the data changed outside its own drawing calls.
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Worker-thread body of the decode task; the task data is the fetched GBytes, which the task
// frees. Decode errors are dropped, and an unreadable body gives a null result. The surface is
// returned with cairo_surface_destroy so that GTask frees it if nobody takes it.
void decodeStrip(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* bytes = static_cast<GBytes*>(data);
    GRef<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    GError* error = nullptr;
    GRef<GdkPixbuf> pixbuf = adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, &error));
    cairo_surface_t* surface = pixbuf ? surfaceOf(pixbuf.get()) : nullptr;
    if (error) g_error_free(error);
    g_task_return_pointer(task, surface, reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
}

}  // namespace

// One fetch under way: it outlives the preview when the preview goes first, and then
// only frees itself (the cancellable says so).
struct SeekPreview::Fetch {
    // Read only in decoded, and only after cancelled() is false, which means the preview still
    // exists.
    SeekPreview* preview;
    // The same object as the preview's cancellable_, which load and the destructor cancel.
    GRef<GCancellable> cancellable;
    // Kept here so the session lives until the send finishes.
    GRef<SoupSession> session;
    GRef<SoupMessage> message;
    std::function<void(bool)> loaded;

    bool cancelled() const { return g_cancellable_is_cancelled(cancellable.get()); }
    // Does nothing once cancelled, so `loaded` never runs for a replaced fetch or a preview that
    // is gone.
    void finish(bool ok, const char* why = "") {
        if (cancelled()) return;
        g_log("brindlemar", G_LOG_LEVEL_DEBUG, "seek bar pictures %s%s", ok ? "ready" : "not had: ", why);
        if (loaded) loaded(ok);
    }
};

// The popover is non-modal and sits above the point it is given.
SeekPreview::SeekPreview(GtkWidget* seekBar) : seekBar_(seekBar) {
    popover_ = sink(gtk_popover_new(seekBar));
    gtk_popover_set_modal(GTK_POPOVER(popover_.get()), FALSE);
    gtk_popover_set_position(GTK_POPOVER(popover_.get()), GTK_POS_TOP);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // It follows the pointer: a fade at each showing would lag behind it.
    gtk_popover_set_transitions_enabled(GTK_POPOVER(popover_.get()), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_set_can_focus(popover_.get(), FALSE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    picture_ = gtk_drawing_area_new();
    setAccessibleName(picture_, "Vista previa");
    time_ = safeLabel("");
    gtk_container_add(GTK_CONTAINER(box), picture_);
    gtk_container_add(GTK_CONTAINER(box), time_);
    gtk_container_add(GTK_CONTAINER(popover_.get()), box);
    // Only the contents are shown here; the popover stays hidden until showAt pops it up.
    gtk_widget_show_all(box);
    // Paints the current tile: the whole strip is offset by the tile's origin and clipped to the
    // tile's size. For a 160 x 90 tile at (320, 90), the source goes to (-320, -90) and the fill
    // covers (0, 0)–(160, 90).
    handlers_.connect(picture_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer d) -> gboolean {
                          auto* self = static_cast<SeekPreview*>(d);
                          if (!self->surface_ || !self->tile_) return FALSE;
                          cairo_set_source_surface(cr, self->surface_, -self->tile_->x, -self->tile_->y);
                          cairo_rectangle(cr, 0, 0, self->tile_->width, self->tile_->height);
                          cairo_fill(cr);
                          return FALSE;
                      }), this);
}

// The fetch is cancelled first, so its callbacks only free themselves. The draw handler is removed
// before the popover goes, so it cannot reach a dead preview.
SeekPreview::~SeekPreview() {
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    handlers_.clear();
    gtk_widget_destroy(popover_.get());
    if (surface_) cairo_surface_destroy(surface_);
}

// Steps run in this order: cancel, drop the surface (ready() becomes false), hide, then start
// afresh with a new cancellable for this fetch alone.
void SeekPreview::load(const PreviewStrip& strip, const std::optional<HttpCookie>& cookie,
                       std::function<void(bool)> loaded) {
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    if (surface_) cairo_surface_destroy(std::exchange(surface_, nullptr));
    hide();
    strip_ = strip;
    cancellable_ = adopt(g_cancellable_new());
    auto fetch = std::make_unique<Fetch>();
    fetch->preview = this;
    fetch->cancellable = cancellable_;
    fetch->loaded = std::move(loaded);
    // soup_message_new gives null for an address it cannot parse; that case is reported at once,
    // from inside load.
    fetch->message = adopt(soup_message_new("GET", strip.url.c_str()));
    if (!fetch->message) {
        fetch->finish(false, "not an address");
        return;
    }
    // The service's secret goes to the service alone.
    if (cookie && isOnOrigin(strip.url, cookie->origin)) {
        // The Cookie header carries a single name=value pair.
        const std::string header = cookie->name + "=" + cookie->value;
        soup_message_headers_append(soup_message_get_request_headers(fetch->message.get()), "Cookie", header.c_str());
    }
    // The session has one connection, and a request gives up after 30 seconds.
    fetch->session = adopt(soup_session_new_with_options("max-conns", 1, "timeout", 30, nullptr));
    // From here on, the callback owns the Fetch.
    Fetch* raw = fetch.release();
    soup_session_send_and_read_async(raw->session.get(), raw->message.get(), G_PRIORITY_LOW, raw->cancellable.get(),
                                     &SeekPreview::fetched, raw);
}

// The callback retakes the Fetch, so every path frees it; the transport error itself is not kept.
void SeekPreview::fetched(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    if (error) g_error_free(error);
    // A body counts only with status 200 and a size from 1 byte up to maxStripBytes; a 300 KB
    // strip passes and a 20 MiB one does not.
    const bool ok = body && soup_message_get_status(fetch->message.get()) == SOUP_STATUS_OK &&
                    g_bytes_get_size(body) > 0 && g_bytes_get_size(body) <= maxStripBytes;
    // A cancelled fetch also ends here, where finish stays silent.
    if (!ok || fetch->cancelled()) {
        if (body) g_bytes_unref(body);
        fetch->finish(false, "no strip in the answer");
        return;
    }
    // Decoded on a worker thread: a strip is a large picture.
    GCancellable* cancellable = fetch->cancellable.get();
    // The task has no source object; the Fetch rides along as callback data to decoded.
    GTask* task = g_task_new(nullptr, cancellable, &SeekPreview::decoded, fetch.release());
    // The body now belongs to the task and is freed with it.
    g_task_set_task_data(task, body, reinterpret_cast<GDestroyNotify>(g_bytes_unref));
    g_task_run_in_thread(task, decodeStrip);
    // While it runs, the task holds its own reference, so this one can be dropped now.
    g_object_unref(task);
}

void SeekPreview::decoded(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
    // Taken before the cancellable is looked at: a task that was cancelled returns
    // its result all the same, and it is freed here.
    auto* surface = static_cast<cairo_surface_t*>(g_task_propagate_pointer(G_TASK(result), nullptr));
    if (fetch->cancelled() || !surface) {
        if (surface) cairo_surface_destroy(surface);
        fetch->finish(false, "not a picture");
        return;
    }
    // The preview is known to be alive here, since its destructor would have cancelled the fetch.
    fetch->preview->surface_ = surface;
    fetch->finish(true);
}

bool SeekPreview::showAt(int x, double seconds, const std::string& text) {
    // No surface or no index for the time leads to hiding and false.
    std::optional<std::size_t> index = surface_ ? previewIndexAt(strip_, seconds) : std::nullopt;
    std::optional<TileRect> tile =
        index ? previewTile(strip_, *index, cairo_image_surface_get_width(surface_),
                            cairo_image_surface_get_height(surface_))
              : std::nullopt;
    if (!tile) {
        hide();
        return false;
    }
    // Resizing and redrawing happen only when the tile changes; moving within one tile only
    // updates the text and the position.
    if (tile != tile_) {
        tile_ = tile;
        gtk_widget_set_size_request(picture_, tile->width, tile->height);
        gtk_widget_queue_draw(picture_);
    }
    gtk_label_set_text(GTK_LABEL(time_), text.c_str());
    GtkAllocation bar;
    gtk_widget_get_allocation(seekBar_, &bar);
    // The popover points at a 1-pixel-wide rectangle at `x` that covers the top half of the bar.
    const GdkRectangle at{x, 0, 1, bar.height / 2};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover_.get()), &at);
    // Popping up only when hidden keeps repeated pointer motion from popping it up again.
    if (!gtk_widget_get_visible(popover_.get())) gtk_popover_popup(GTK_POPOVER(popover_.get()));
    return true;
}

void SeekPreview::hide() {
    if (gtk_widget_get_visible(popover_.get())) gtk_popover_popdown(GTK_POPOVER(popover_.get()));
}

bool SeekPreview::shown() const {
    return gtk_widget_get_visible(popover_.get());
}

}  // namespace brindlemar::gtk
