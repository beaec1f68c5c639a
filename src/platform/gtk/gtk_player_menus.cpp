// The control bar's menus: speed, audio and subtitle tracks (and the key that goes
// round the tracks), and the popover of playback settings.
#include "platform/gtk/gtk_player_controls.hpp"

#include <gtk/gtk-a11y.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>

#include "platform/gtk/gtk_accessible_widgets.hpp"
#include "player/language_selection.hpp"
#include "player/player_steps.hpp"

namespace brindlemar::gtk {

namespace {

// Prefers the extended language tag, then the locale identifier. With neither, the entry falls
// back to its position, so index 0 gives "Pista 1". External options get " (archivo)" after the
// language name, or "Archivo de subtítulos" when they carry no tag.
std::string trackLabel(const MediaOption& option, std::size_t index) {
    std::string tag = option.extendedLanguageTag.value_or(option.localeIdentifier.value_or(""));
    std::string label = tag.empty() ? "Pista " + std::to_string(index + 1) : languageDisplayName(tag);
    if (option.external) label = tag.empty() ? "Archivo de subtítulos" : label + " (archivo)";
    return label;
}

// Empties a menu of the entries of its last showing.
void clearMenu(GtkWidget* menu) {
    // Every child is destroyed, not just removed, so the entries and the callbacks stored on them
    // are freed before the menu is filled again.
    gtk_container_foreach(GTK_CONTAINER(menu), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); },
                          nullptr);
}

// A radio entry of `menu`, joining `group`, checked when `active`; choosing it calls
// `chosen`. The entry lives inside the controls' menu and goes with it: its handler
// and its callback are its own.
void addRadioEntry(GtkWidget* menu, GSList*& group, const std::string& label, bool active,
                   std::function<void()> chosen) {
    GtkWidget* entry = menuEntry(label.c_str(), true, group);
    // The group is read back from the new entry so the next call joins it. Callers start with a
    // null group, which makes the first entry begin a fresh one.
    group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(entry));
    // The entry is checked before its handler is connected, so marking the current choice here
    // cannot run `chosen`.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), active);
    // The callback lives as object data with a deleter, so it is freed when the entry is
    // destroyed, as clearMenu does on the next fill.
    g_object_set_data_full(G_OBJECT(entry), "chosen", new std::function<void()>(std::move(chosen)),
                           [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* menuItem, gpointer) {
                         // An activation that leaves the entry unchecked does nothing; only the
                         // entry that ends up checked runs its callback.
                         if (!gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(menuItem))) return;
                         // Copied out before the call, so running it does not rely on the stored
                         // function staying alive while it runs.
                         auto chosen = *static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(menuItem), "chosen"));
                         chosen();
                     }), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
}

// A small button whose command is performed by the controls that made it.
struct CommandButton {
    // The controls whose perform receives `command` on a click; one of these is stored on each
    // stepper button.
    PlayerControls* controls;
    PlayerCommand command;
};

}  // namespace

// Builds a five-column grid and returns it inside a popover pointing at `button`. The grid holds
// three stepper rows, the night-mode box, the decoder row and a reset button. The value labels and
// the decoder label are created empty and kept in members; the popover itself is not shown here.
GtkWidget* PlayerControls::buildSettingsPopover(GtkWidget* button) {
    GtkWidget* popover = defunctSafe(GTK_TYPE_POPOVER, GTK_TYPE_POPOVER_ACCESSIBLE);
    gtk_popover_set_relative_to(GTK_POPOVER(popover), button);
    if (AtkObject* accessible = gtk_widget_get_accessible(popover))
        atk_object_set_name(accessible, "Ajustes de reproducción");
    GtkWidget* grid = gtk_grid_new();
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    // Shared by the stepper lambda and the rows after it. The three steppers take rows 0 to 2,
    // night mode row 3, decoder row 4 and reset row 5.
    int row = 0;
    // One row: the title in column 0, then the "less" button, the value label and the "more"
    // button. The value label is returned so its text can be set later.
    auto stepper = [&](const char* title, const char* lessName, PlayerCommand less, const char* moreName,
                       PlayerCommand more) {
        GtkWidget* label = safeLabel(title);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_widget_set_hexpand(label, TRUE);
        GtkWidget* value = safeLabel("");
        gtk_label_set_width_chars(GTK_LABEL(value), 8);
        gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
        int column = 1;
        // With column starting at 1, the less button goes to column 1 and column becomes 2. The
        // value label then takes 2 and the more button 3, leaving column at 4.
        for (auto [text, name, command] : {std::tuple{"\u2212", lessName, less}, std::tuple{"+", moreName, more}}) {
            GtkWidget* b = labelButton(text);
            setAccessibleName(b, name);
            // Each button carries its own controls and command, so one capture-free handler serves
            // all six buttons; the data is freed with the button.
            g_object_set_data_full(G_OBJECT(b), "command", new CommandButton{this, command},
                                   [](gpointer p) { delete static_cast<CommandButton*>(p); });
            handlers_.connect(b, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer) {
                                  auto* c = static_cast<CommandButton*>(g_object_get_data(G_OBJECT(clicked), "command"));
                                  c->controls->perform(c->command);
                              }), nullptr);
            if (column == 2) gtk_grid_attach(GTK_GRID(grid), value, column++, row, 1, 1);
            gtk_grid_attach(GTK_GRID(grid), b, column++, row, 1, 1);
        }
        ++row;
        return value;
    };
    subtitleDelayValue_ = stepper("Retraso de los subtítulos", "Subtítulos antes", PlayerCommand::SubtitleDelayLess,
                                  "Subtítulos después", PlayerCommand::SubtitleDelayMore);
    audioDelayValue_ = stepper("Retraso del audio", "Audio antes", PlayerCommand::AudioDelayLess, "Audio después",
                               PlayerCommand::AudioDelayMore);
    subtitleScaleValue_ = stepper("Tamaño de los subtítulos", "Subtítulos más pequeños", PlayerCommand::SubtitleSmaller,
                                  "Subtítulos más grandes", PlayerCommand::SubtitleLarger);

    nightMode_ = defunctSafe(GTK_TYPE_CHECK_BUTTON, GTK_TYPE_TOGGLE_BUTTON_ACCESSIBLE);
    gtk_container_add(GTK_CONTAINER(nightMode_), safeLabel("Modo nocturno (suaviza los pasajes fuertes)"));
    if (AtkObject* accessible = gtk_widget_get_accessible(nightMode_)) atk_object_set_name(accessible, "Modo nocturno");
    // Toggles made while updatingControls_ is set are not sent to the player, so setting the box
    // from code does not echo back. With no player left, a toggle does nothing.
    handlers_.connect(nightMode_, "toggled", G_CALLBACK(+[](GtkToggleButton* toggle, gpointer d) {
                          auto* self = static_cast<PlayerControls*>(d);
                          if (self->updatingControls_) return;
                          if (auto player = self->player_.lock())
                              player->setNightMode(gtk_toggle_button_get_active(toggle));
                      }), this);
    gtk_grid_attach(GTK_GRID(grid), nightMode_, 0, row++, 5, 1);

    GtkWidget* decoder = safeLabel("Decodificación");
    gtk_label_set_xalign(GTK_LABEL(decoder), 0);
    decoderValue_ = safeLabel("");
    gtk_label_set_xalign(GTK_LABEL(decoderValue_), 0);
    gtk_grid_attach(GTK_GRID(grid), decoder, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), decoderValue_, 1, row++, 4, 1);

    GtkWidget* reset = labelButton("Restablecer");
    setAccessibleName(reset, "Restablecer retrasos y tamaño");
    // Restores both delays to 0 and the subtitle scale to 1.0, and leaves night mode as it is.
    // Without a player nothing happens.
    handlers_.connect(reset, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                          auto* self = static_cast<PlayerControls*>(d);
                          auto player = self->player_.lock();
                          if (!player) return;
                          player->setSubtitleDelay(0);
                          player->setAudioDelay(0);
                          player->setSubtitleScale(1.0);
                      }), this);
    gtk_widget_set_halign(reset, GTK_ALIGN_END);
    gtk_grid_attach(GTK_GRID(grid), reset, 0, row++, 5, 1);

    // The grid's widgets are shown now, so showing the popover later shows its contents too.
    gtk_widget_show_all(grid);
    gtk_container_add(GTK_CONTAINER(popover), grid);
    return popover;
}

// Rebuilt on each showing from playbackRates(), with the entry matching the player's rate checked.
// With no player, the current rate is taken as 1.0.
void PlayerControls::fillSpeedMenu(GtkWidget* menu) {
    clearMenu(menu);
    auto player = player_.lock();
    const double current = player ? player->rate() : 1.0;
    GSList* group = nullptr;
    for (double rate : playbackRates()) {
        // The label matches 1.0 exactly, but the check allows 1e-6 of slack, so a current rate of
        // 1.2500000001 still checks the 1.25 entry.
        addRadioEntry(menu, group, rate == 1.0 ? "Normal (1\u00d7)" : rateLabel(rate), std::abs(rate - current) < 1e-6,
                      [this, rate] {
                          // The player is looked up again when the entry is chosen, since it may
                          // be gone by then.
                          if (auto player = player_.lock()) player->setRate(rate);
                      });
    }
    gtk_widget_show_all(menu);
}

// Lists the current item's options of `characteristic`, and subtitles get a leading "Desactivados"
// entry standing for no selection. The checked entry is the one whose index equals the player's
// selection, so with no subtitle selected, "Desactivados" is checked.
void PlayerControls::fillTrackMenu(GtkWidget* menu, MediaCharacteristic characteristic) {
    clearMenu(menu);
    auto player = player_.lock();
    std::shared_ptr<PlayerItem> item = player ? player->currentItem() : nullptr;
    auto options = item ? item->mediaSelectionOptions(characteristic) : std::nullopt;
    std::optional<std::size_t> current = player ? player->selectedMediaOption(characteristic) : std::nullopt;
    GSList* group = nullptr;
    // Captures by reference, group included, so it may only run during this fill; the stored
    // callback captures index and characteristic by value.
    auto add = [&](const std::string& label, std::optional<std::size_t> index) {
        addRadioEntry(menu, group, label, index == current,
                      [this, index, characteristic] { selectTrack(index, characteristic); });
    };
    if (characteristic == MediaCharacteristic::Legible) add("Desactivados", std::nullopt);
    if (options) {
        for (std::size_t i = 0; i < options->size(); ++i) add(trackLabel((*options)[i], i), i);
    }
    // With no options, a greyed "Sin pistas" entry is added; for subtitles it sits below
    // "Desactivados".
    if (!options || options->empty()) {
        GtkWidget* none = menuEntry("Sin pistas", false, nullptr);
        gtk_widget_set_sensitive(none, FALSE);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), none);
    }
    gtk_widget_show_all(menu);
}

// Does nothing without a current item, and a non-null item means the player was locked. Choosing
// the option already selected returns before tracksChosen is called.
void PlayerControls::selectTrack(std::optional<std::size_t> index, MediaCharacteristic characteristic) {
    auto player = player_.lock();
    std::shared_ptr<PlayerItem> item = player ? player->currentItem() : nullptr;
    if (!item) return;
    if (index == player->selectedMediaOption(characteristic)) return;
    item->selectMediaOption(index, characteristic);
    if (actions_.tracksChosen) actions_.tracksChosen();
}

// The next track of that kind; subtitles go round through "off".
void PlayerControls::cycleTrack(MediaCharacteristic characteristic) {
    auto player = player_.lock();
    std::shared_ptr<PlayerItem> item = player ? player->currentItem() : nullptr;
    auto options = item ? item->mediaSelectionOptions(characteristic) : std::nullopt;
    const bool audio = characteristic == MediaCharacteristic::Audible;
    if (!options || options->empty()) {
        showMessage(audio ? "Sin pistas de audio" : "Sin subtítulos");
        return;
    }
    // An empty result is treated as subtitles off, both by selectTrack and by the message below.
    const std::optional<std::size_t> next =
        nextTrackInCycle(player->selectedMediaOption(characteristic), options->size(), audio);
    selectTrack(next, characteristic);
    const std::string name = next ? trackLabel((*options)[*next], *next) : "Desactivados";
    // The message is shown even when selectTrack found the track already selected and changed
    // nothing.
    showMessage((audio ? "Audio: " : "Subtítulos: ") + name);
}

}  // namespace brindlemar::gtk
