#include "platform/gtk/gtk_accessible_widgets.hpp"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace brindlemar::gtk {

// ---- widgets whose accessible may outlive them ----
//
// The views of playback (the control bar, the back button, picture-in-picture, the
// mini-player's placeholder) are made and destroyed with every video. The
// accessibility bridge keeps for some fifteen seconds the accessible object of a
// widget that it handed to a screen reader before it had cached it, and caches it
// meanwhile; every reader that connects in that time reads the state of each cached
// object. GTK's own accessibles for labels, buttons, menu items and sliders cannot answer
// without their widget: they print a critical and give no state at all (a popover's
// prints one more). The widgets made here answer "defunct", as GTK's other
// accessibles of a destroyed widget do. GTK's volume button is not used: its popover
// and the buttons inside it are GTK's own.

namespace {

AtkStateSet* stateOrDefunct(AtkObject* accessible) {
    if (!gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible))) {
        AtkStateSet* states = atk_state_set_new();
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    auto* parent = ATK_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(accessible)));
    return parent->ref_state_set(accessible);
}

// A subclass of `base` named `name`, with `classInit` for its class.
GType subclass(GType base, const char* name, GClassInitFunc classInit, gpointer classData) {
    GTypeQuery query;
    g_type_query(base, &query);
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(query.class_size);
    info.instance_size = static_cast<guint16>(query.instance_size);
    info.class_init = classInit;
    info.class_data = classData;
    return g_type_register_static(base, name, &info, GTypeFlags(0));
}

// A slider's value as a screen reader reads it: GTK's range accessible asks the widget
// for its adjustment without checking that it is still there. Once it is gone, these
// answer nothing (and set nothing); before, GTK's own answer.
const AtkValueIface* rangeValue = nullptr;

bool rangeGone(AtkValue* value) {
    return !gtk_accessible_get_widget(GTK_ACCESSIBLE(value));
}

void safeValueInit(gpointer iface, gpointer) {
    auto* value = static_cast<AtkValueIface*>(iface);
    rangeValue = static_cast<const AtkValueIface*>(g_type_interface_peek_parent(iface));
    value->get_current_value = [](AtkValue* v, GValue* out) {
        if (!rangeGone(v)) rangeValue->get_current_value(v, out);
    };
    value->get_maximum_value = [](AtkValue* v, GValue* out) {
        if (!rangeGone(v)) rangeValue->get_maximum_value(v, out);
    };
    value->get_minimum_value = [](AtkValue* v, GValue* out) {
        if (!rangeGone(v)) rangeValue->get_minimum_value(v, out);
    };
    value->get_minimum_increment = [](AtkValue* v, GValue* out) {
        if (!rangeGone(v)) rangeValue->get_minimum_increment(v, out);
    };
    value->set_current_value = [](AtkValue* v, const GValue* in) -> gboolean {
        return !rangeGone(v) && rangeValue->set_current_value(v, in);
    };
    value->get_value_and_text = [](AtkValue* v, gdouble* number, gchar** text) {
        if (number) *number = 0;
        if (text) *text = nullptr;
        if (!rangeGone(v)) rangeValue->get_value_and_text(v, number, text);
    };
    value->get_range = [](AtkValue* v) -> AtkRange* { return rangeGone(v) ? nullptr : rangeValue->get_range(v); };
    value->get_increment = [](AtkValue* v) -> gdouble { return rangeGone(v) ? 0 : rangeValue->get_increment(v); };
    value->set_value = [](AtkValue* v, gdouble number) {
        if (!rangeGone(v)) rangeValue->set_value(v, number);
    };
}

}  // namespace

GtkWidget* defunctSafe(GType widget, GType accessible, void (*safeAccessible)(GType)) {
    const std::string name = std::string("Brindlemar") + (g_type_name(widget) + 3);
    GType type = g_type_from_name(name.c_str());
    if (!type) {
        GType safe = subclass(
            accessible, (name + "Accessible").c_str(),
            [](gpointer klass, gpointer) { ATK_OBJECT_CLASS(klass)->ref_state_set = stateOrDefunct; }, nullptr);
        if (safeAccessible) safeAccessible(safe);
        type = subclass(
            widget, name.c_str(),
            [](gpointer klass, gpointer data) {
                gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), GPOINTER_TO_SIZE(data));
            },
            GSIZE_TO_POINTER(safe));
    }
    return GTK_WIDGET(g_object_new(type, nullptr));
}

GtkWidget* safeScale(double min, double max, double step) {
    GtkWidget* scale = defunctSafe(GTK_TYPE_SCALE, GTK_TYPE_SCALE_ACCESSIBLE, [](GType accessible) {
        const GInterfaceInfo value{safeValueInit, nullptr, nullptr};
        g_type_add_interface_static(accessible, ATK_TYPE_VALUE, &value);
    });
    gtk_range_set_adjustment(GTK_RANGE(scale), gtk_adjustment_new(min, min, max, step, 10 * step, 0));
    const int digits = step >= 1 ? 0 : std::min(5, static_cast<int>(std::ceil(-std::log10(step))));
    gtk_scale_set_digits(GTK_SCALE(scale), digits);
    return scale;
}

GtkWidget* menuButton(const char* label) {
    GtkWidget* button = defunctSafe(GTK_TYPE_MENU_BUTTON, GTK_TYPE_MENU_BUTTON_ACCESSIBLE);
    gtk_container_add(GTK_CONTAINER(button), safeLabel(label));
    setAccessibleName(button, label);
    return button;
}

GtkWidget* menuEntry(const char* label, bool radio, GSList* group) {
    GtkWidget* entry = radio ? defunctSafe(GTK_TYPE_RADIO_MENU_ITEM, GTK_TYPE_RADIO_MENU_ITEM_ACCESSIBLE)
                             : defunctSafe(GTK_TYPE_MENU_ITEM, GTK_TYPE_MENU_ITEM_ACCESSIBLE);
    if (radio) gtk_radio_menu_item_set_group(GTK_RADIO_MENU_ITEM(entry), group);
    GtkWidget* text = safeLabel(label);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_container_add(GTK_CONTAINER(entry), text);
    return entry;
}

GtkWidget* safeLabel(const char* text) {
    GtkWidget* label = defunctSafe(GTK_TYPE_LABEL, GTK_TYPE_LABEL_ACCESSIBLE);
    gtk_label_set_text(GTK_LABEL(label), text);
    // Shown, as GTK's own labelled buttons show theirs: a button shown alone shows it.
    gtk_widget_show(label);
    return label;
}

void setAccessibleName(GtkWidget* widget, const char* name) {
    gtk_widget_set_tooltip_text(widget, name);
    if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_name(accessible, name);
}

GtkWidget* labelButton(const char* label) {
    GtkWidget* button = defunctSafe(GTK_TYPE_BUTTON, GTK_TYPE_BUTTON_ACCESSIBLE);
    gtk_container_add(GTK_CONTAINER(button), safeLabel(label));
    return button;
}

GtkWidget* iconButton(const char* iconName, const char* name) {
    GtkWidget* button = defunctSafe(GTK_TYPE_BUTTON, GTK_TYPE_BUTTON_ACCESSIBLE);
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(iconName, GTK_ICON_SIZE_BUTTON));
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    setAccessibleName(button, name);
    return button;
}

}  // namespace brindlemar::gtk
