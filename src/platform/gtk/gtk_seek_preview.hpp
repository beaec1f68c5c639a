// The picture of a moment over the seek bar: a popover above the pointer with the
// picture the strip holds for the time under it, and that time in words. The strip
// is fetched once, off the main loop, and kept while the preview lasts.
#pragma once

#include <gtk/gtk.h>

#include <cairo.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/gtk/gref.hpp"
#include "platform/gtk/gsignals.hpp"
#include "platform/preview_strip.hpp"
#include "platform/web_view.hpp"

namespace brindlemar::gtk {

class SeekPreview {
public:
    // The popover points at `seekBar`, which must outlive the preview.
    explicit SeekPreview(GtkWidget* seekBar);
    ~SeekPreview();
    SeekPreview(const SeekPreview&) = delete;
    SeekPreview& operator=(const SeekPreview&) = delete;

    // Fetches `strip` with `cookie`, which goes to the strip's origin only. `loaded`
    // hears whether it came (on the main loop; never after the preview is gone).
    void load(const PreviewStrip& strip, const std::optional<HttpCookie>& cookie,
              std::function<void(bool)> loaded = {});
    // The strip is here and can be shown.
    bool ready() const { return surface_ != nullptr; }
    // Shows the picture of `seconds` above `x` (in the bar's coordinates), with `text`
    // under it. False, and nothing shown, when the strip has no picture for it.
    bool showAt(int x, double seconds, const std::string& text);
    void hide();
    bool shown() const;
    // Which picture is up (for the checks of the shown picture).
    std::optional<TileRect> shownTile() const { return tile_; }
    GtkWidget* popover() const { return popover_.get(); }

private:
    struct Fetch;
    static void fetched(GObject* source, GAsyncResult* result, gpointer data);
    static void decoded(GObject* source, GAsyncResult* result, gpointer data);

    GtkWidget* seekBar_;
    GRef<GtkWidget> popover_;
    GtkWidget* picture_ = nullptr;
    GtkWidget* time_ = nullptr;
    SignalHandlers handlers_;
    PreviewStrip strip_;
    GRef<GCancellable> cancellable_;
    cairo_surface_t* surface_ = nullptr;  // the whole strip, once decoded
    std::optional<TileRect> tile_;
};

}  // namespace brindlemar::gtk
