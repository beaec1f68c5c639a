// The control bar itself: its widgets, what it shows of the player, when it shows,
// and the message and the list of keys laid over the picture.
#include "platform/gtk/gtk_player_controls.hpp"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <string>

#include "platform/gtk/gtk_accessible_widgets.hpp"
#include "platform/media_time.hpp"
#include "player/chapters.hpp"
#include "player/player_keys.hpp"
#include "player/player_steps.hpp"

namespace brindlemar::gtk {

namespace {

// Milliseconds without a poke before a playing video's bar fades out.
constexpr guint hideAfterMs = 3000;
// How long the message over the picture stays after each showMessage.
constexpr guint messageMs = 1500;
// Volume slider step; 1.0 on the slider is 100 %, so each step is 5 %.
constexpr double volumeStep = 0.05;

// A box on the dark background of on-picture controls; what it holds keeps `padding`
// px from its edges.
GtkWidget* osdBox(GtkOrientation orientation, int spacing) {
    GtkWidget* box = gtk_box_new(orientation, spacing);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "osd");
    return box;
}

// Puts the same margin on all four sides of the widget.
void pad(GtkWidget* widget, int padding) {
    gtk_widget_set_margin_start(widget, padding);
    gtk_widget_set_margin_end(widget, padding);
    gtk_widget_set_margin_top(widget, padding);
    gtk_widget_set_margin_bottom(widget, padding);
}

}  // namespace

// The revealer, the message and the key list are separate top-level widgets held by this object
// and placed over the picture by whoever owns the controls. The constructor starts with the bar
// revealed and the hide timer running.
PlayerControls::PlayerControls(Actions actions) : actions_(std::move(actions)) {
    revealer_ = sink(gtk_revealer_new());
    GtkWidget* revealer = revealer_.get();
    gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
    gtk_widget_set_valign(revealer, GTK_ALIGN_END);
    gtk_widget_set_halign(revealer, GTK_ALIGN_FILL);

    // The bar stays while the pointer rests on it (into one of its parts is still on it).
    gtk_widget_add_events(revealer, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    for (const char* signal : {"enter-notify-event", "leave-notify-event"})
        handlers_.connect(revealer, signal, G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer d) -> gboolean {
                              // Crossings into or out of a child widget are ignored, so moving
                              // from the bar's background onto one of its buttons doesn't count as
                              // leaving.
                              if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
                              // scheduleHide's timeout reads this and keeps the bar up while it is
                              // true.
                              static_cast<PlayerControls*>(d)->pointerOnBar_ = event->type == GDK_ENTER_NOTIFY;
                              return FALSE;
                          }), this);

    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    // The box is owned by the revealer, not by a reference here; takeBackSeekRow compares the seek
    // row's parent against it.
    bar_ = bar;
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "osd");
    gtk_widget_set_margin_start(bar, 12);
    gtk_widget_set_margin_end(bar, 12);
    gtk_widget_set_margin_bottom(bar, 12);
    gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
    gtk_container_add(GTK_CONTAINER(revealer), bar);

    // Starts with the pause icon; refreshPlayState changes it to match the player.
    playButton_ = iconButton("media-playback-pause-symbolic", "Pausa");
    handlers_.connect(playButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                          static_cast<PlayerControls*>(d)->togglePause();
                      }), this);

    elapsed_ = safeLabel("0:00");
    total_ = safeLabel("0:00");
    // The range 0 to 1 is only a starting value; refreshTime resets the range to the item's
    // duration.
    seekBar_ = safeScale(0, 1, 1);
    gtk_scale_set_draw_value(GTK_SCALE(seekBar_), FALSE);
    gtk_widget_set_hexpand(seekBar_, TRUE);
    if (AtkObject* accessible = gtk_widget_get_accessible(seekBar_)) atk_object_set_name(accessible, "Posición");
    // Hovering tells the time under the pointer and its chapter's title: in a tooltip,
    // or, once the strip of pictures is here, under the picture of that moment (also
    // while the bar is dragged).
    gtk_widget_set_has_tooltip(seekBar_, TRUE);
    handlers_.connect(seekBar_, "query-tooltip",
                      G_CALLBACK(+[](GtkWidget* widget, gint x, gint, gboolean keyboard, GtkTooltip* tooltip,
                                     gpointer d) -> gboolean {
                          auto* self = static_cast<PlayerControls*>(d);
                          // Once a preview strip is ready, pointer hovering shows its picture and
                          // text instead, so the tooltip is declined. Keyboard tooltips still show
                          // the value under focus.
                          if (!keyboard && self->preview_ && self->preview_->ready()) return FALSE;
                          const double seconds =
                              keyboard ? gtk_range_get_value(GTK_RANGE(widget)) : self->secondsUnder(x);
                          gtk_tooltip_set_text(tooltip, self->hoverText(seconds).c_str());
                          return TRUE;
                      }), this);
    // Seen before the bar's own handling of the event, which takes motion for itself.
    gtk_widget_add_events(seekBar_, GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    handlers_.connect(seekBar_, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer d) -> gboolean {
                          auto* self = static_cast<PlayerControls*>(d);
                          if (event->type == GDK_MOTION_NOTIFY) {
                              self->hoverBar(event->motion.x);
                          } else if (event->type == GDK_ENTER_NOTIFY) {
                              self->hoverBar(event->crossing.x);
                          } else if (event->type == GDK_LEAVE_NOTIFY && self->preview_ && !self->barHeld_) {
                              self->preview_->hide();
                          }
                          // Returning FALSE lets the scale go on handling the event as usual.
                          return FALSE;
                      }), this);
    // While a button holds the bar (a click, a drag), its seeks go to keyframes, for a
    // picture at each step; letting go seeks exactly where the bar was left. Run before
    // the bar's own handling of the press and the release.
    handlers_.connect(seekBar_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer d) -> gboolean {
                          // Set before the scale moves its value for the press, so even the first
                          // value change of a click goes through barRun_.
                          static_cast<PlayerControls*>(d)->barHeld_ = true;
                          return FALSE;
                      }), this);
    handlers_.connect(seekBar_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer d) -> gboolean {
                          static_cast<PlayerControls*>(d)->letGoOfBar();
                          return FALSE;
                      }), this);
    // A lost grab is treated as a release, so barHeld_ can't stay stuck on.
    handlers_.connect(seekBar_, "grab-broken-event", G_CALLBACK(+[](GtkWidget*, GdkEventGrabBroken*, gpointer d) -> gboolean {
                          static_cast<PlayerControls*>(d)->letGoOfBar();
                          return FALSE;
                      }), this);
    handlers_.connect(seekBar_, "value-changed", G_CALLBACK(+[](GtkRange* range, gpointer d) {
                          auto* self = static_cast<PlayerControls*>(d);
                          // Value changes made by refreshTime and refreshSettings are skipped
                          // here. Without this, each periodic time update would seek the player to
                          // where it already is.
                          if (self->updatingControls_) return;
                          auto player = self->player_.lock();
                          if (!player) return;
                          // While held, seeks go through barRun_ and land on keyframes; otherwise
                          // the player seeks exactly to the value.
                          if (self->barHeld_) self->barRun_.seek(*player, gtk_range_get_value(range));
                          else player->seek(gtk_range_get_value(range));
                      }), this);

    muteButton_ = iconButton("audio-volume-high-symbolic", "Silenciar");
    handlers_.connect(muteButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                          static_cast<PlayerControls*>(d)->perform(PlayerCommand::ToggleMute);
                      }), this);
    // A slider in the bar, not GTK's volume button (see defunctSafe). Past the mark
    // at 100 % the sound is boosted.
    volume_ = safeScale(0, Player::maxVolume, volumeStep);
    gtk_scale_set_draw_value(GTK_SCALE(volume_), FALSE);
    gtk_scale_add_mark(GTK_SCALE(volume_), 1.0, GTK_POS_BOTTOM, nullptr);
    gtk_widget_set_size_request(volume_, 96, -1);
    gtk_range_set_value(GTK_RANGE(volume_), 1.0);
    setAccessibleName(volume_, "Volumen");
    handlers_.connect(volume_, "value-changed", G_CALLBACK(+[](GtkRange* range, gpointer d) {
                          auto* self = static_cast<PlayerControls*>(d);
                          if (self->updatingControls_) return;
                          if (auto player = self->player_.lock()) player->setVolume(gtk_range_get_value(range));
                      }), this);

    // The label is replaced by rateLabel in refreshSettings. The menu's items are rebuilt by
    // fillSpeedMenu each time it is shown.
    speedButton_ = menuButton("1\u00d7");
    setAccessibleName(speedButton_, "Velocidad");
    GtkWidget* speedMenu = gtk_menu_new();
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(speedButton_), speedMenu);
    // Every popup is recorded so the destructor can close any that are open before destroying the
    // bar.
    popups_.push_back(speedMenu);
    handlers_.connect(speedMenu, "show", G_CALLBACK(+[](GtkWidget* popup, gpointer d) {
                          static_cast<PlayerControls*>(d)->fillSpeedMenu(popup);
                      }), this);

    GtkWidget* settingsButton = defunctSafe(GTK_TYPE_MENU_BUTTON, GTK_TYPE_MENU_BUTTON_ACCESSIBLE);
    gtk_button_set_image(GTK_BUTTON(settingsButton),
                         gtk_image_new_from_icon_name("preferences-system-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_button_set_relief(GTK_BUTTON(settingsButton), GTK_RELIEF_NONE);
    setAccessibleName(settingsButton, "Ajustes de reproducción");
    GtkWidget* settingsPopover = buildSettingsPopover(settingsButton);
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(settingsButton), settingsPopover);
    popups_.push_back(settingsPopover);

    GtkWidget* audioButton = menuButton("Audio");
    GtkWidget* subtitleButton = menuButton("Subtítulos");
    for (auto [button, characteristic] : {std::pair{audioButton, MediaCharacteristic::Audible},
                                          std::pair{subtitleButton, MediaCharacteristic::Legible}}) {
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), menu);
        popups_.push_back(menu);
        // The characteristic is stored as int data on the menu, so one handler serves both menus
        // and knows which kind of tracks to list.
        g_object_set_data(G_OBJECT(menu), "characteristic", GINT_TO_POINTER(static_cast<int>(characteristic)));
        // The tracks are read as the menu is shown, before it is sized and placed, so it
        // always lists the current ones in full.
        handlers_.connect(menu, "show", G_CALLBACK(+[](GtkWidget* popup, gpointer d) {
                              auto c = static_cast<MediaCharacteristic>(
                                  GPOINTER_TO_INT(g_object_get_data(G_OBJECT(popup), "characteristic")));
                              static_cast<PlayerControls*>(d)->fillTrackMenu(popup, c);
                          }), this);
    }

    fullscreenButton_ = iconButton("view-fullscreen-symbolic", "Pantalla completa");
    handlers_.connect(fullscreenButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                          auto action = static_cast<PlayerControls*>(d)->actions_.toggleFullscreen;
                          if (action) action();
                      }), this);
    pipButton_ = iconButton("view-restore-symbolic", "Imagen en imagen");
    handlers_.connect(pipButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                          auto action = static_cast<PlayerControls*>(d)->actions_.pictureInPicture;
                          if (action) action();  // may destroy these controls
                      }), this);

    // Two rows: the seek bar with its times over the whole width, the buttons under it,
    // so that the bar keeps its length in a small window too. The seek row can be lent
    // to the picture-in-picture window. A click leaves the keyboard where it was: only
    // Tab brings it into the bar.
    GtkWidget* seekRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // The extra reference keeps the row alive while it is out of the bar, between lendSeekRow and
    // takeBackSeekRow.
    seekRow_ = ref(seekRow);
    GtkWidget* buttonRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    for (GtkWidget* w : {elapsed_, seekBar_, total_}) {
        gtk_widget_set_focus_on_click(w, FALSE);
        // Only the seek bar expands and fills; the two time labels keep their natural width at
        // either end.
        gtk_box_pack_start(GTK_BOX(seekRow), w, w == seekBar_, w == seekBar_, 0);
    }
    for (GtkWidget* w : {playButton_, muteButton_, volume_, speedButton_, settingsButton, audioButton, subtitleButton}) {
        gtk_widget_set_focus_on_click(w, FALSE);
        gtk_box_pack_start(GTK_BOX(buttonRow), w, FALSE, FALSE, 0);
    }
    // Packed from the end, so these two sit at the right edge of the button row.
    for (GtkWidget* w : {pipButton_, fullscreenButton_}) {
        gtk_widget_set_focus_on_click(w, FALSE);
        gtk_box_pack_end(GTK_BOX(buttonRow), w, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(bar), seekRow);
    gtk_container_add(GTK_CONTAINER(bar), buttonRow);
    gtk_widget_show_all(revealer);
    // No-show-all keeps later show_all calls from revealing the button; only
    // setPictureInPictureAllowed shows it.
    gtk_widget_set_no_show_all(pipButton_, TRUE);
    gtk_widget_hide(pipButton_);

    // The message over the picture.
    message_ = sink(osdBox(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_widget_set_halign(message_.get(), GTK_ALIGN_CENTER);
    gtk_widget_set_valign(message_.get(), GTK_ALIGN_START);
    gtk_widget_set_margin_top(message_.get(), 24);
    messageText_ = safeLabel("");
    pad(messageText_, 10);
    gtk_container_add(GTK_CONTAINER(message_.get()), messageText_);
    // Stays hidden through show_all calls until showMessage shows it.
    gtk_widget_set_no_show_all(message_.get(), TRUE);

    // The list of keys.
    help_ = sink(osdBox(GTK_ORIENTATION_VERTICAL, 8));
    gtk_widget_set_halign(help_.get(), GTK_ALIGN_CENTER);
    gtk_widget_set_valign(help_.get(), GTK_ALIGN_CENTER);
    GtkWidget* heading = safeLabel("Teclas del reproductor");
    gtk_style_context_add_class(gtk_widget_get_style_context(heading), "title");
    // One bold attribute list serves the heading and every key label; it is released after the
    // last label is set.
    PangoAttrList* bold = pango_attr_list_new();
    pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(heading), bold);
    gtk_widget_set_margin_top(heading, 16);
    gtk_container_add(GTK_CONTAINER(help_.get()), heading);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 24);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
    int row = 0;
    // Each line is one grid row: the keys are bold and right-aligned in column 0, and the action
    // is left-aligned in column 1.
    auto addLine = [&](const std::string& keys, const std::string& action) {
        GtkWidget* keyLabel = safeLabel(keys.c_str());
        gtk_label_set_attributes(GTK_LABEL(keyLabel), bold);
        gtk_label_set_xalign(GTK_LABEL(keyLabel), 1);
        GtkWidget* actionLabel = safeLabel(action.c_str());
        gtk_label_set_xalign(GTK_LABEL(actionLabel), 0);
        gtk_grid_attach(GTK_GRID(grid), keyLabel, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), actionLabel, 1, row, 1, 1);
        ++row;
    };
    // The player's own key list comes first, then three lines for mouse and Tab.
    for (const PlayerKeyHelp& line : playerKeyHelp()) addLine(line.keys, line.action);
    addLine("Doble clic", "Pantalla completa");
    addLine("Rueda del ratón", "Volumen");
    addLine("Tab", "Recorrer los controles");
    pango_attr_list_unref(bold);
    pad(grid, 16);
    // The heading already carries the top spacing, so the grid has none at its top.
    gtk_widget_set_margin_top(grid, 0);
    gtk_container_add(GTK_CONTAINER(help_.get()), grid);
    setAccessibleName(help_.get(), "Teclas del reproductor");
    gtk_widget_set_tooltip_text(help_.get(), nullptr);
    gtk_widget_show_all(help_.get());
    // The list is built shown inside but kept hidden, and show_all on an ancestor won't reveal it.
    gtk_widget_set_no_show_all(help_.get(), TRUE);
    gtk_widget_hide(help_.get());

    // If the player is paused or missing when the timer fires, the bar stays up.
    setRevealed(true);
    scheduleHide();
}

PlayerControls::~PlayerControls() {
    // Drops the player's observers first, so no callback that captures this can reach the controls
    // while they are taken down.
    detach();
    // Pending timeouts are removed, because their callbacks take this as data.
    g_clear_handle_id(&hideSource_, g_source_remove);
    g_clear_handle_id(&messageSource_, g_source_remove);
    // Signal handlers are disconnected before any widget is destroyed, so destruction can't call
    // back into this object.
    handlers_.clear();
    // Its popover goes while the bar it points at is still there, and the seek row
    // comes home from a window it was lent to.
    preview_.reset();
    takeBackSeekRow();
    // A menu or popover left open lets go of the pointer and keyboard before it goes.
    for (GtkWidget* popup : popups_) {
        if (GTK_IS_MENU(popup)) gtk_menu_popdown(GTK_MENU(popup));
        else gtk_widget_hide(popup);
    }
    // Destroyed here, not left to the last reference: popovers and menus of the bar
    // go with it while their accessible objects can still reach the widgets.
    gtk_widget_destroy(revealer_.get());
    gtk_widget_destroy(message_.get());
    gtk_widget_destroy(help_.get());
}

GtkWidget* PlayerControls::lendSeekRow() {
    // The preview is placed against the seek bar, so it is hidden before the bar leaves its usual
    // place.
    if (preview_) preview_->hide();
    if (GtkWidget* parent = gtk_widget_get_parent(seekRow_.get())) gtk_container_remove(GTK_CONTAINER(parent), seekRow_.get());
    // The caller packs the row somewhere else; seekRow_ keeps it alive while it has no parent.
    return seekRow_.get();
}

void PlayerControls::takeBackSeekRow() {
    if (preview_) preview_->hide();
    GtkWidget* parent = gtk_widget_get_parent(seekRow_.get());
    // Does nothing if the row is already at home in the bar.
    if (parent == bar_) return;
    if (parent) gtk_container_remove(GTK_CONTAINER(parent), seekRow_.get());
    gtk_box_pack_start(GTK_BOX(bar_), seekRow_.get(), FALSE, FALSE, 0);
    // Put back at position 0, above the button row, where the constructor first placed it.
    gtk_box_reorder_child(GTK_BOX(bar_), seekRow_.get(), 0);
}

void PlayerControls::letGoOfBar() {
    barHeld_ = false;
    // Ends the held run; by the constructor's comment, this is the exact seek to where the bar was
    // left.
    if (auto player = player_.lock()) barRun_.end(*player);
    // Let go away from the bar: the picture goes with the hand.
    if (preview_ && !(gtk_widget_get_state_flags(seekBar_) & GTK_STATE_FLAG_PRELIGHT)) preview_->hide();
}

void PlayerControls::setPreviewStrip(const PreviewStrip& strip, const std::optional<HttpCookie>& cookie) {
    // The preview is created once, on the first strip; later strips load into the same preview.
    if (!preview_) preview_ = std::make_unique<SeekPreview>(seekBar_);
    preview_->load(strip, cookie);
}

double PlayerControls::secondsUnder(double x) const {
    GdkRectangle trough;
    // The time is taken from x measured against the scale's trough rectangle, not the whole
    // widget.
    gtk_range_get_range_rect(GTK_RANGE(seekBar_), &trough);
    return hoverSeconds(x, trough.x, trough.width, duration_);
}

std::string PlayerControls::hoverText(double seconds) const {
    std::string text = clockText(seconds);
    std::string chapter = chapterTitleAt(seconds);
    // The time text, followed by a middle dot and the chapter's title when the time falls in a
    // titled chapter.
    if (!chapter.empty()) text += " \u00b7 " + chapter;
    return text;
}

void PlayerControls::hoverBar(double x) {
    // Without a ready strip, hovering is left to the tooltip.
    if (!preview_ || !preview_->ready()) return;
    const double seconds = secondsUnder(x);
    preview_->showAt(static_cast<int>(x), seconds, hoverText(seconds));
}

void PlayerControls::detach() {
    if (preview_) preview_->hide();
    // Clears the pending seek runs, so a held bar or key run of the old player doesn't carry over
    // to the next one.
    barRun_ = {};
    keyRun_ = {};
    // Also cancels the pending timer that would end the key run.
    g_clear_handle_id(&keyRunEnd_, g_source_remove);
    rateObservation_.reset();
    settingsObservation_.reset();
    if (timeToken_) {
        // A player that is gone took its time observers with it.
        if (auto player = player_.lock()) player->removeTimeObserver(*timeToken_);
        timeToken_.reset();
    }
    player_.reset();
}

void PlayerControls::setPlayer(std::weak_ptr<Player> player) {
    // Detaching first drops the old player's observers before new ones are added, so only one
    // player drives the controls.
    detach();
    player_ = std::move(player);
    auto current = player_.lock();
    // An expired player leaves the controls detached, with no observers.
    if (!current) return;
    rateObservation_ = current->observeTimeControlStatus([this] { refreshPlayState(); });
    settingsObservation_ = current->observeSettings([this] { refreshSettings(); });
    timeToken_ = current->addPeriodicTimeObserver(std::chrono::milliseconds(500),
                                                  [this](double seconds) { refreshTime(seconds); });
    // Refreshed right away, so the controls match the player without waiting for its first
    // notification.
    refreshSettings();
    refreshPlayState();
}

void PlayerControls::setPictureInPictureAllowed(bool allowed) {
    // The button was packed with no-show-all, so this is the only thing that shows or hides it.
    gtk_widget_set_visible(pipButton_, allowed);
}

void PlayerControls::setFullscreen(bool fullscreen) {
    const char* name = fullscreen ? "Salir de pantalla completa" : "Pantalla completa";
    gtk_button_set_image(GTK_BUTTON(fullscreenButton_),
                         gtk_image_new_from_icon_name(fullscreen ? "view-restore-symbolic" : "view-fullscreen-symbolic",
                                                      GTK_ICON_SIZE_BUTTON));
    setAccessibleName(fullscreenButton_, name);
}

std::string PlayerControls::chapterTitleAt(double seconds) const {
    std::optional<std::size_t> index = brindlemar::chapterAt(chapters_, seconds);
    // Returns an empty title when no chapter covers the time.
    return index ? chapters_[*index].title : std::string();
}

void PlayerControls::refreshTime(double seconds) {
    lastPosition_ = seconds;
    double duration = 0;
    auto player = player_.lock();
    // Without a player, an item or a known duration, the duration counts as 0.
    if (auto item = player ? player->currentItem() : nullptr) duration = item->duration().value_or(0);
    const bool durationChanged = duration != duration_;
    duration_ = duration;
    updatingControls_ = true;
    // At least 1 keeps the range from being empty. For example, a duration of 0 gives a range of 0
    // to 1 rather than 0 to 0.
    gtk_range_set_range(GTK_RANGE(seekBar_), 0, std::max(duration, 1.0));
    // Under a hand that holds it, the bar stays where the hand put it.
    if (!barHeld_) gtk_range_set_value(GTK_RANGE(seekBar_), seconds);
    updatingControls_ = false;
    // Chapter marks depend on the duration, so they are redrawn when it changes.
    if (durationChanged) refreshChapters(chapters_);
    gtk_label_set_text(GTK_LABEL(elapsed_), clockText(seconds).c_str());
    gtk_label_set_text(GTK_LABEL(total_), clockText(duration).c_str());
}

// The chapters' starts as marks on the seek bar (the first one is its start).
void PlayerControls::refreshChapters(const std::vector<Chapter>& chapters) {
    chapters_ = chapters;
    gtk_scale_clear_marks(GTK_SCALE(seekBar_));
    // The chapters are still stored, but without a duration no marks are drawn.
    if (duration_ <= 0) return;
    // Only starts strictly inside the bar get a mark. For example, with a duration of 600, starts
    // of 0 and 600 are skipped and 120 is marked.
    for (const Chapter& chapter : chapters_)
        if (chapter.start > 0 && chapter.start < duration_)
            gtk_scale_add_mark(GTK_SCALE(seekBar_), chapter.start, GTK_POS_TOP, nullptr);
}

void PlayerControls::refreshSettings() {
    auto player = player_.lock();
    if (!player) return;
    // Guarded so that setting the slider and the toggle doesn't echo the values back to the player
    // through their own handlers.
    updatingControls_ = true;
    if (std::optional<double> volume = player->volume()) gtk_range_set_value(GTK_RANGE(volume_), *volume);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(nightMode_), player->nightMode());
    updatingControls_ = false;
    const bool muted = player->muted();
    gtk_button_set_image(GTK_BUTTON(muteButton_),
                         gtk_image_new_from_icon_name(muted ? "audio-volume-muted-symbolic" : "audio-volume-high-symbolic",
                                                      GTK_ICON_SIZE_BUTTON));
    setAccessibleName(muteButton_, muted ? "Activar el sonido" : "Silenciar");
    // The speed button's child label shows the player's current rate.
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(speedButton_)))
        gtk_label_set_text(GTK_LABEL(label), rateLabel(player->rate()).c_str());
    gtk_label_set_text(GTK_LABEL(subtitleDelayValue_), delayLabel(player->subtitleDelay()).c_str());
    gtk_label_set_text(GTK_LABEL(audioDelayValue_), delayLabel(player->audioDelay()).c_str());
    gtk_label_set_text(GTK_LABEL(subtitleScaleValue_), percentLabel(player->subtitleScale()).c_str());
    const std::string decoder = player->hardwareDecoder();
    gtk_label_set_text(GTK_LABEL(decoderValue_),
                       decoder.empty() ? "por software" : ("por hardware (" + decoder + ")").c_str());
    std::shared_ptr<PlayerItem> item = player->currentItem();
    std::vector<Chapter> chapters = item ? item->chapters() : std::vector<Chapter>{};
    // Marks are redrawn only when the item's chapters differ from the ones shown.
    if (chapters != chapters_) refreshChapters(chapters);
}

void PlayerControls::refreshPlayState() {
    auto player = player_.lock();
    // No player counts as paused.
    bool paused = !player || player->timeControlStatus() == TimeControlStatus::Paused;
    gtk_button_set_image(GTK_BUTTON(playButton_),
                         gtk_image_new_from_icon_name(paused ? "media-playback-start-symbolic"
                                                             : "media-playback-pause-symbolic",
                                                      GTK_ICON_SIZE_BUTTON));
    setAccessibleName(playButton_, paused ? "Reproducir" : "Pausa");
    // A paused or missing player keeps the bar revealed; playing starts the countdown to hide it.
    if (paused) {
        setRevealed(true);
    } else {
        scheduleHide();
    }
}

// ---- showing and hiding ----

void PlayerControls::poke() {
    // Any activity shows the bar and restarts the countdown.
    setRevealed(true);
    scheduleHide();
}

void PlayerControls::setRevealed(bool revealed) {
    GtkRevealer* revealer = GTK_REVEALER(revealer_.get());
    // Returns early when the state is unchanged, so barShown fires only on a real change.
    if (gtk_revealer_get_reveal_child(revealer) == static_cast<gboolean>(revealed)) return;
    gtk_revealer_set_reveal_child(revealer, revealed);
    // A hidden bar also takes the seek preview with it.
    if (!revealed && preview_) preview_->hide();
    if (actions_.barShown) actions_.barShown(revealed);
}

void PlayerControls::scheduleHide() {
    // Restarting the timer means the bar hides hideAfterMs after the last call, not the first.
    g_clear_handle_id(&hideSource_, g_source_remove);
    hideSource_ = g_timeout_add(hideAfterMs, [](gpointer d) -> gboolean {
        auto* self = static_cast<PlayerControls*>(d);
        self->hideSource_ = 0;
        // A paused video keeps its controls in sight, and so does an open menu or
        // popover of the bar, or the pointer on it.
        auto player = self->player_.lock();
        // An active grab, meaning an open menu or popover, or the pointer on the bar, waits
        // another full interval and asks again.
        if (gtk_grab_get_current() || self->pointerOnBar_) {
            self->scheduleHide();
        } else if (player && player->timeControlStatus() != TimeControlStatus::Paused) {
            self->setRevealed(false);
            // The keyboard leaves the hidden bar: Space and Return are the player's again.
            GtkWidget* toplevel = gtk_widget_get_toplevel(self->revealer_.get());
            GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
            // Focus is cleared only when it lies inside the bar, so focus elsewhere in the window
            // is left alone.
            if (focus && gtk_widget_is_ancestor(focus, self->revealer_.get()))
                gtk_window_set_focus(GTK_WINDOW(toplevel), nullptr);
        }
        return G_SOURCE_REMOVE;
    }, this);
}

void PlayerControls::showMessage(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(messageText_), text.c_str());
    gtk_widget_show(message_.get());
    // Each new message restarts the timer, so the latest text stays messageMs after the last call.
    g_clear_handle_id(&messageSource_, g_source_remove);
    messageSource_ = g_timeout_add(messageMs, [](gpointer d) -> gboolean {
        auto* self = static_cast<PlayerControls*>(d);
        self->messageSource_ = 0;
        gtk_widget_hide(self->message_.get());
        return G_SOURCE_REMOVE;
    }, this);
}

}  // namespace brindlemar::gtk
