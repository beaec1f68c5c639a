/*
 * Builds the GTK player view: an overlay laid over the host content's overlay. It holds the video
 * box, the control bar, pass-through message and help layers, a next-up box, a skip-intro button,
 * and any back buttons or spinners added later. Motion, double clicks and the wheel over the
 * picture go to the controls; keys are caught on the toplevel window, hooked again whenever the
 * hierarchy changes. Full screen acts on that toplevel, while picture-in-picture moves the
 * engine's video widget and the lent seek row into a floating window and hands both back when it
 * ends.
 */
#include "platform/gtk/gtk_player_view.hpp"

#include "platform/gtk/gref.hpp"
#include "platform/gtk/gtk_player_engine.hpp"
#include "platform/gtk/gtk_floating_window.hpp"
#include "platform/gtk/gtk_player_controls.hpp"
#include "platform/gtk/gtk_view.hpp"

namespace brindlemar::gtk {

namespace {

// Space kept from the overlay's edges by the back button, the next-up box and the skip-intro
// button.
constexpr int edgeMargin = 20;

// Wraps a spinner made by addSpinner; destroying the wrapper takes the spinner out of its overlay.
class GtkSpinnerView final : public Spinner {
public:
    explicit GtkSpinnerView(GtkWidget* spinner) : spinner_(ref(spinner)) {}
    ~GtkSpinnerView() override {
        if (GtkWidget* parent = gtk_widget_get_parent(spinner_.get()))
            gtk_container_remove(GTK_CONTAINER(parent), spinner_.get());
    }
    // The spinner was created after the overlay was shown, so it stays hidden until started;
    // stopping hides it again.
    void startAnimation() override {
        gtk_spinner_start(GTK_SPINNER(spinner_.get()));
        gtk_widget_show(spinner_.get());
    }
    void stopAnimation() override {
        gtk_spinner_stop(GTK_SPINNER(spinner_.get()));
        gtk_widget_hide(spinner_.get());
    }

private:
    GRef<GtkWidget> spinner_;
};

// Linux has no system picture-in-picture: this small floating window takes the
// video while it lasts.
class PictureInPictureWindow {
public:
    // Moves `video` into a black box, puts a return button top-right and the lent seek row in a
    // bottom revealer, and routes the window's keys through `key`. `restore` runs from the return
    // button, and `closed` goes to the floating window.
    PictureInPictureWindow(GtkWidget* video, GtkWidget* seekRow, std::function<void()> restore,
                           std::function<void()> closed, std::function<bool(GtkWindow*, GdkEventKey*)> key)
        : restore_(std::move(restore)), key_(std::move(key)),
          floating_(FloatingWindowConfig{"Brindlemar \u00b7 Imagen en imagen", 384, 216, 256, 144, 16.0 / 9.0},
                    std::move(closed)) {
        GtkWindow* w = floating_.window();
        GtkWidget* overlay = gtk_overlay_new();
        box_ = gtk_event_box_new();
        paintBlack(box_);
        gtk_container_add(GTK_CONTAINER(overlay), box_);
        moveInto(video, GTK_CONTAINER(box_));
        GtkWidget* back = iconButton("view-restore-symbolic", "Volver al reproductor");
        gtk_widget_set_halign(back, GTK_ALIGN_END);
        gtk_widget_set_valign(back, GTK_ALIGN_START);
        gtk_widget_set_margin_top(back, 8);
        gtk_widget_set_margin_end(back, 8);
        handlers_.connect(back, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                              // Copied before the call, since destroying the window would destroy
                              // restore_ while it runs.
                              auto restore = static_cast<PictureInPictureWindow*>(d)->restore_;
                              restore();  // may destroy this window
                          }), this);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), back);
        // The seek bar, lent by the controls, along the bottom while the pointer is over
        // the window.
        seekBar_ = gtk_revealer_new();
        gtk_revealer_set_transition_type(GTK_REVEALER(seekBar_), GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
        gtk_widget_set_valign(seekBar_, GTK_ALIGN_END);
        seekBox_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_style_context_add_class(gtk_widget_get_style_context(seekBox_), "osd");
        gtk_widget_set_margin_start(seekBox_, 8);
        gtk_widget_set_margin_end(seekBox_, 8);
        gtk_widget_set_margin_bottom(seekBox_, 8);
        gtk_container_set_border_width(GTK_CONTAINER(seekBox_), 4);
        gtk_box_pack_start(GTK_BOX(seekBox_), seekRow, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(seekBar_), seekBox_);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), seekBar_);
        // Crossing events are enabled on the window so the two handlers below receive them.
        gtk_widget_add_events(GTK_WIDGET(w), GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
        for (const char* signal : {"enter-notify-event", "leave-notify-event"})
            handlers_.connect(w, signal, G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer d) -> gboolean {
                                  // Into or out of a part of the window is not into or out of it.
                                  if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
                                  auto* self = static_cast<PictureInPictureWindow*>(d);
                                  // Revealed on entering, hidden on leaving.
                                  gtk_revealer_set_reveal_child(GTK_REVEALER(self->seekBar_),
                                                                event->type == GDK_ENTER_NOTIFY);
                                  return FALSE;
                              }), this);
        // The player's keys work here as in the window it came from.
        for (const char* signal : {"key-press-event", "key-release-event"})
            handlers_.connect(w, signal, G_CALLBACK(+[](GtkWidget* window, GdkEventKey* event, gpointer d) -> gboolean {
                                  auto* self = static_cast<PictureInPictureWindow*>(d);
                                  // With no key function, or one that declines the event, GTK
                                  // handles the key as usual.
                                  return self->key_ && self->key_(GTK_WINDOW(window), event);
                              }), this);
        gtk_container_add(GTK_CONTAINER(w), overlay);
        // Bottom-right of the screen, clear of its edges.
        gtk_window_set_gravity(w, GDK_GRAVITY_SOUTH_EAST);
        // With south-east gravity, the position names the window's bottom-right corner: a work
        // area at 0,0 sized 1920 by 1080 puts that corner at 1896,1056. Without a work area, no
        // move is made.
        if (std::optional<GdkRectangle> area = workAreaNear(nullptr))
            gtk_window_move(w, area->x + area->width - 24, area->y + area->height - 24);
        gtk_widget_show_all(GTK_WIDGET(w));
    }

    ~PictureInPictureWindow() {
        // Handlers go first, so no crossing or key signal reaches this object while it is torn
        // down.
        handlers_.clear();
        // The seek row is the controls': it goes back to them before the window goes.
        if (GtkWidget* row = seekRow()) gtk_container_remove(GTK_CONTAINER(seekBox_), row);
        // The video is the player's: it leaves before the window goes.
        if (GtkWidget* video = gtk_bin_get_child(GTK_BIN(box_))) gtk_container_remove(GTK_CONTAINER(box_), video);
    }

    GtkWidget* seekRow() const {
        GList* children = gtk_container_get_children(GTK_CONTAINER(seekBox_));
        // The first child of seekBox_, which is the row packed in the constructor, or null.
        auto* row = children ? static_cast<GtkWidget*>(children->data) : nullptr;
        g_list_free(children);
        return row;
    }

    // Hands the video back to `box`.
    void giveBack(GtkWidget* box) {
        // After this, the destructor finds no video to remove; without it, the destructor takes
        // the video out and leaves it with no parent.
        if (GtkWidget* video = gtk_bin_get_child(GTK_BIN(box_))) moveInto(video, GTK_CONTAINER(box));
    }

private:
    std::function<void()> restore_;
    std::function<bool(GtkWindow*, GdkEventKey*)> key_;
    FloatingWindow floating_;
    // The black event box whose child is the video while the window lasts.
    GtkWidget* box_ = nullptr;
    GtkWidget* seekBar_ = nullptr;  // the revealer of the lent seek row
    GtkWidget* seekBox_ = nullptr;
    SignalHandlers handlers_;
};

// The player's keys reach the view through its toplevel
// window, before the focused widget (the page) sees them; the view follows its
// toplevel when it moves to another window.
class GtkPlayerView final : public PlayerView {
public:
    // Adds the overlay over the host content's overlay when there is one. The controls' actions
    // call back into this view, and the track choice is forwarded to events_, which setEvents
    // fills later.
    explicit GtkPlayerView(View& content)
        : host_(ref(hostOf(content))),
          controls_(PlayerControls::Actions{
              [this] { toggleFullscreen(); },
              [this] { startPictureInPicture(); },
              [this] {
                  if (events_.tracksChosen) events_.tracksChosen();
              },
              [this](bool shown) { showPointer(shown); },
          }) {
        root_ = sink(gtk_overlay_new());
        video_ = gtk_event_box_new();
        paintBlack(video_);
        // Motion, presses and both kinds of scroll must be enabled on the event box for the
        // handlers below.
        gtk_widget_add_events(video_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK |
                                          GDK_SMOOTH_SCROLL_MASK);
        handlers_.connect(video_, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                              static_cast<GtkPlayerView*>(d)->controls_.poke();
                              // Motion is not consumed, so other listeners still get it.
                              return FALSE;
                          }), this);
        // A double click on the picture: full screen.
        handlers_.connect(video_, "button-press-event",
                          G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer d) -> gboolean {
                              // Only a primary double click is taken; other presses pass on.
                              if (event->type != GDK_2BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
                              static_cast<GtkPlayerView*>(d)->toggleFullscreen();
                              return TRUE;
                          }), this);
        // The wheel over the picture: volume.
        handlers_.connect(video_, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer d) -> gboolean {
                              static_cast<GtkPlayerView*>(d)->scrolled(event);
                              // Every scroll is consumed, including sideways ones that scrolled
                              // ignores.
                              return TRUE;
                          }), this);
        // Reparenting may change the toplevel, so the key hooks move with it.
        handlers_.connect(root_.get(), "hierarchy-changed", G_CALLBACK(+[](GtkWidget*, GtkWidget*, gpointer d) {
                              static_cast<GtkPlayerView*>(d)->followToplevel();
                          }), this);
        gtk_container_add(GTK_CONTAINER(root_.get()), video_);
        gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), controls_.widget());
        for (GtkWidget* passive : {controls_.messageWidget(), controls_.helpWidget()}) {
            gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), passive);
            // The message and help layers let pointer events through to the widgets beneath.
            gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(root_.get()), passive, TRUE);
        }
        buildNextUp();
        buildSkipIntro();
        // Without a host, the view is built but shown nowhere until moveOver gives it one.
        if (host_) gtk_overlay_add_overlay(host_.get(), root_.get());
        gtk_widget_show_all(root_.get());
    }

    // Shows the pointer again and closes picture-in-picture without handing the video back, then
    // leaves full screen. After that, every signal is disconnected and the overlay leaves its
    // host.
    ~GtkPlayerView() override {
        showPointer(true);
        pip_.reset();
        leaveFullscreen();
        handlers_.clear();
        keys_.clear();
        removeFromSuperview();
    }

    // The controls get the player first. Then the old video widget leaves the box, and the new
    // player's widget, if the loaded engine has one, takes its place. An empty box makes
    // startPictureInPicture refuse.
    void setPlayer(std::weak_ptr<Player> player) override {
        controls_.setPlayer(player);
        if (GtkWidget* current = gtk_bin_get_child(GTK_BIN(video_)))
            gtk_container_remove(GTK_CONTAINER(video_), current);
        player_ = std::move(player);
        auto current = player_.lock();
        if (!current) return;
        const PlayerEngine* engine = loadedPlayerEngine();
        if (GtkWidget* widget = engine ? engine->videoWidgetOf(*current) : nullptr)
            moveInto(widget, GTK_CONTAINER(video_));
    }

    void setAllowsPictureInPicturePlayback(bool allowed) override {
        pipAllowed_ = allowed;
        controls_.setPictureInPictureAllowed(allowed);
        // Disallowing while the window is open closes it without asking to restore the interface.
        if (!allowed && pip_) endPictureInPicture(false);
    }

    void setPictureInPictureDelegate(PictureInPictureDelegate delegate) override {
        pipDelegate_ = std::move(delegate);
    }

    // Each call adds another top-left button, but backAction_ holds one action, so every back
    // button runs the latest call's action. The action is copied before it runs.
    void addBackButton(const std::string& title, std::function<void()> action) override {
        GtkWidget* button = labelButton(title.c_str());
        gtk_widget_set_halign(button, GTK_ALIGN_START);
        gtk_widget_set_valign(button, GTK_ALIGN_START);
        gtk_widget_set_margin_start(button, edgeMargin);
        gtk_widget_set_margin_top(button, edgeMargin);
        backAction_ = std::move(action);
        handlers_.connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                              auto action = static_cast<GtkPlayerView*>(data)->backAction_;
                              if (action) action();  // may destroy this view
                          }), this);
        gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), button);
        gtk_widget_show(button);
    }

    // A centred 64 by 64 spinner that lets pointer events through; the returned wrapper removes it
    // when destroyed.
    std::unique_ptr<Spinner> addSpinner() override {
        GtkWidget* spinner = gtk_spinner_new();
        gtk_widget_set_size_request(spinner, 64, 64);
        gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
        setAccessibleName(spinner, "Cargando");
        gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), spinner);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(root_.get()), spinner, TRUE);
        return std::make_unique<GtkSpinnerView>(spinner);
    }

    void setHidden(bool hidden) override { gtk_widget_set_visible(root_.get(), !hidden); }

    void moveOver(View& content) override {
        // A content without an overlay, or the current host, leaves the view where it is.
        GtkOverlay* target = hostOf(content);
        if (!target || target == host_.get()) return;
        removeFromSuperview();
        host_ = ref(target);
        gtk_overlay_add_overlay(host_.get(), root_.get());
    }

    void setEvents(PlayerViewEvents events) override { events_ = std::move(events); }

    void showNextUp(const std::string& title, int secondsLeft) override {
        gtk_label_set_text(GTK_LABEL(nextTitle_), ("Siguiente: " + title).c_str());
        // One second gets the singular, and negative counts show as 0, so -3 reads "Empieza en 0
        // segundos".
        const std::string left = secondsLeft == 1 ? "Empieza en 1 segundo"
                                                  : "Empieza en " + std::to_string(std::max(secondsLeft, 0)) + " segundos";
        gtk_label_set_text(GTK_LABEL(nextCountdown_), left.c_str());
        if (AtkObject* accessible = gtk_widget_get_accessible(nextUp_))
            atk_object_set_name(accessible, ("Siguiente: " + title).c_str());
        // Showing the box itself is enough, since its children were shown in buildNextUp.
        gtk_widget_show(nextUp_);
    }

    void hideNextUp() override { gtk_widget_hide(nextUp_); }

    void setSkipIntroVisible(bool visible) override { gtk_widget_set_visible(skipIntro_, visible); }

    void setPreviewStrip(const PreviewStrip& strip, const std::optional<HttpCookie>& cookie) override {
        controls_.setPreviewStrip(strip, cookie);
    }

    void removeFromSuperview() override {
        // Removed only while the overlay is still a child of the current host, so a second call
        // does nothing.
        if (host_ && gtk_widget_get_parent(root_.get()) == GTK_WIDGET(host_.get()))
            gtk_container_remove(GTK_CONTAINER(host_.get()), root_.get());
    }

private:
    // Hooks on the previous toplevel are dropped first; when the view is not inside a window, no
    // keys are hooked.
    void followToplevel() {
        keys_.clear();
        GtkWindow* toplevel = toplevelWindow();
        if (!toplevel) return;
        for (const char* signal : {"key-press-event", "key-release-event"})
            keys_.connect(toplevel, signal, G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer d) -> gboolean {
                              return static_cast<GtkPlayerView*>(d)->handleKey(event);
                          }), this);
    }

    bool handleKey(GdkEventKey* event) {
        // A hidden or unmapped view lets keys go on. Otherwise the controls get the key together
        // with the window's focus widget, or null.
        if (!gtk_widget_is_visible(root_.get()) || !gtk_widget_get_mapped(root_.get())) return false;
        GtkWindow* toplevel = toplevelWindow();
        return controls_.handleKey(event, toplevel ? gtk_window_get_focus(toplevel) : nullptr);
    }

    // Each whole wheel step changes the volume by one, and sideways scrolls are ignored.
    void scrolled(const GdkEventScroll* event) {
        if (event->direction == GDK_SCROLL_UP) {
            controls_.scrollVolume(1);
        } else if (event->direction == GDK_SCROLL_DOWN) {
            controls_.scrollVolume(-1);
        } else if (event->direction == GDK_SCROLL_SMOOTH) {
            // Touchpads scroll in small deltas: a step for each whole unit gathered.
            scrollGathered_ -= event->delta_y;
            // Scrolling up gives negative deltas, so two deltas of -0.6 gather 1.2: one step up,
            // with 0.2 kept. Truncation toward zero works the same way downwards: -1.7 gives -1
            // and keeps -0.7.
            const int steps = static_cast<int>(scrollGathered_);
            scrollGathered_ -= steps;
            if (steps != 0) controls_.scrollVolume(steps);
        }
    }

    // The pointer hides over the picture with the control bar, and comes back with it.
    void showPointer(bool shown) {
        // No cursor can be set before the box has its own window.
        if (!video_ || !gtk_widget_get_realized(video_)) return;
        GdkWindow* window = gtk_widget_get_window(video_);
        if (!window) return;
        GdkCursor* blank = shown ? nullptr : gdk_cursor_new_from_name(gdk_window_get_display(window), "none");
        // A null cursor puts the inherited one back. The blank cursor is released here, since the
        // window keeps its own reference.
        gdk_window_set_cursor(window, blank);
        if (blank) g_object_unref(blank);
    }

    // "Siguiente: <title>", the seconds left, and its two buttons, above the bar on the right.
    void buildNextUp() {
        // Built once and kept hidden; showNextUp fills the labels and shows the box.
        nextUp_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_style_context_add_class(gtk_widget_get_style_context(nextUp_), "osd");
        gtk_widget_set_halign(nextUp_, GTK_ALIGN_END);
        gtk_widget_set_valign(nextUp_, GTK_ALIGN_END);
        gtk_widget_set_margin_end(nextUp_, edgeMargin);
        gtk_widget_set_margin_bottom(nextUp_, 140);
        nextTitle_ = safeLabel("");
        gtk_label_set_xalign(GTK_LABEL(nextTitle_), 0);
        gtk_label_set_ellipsize(GTK_LABEL(nextTitle_), PANGO_ELLIPSIZE_END);
        gtk_label_set_max_width_chars(GTK_LABEL(nextTitle_), 40);
        nextCountdown_ = safeLabel("");
        gtk_label_set_xalign(GTK_LABEL(nextCountdown_), 0);
        GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* now = labelButton("Reproducir ahora");
        GtkWidget* cancel = labelButton("Cancelar");
        handlers_.connect(now, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                              auto action = static_cast<GtkPlayerView*>(d)->events_.playNextNow;
                              if (action) action();  // may destroy this view
                          }), this);
        handlers_.connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                              auto action = static_cast<GtkPlayerView*>(d)->events_.cancelNext;
                              if (action) action();
                          }), this);
        gtk_box_pack_start(GTK_BOX(buttons), now, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(buttons), cancel, FALSE, FALSE, 0);
        for (GtkWidget* w : {nextTitle_, nextCountdown_, buttons}) {
            gtk_widget_set_margin_start(w, 14);
            gtk_widget_set_margin_end(w, 14);
            gtk_box_pack_start(GTK_BOX(nextUp_), w, FALSE, FALSE, 0);
        }
        gtk_widget_set_margin_top(nextTitle_, 12);
        gtk_widget_set_margin_bottom(buttons, 12);
        PangoAttrList* bold = pango_attr_list_new();
        pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        gtk_label_set_attributes(GTK_LABEL(nextTitle_), bold);
        pango_attr_list_unref(bold);
        gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), nextUp_);
        gtk_widget_show_all(nextUp_);
        // No-show-all stops the constructor's show_all from revealing the box before showNextUp.
        gtk_widget_set_no_show_all(nextUp_, TRUE);
        gtk_widget_hide(nextUp_);
    }

    void buildSkipIntro() {
        // Hidden and left out of the constructor's show_all until setSkipIntroVisible shows it.
        skipIntro_ = labelButton("Saltar intro");
        gtk_widget_set_halign(skipIntro_, GTK_ALIGN_END);
        gtk_widget_set_valign(skipIntro_, GTK_ALIGN_END);
        gtk_widget_set_margin_end(skipIntro_, edgeMargin);
        gtk_widget_set_margin_bottom(skipIntro_, 96);
        handlers_.connect(skipIntro_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                              auto action = static_cast<GtkPlayerView*>(d)->events_.skipIntro;
                              if (action) action();
                          }), this);
        gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), skipIntro_);
        gtk_widget_set_no_show_all(skipIntro_, TRUE);
        gtk_widget_hide(skipIntro_);
    }

    GtkWindow* toplevelWindow() const {
        GtkWidget* toplevel = gtk_widget_get_toplevel(root_.get());
        // Null while the overlay is not inside a window, since its topmost ancestor is then not a
        // GtkWindow.
        return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    }

    // The window made full screen is remembered, so leaving acts on that window even if the view
    // has moved since.
    void toggleFullscreen() {
        if (fullscreenWindow_) {
            leaveFullscreen();
            return;
        }
        // Nothing happens when the view is not inside a window.
        if (GtkWindow* window = toplevelWindow()) {
            fullscreenWindow_ = ref(window);
            gtk_window_fullscreen(window);
            controls_.setFullscreen(true);
        }
    }

    void leaveFullscreen() {
        if (!fullscreenWindow_) return;
        gtk_window_unfullscreen(fullscreenWindow_.get());
        fullscreenWindow_.reset();
        controls_.setFullscreen(false);
    }

    void startPictureInPicture() {
        // Refused when not allowed, when already running, without a player, or with no video
        // widget in the box.
        if (!pipAllowed_ || pip_ || player_.expired()) return;
        GtkWidget* video = gtk_bin_get_child(GTK_BIN(video_));
        if (!video) return;
        // Full screen is left before the floating window opens.
        leaveFullscreen();
        // The delegate hears of the start before the window is built, and didStart after it is
        // shown.
        if (pipDelegate_.shouldAutomaticallyDismissAtStart) pipDelegate_.shouldAutomaticallyDismissAtStart(*this);
        // The seek row is lent for the window's lifetime and taken back in endPictureInPicture.
        // Keys in the floating window use that window's own focus widget.
        pip_ = std::make_unique<PictureInPictureWindow>(
            video, controls_.lendSeekRow(), [this] { endPictureInPicture(true); }, [this] { endPictureInPicture(false); },
            [this](GtkWindow* window, GdkEventKey* event) {
                return controls_.handleKey(event, gtk_window_get_focus(window));
            });
        if (pipDelegate_.didStart) pipDelegate_.didStart(*this);
    }

    // The return control asks to restore the interface first, then the picture
    // ends; closing the window only ends it.
    void endPictureInPicture(bool restore) {
        if (!pip_) return;
        // The video goes back before the window is destroyed. The seek row is taken back only
        // after the window's destructor has removed it.
        pip_->giveBack(video_);
        pip_.reset();
        controls_.takeBackSeekRow();
        // Nothing waits on the answer: the view is back in place already.
        if (restore && pipDelegate_.restoreUserInterface) pipDelegate_.restoreUserInterface(*this, [](bool) {});
        if (pipDelegate_.didStop) pipDelegate_.didStop(*this);
    }

    GRef<GtkOverlay> host_;
    GRef<GtkWidget> root_;
    // The event box whose only child is the engine's video widget, when there is one.
    GtkWidget* video_ = nullptr;
    SignalHandlers handlers_;
    PlayerControls controls_;
    std::weak_ptr<Player> player_;
    SignalHandlers keys_;  // on the toplevel window, for as long as it is ours
    bool pipAllowed_ = false;
    PictureInPictureDelegate pipDelegate_;
    std::unique_ptr<PictureInPictureWindow> pip_;
    GRef<GtkWindow> fullscreenWindow_;
    std::function<void()> backAction_;
    PlayerViewEvents events_;
    GtkWidget* nextUp_ = nullptr;
    GtkWidget* nextTitle_ = nullptr;
    GtkWidget* nextCountdown_ = nullptr;
    GtkWidget* skipIntro_ = nullptr;
    // The share of smooth scrolling not yet turned into volume steps, always strictly between -1
    // and 1.
    double scrollGathered_ = 0;
};

}  // namespace

// Builds the view over `content` at once; the class itself stays inside this file.
std::unique_ptr<PlayerView> createPlayerView(View& content) {
    return std::make_unique<GtkPlayerView>(content);
}

}  // namespace brindlemar::gtk
