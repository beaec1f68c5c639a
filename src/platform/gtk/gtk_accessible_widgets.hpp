// Widgets for the views of playback that stay safe for screen readers after they go.
#pragma once

#include <gtk/gtk.h>

namespace brindlemar::gtk {

// Labels and buttons for the views of playback, which come and go while the app
// runs: once destroyed, their accessible objects (which screen readers may still
// hold) say so instead of failing. iconButton's accessible name is its tooltip.
GtkWidget* safeLabel(const char* text);
GtkWidget* labelButton(const char* label);
GtkWidget* iconButton(const char* iconName, const char* name);
void setAccessibleName(GtkWidget* widget, const char* name);

// A new widget of the subclass "Brindlemar<Name>" of the GTK widget type `widget`
// ("Gtk<Name>"), whose accessible is a subclass of `accessible` (the one GTK gives
// `widget`) that answers "defunct" once the widget is gone. `safeAccessible` may make
// more of that accessible safe (see safeScale); it is called once, with its type.
GtkWidget* defunctSafe(GType widget, GType accessible, void (*safeAccessible)(GType) = nullptr);

// A horizontal slider from `min` to `max` in steps of `step` (values rounded as GTK's
// own gtk_scale_new_with_range rounds them), safe for screen readers after it goes.
GtkWidget* safeScale(double min, double max, double step);

// A button that opens a menu, showing `label`, which is also its accessible name.
GtkWidget* menuButton(const char* label);

// A menu entry showing `label`: a radio entry joining `group` when `radio`.
GtkWidget* menuEntry(const char* label, bool radio, GSList* group);

}  // namespace brindlemar::gtk
