// Windows and what they show: the menu bar, the content view, the main window, the
// mini-player panel, the key presses they see. Every call and every callback happens
// on the main loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace brindlemar {

// ---- menus ---------------------------------------------------------------

enum class MenuAction { Quit, Copy, Paste, Cut, SelectAll };

struct MenuItem {
    std::string title;
    MenuAction action;
    std::string key;  // a lower-case letter taken with the primary modifier (Ctrl)
};

struct Menu {
    std::string itemTitle;  // title of the menu bar entry (may be empty)
    std::string title;      // title of the menu itself (may be empty)
    std::vector<MenuItem> items;
};

// ---- views and windows -------------------------------------------------------

// Something a window can show as its content, and over which native playback can
// be laid.
class View {
public:
    virtual ~View() = default;
};

class Window {
public:
    virtual ~Window() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setMinSize(int width, int height) = 0;
    virtual void setContentView(View& view) = 0;
    // Shows a view that the window alone keeps, until the next content replaces it.
    virtual void setContentView(std::unique_ptr<View> view) = 0;
    virtual View* contentView() const = 0;
    virtual void center() = 0;
    virtual void makeKeyAndOrderFront() = 0;
};

struct KeyDown {
    bool escape = false;
};

// ---- mini-player panel -------------------------------------------------------------

struct PanelConfig {
    int width = 480;  // content size at first
    int height = 270;
    std::string title;
    int minWidth = 320;  // content never smaller
    int minHeight = 180;
    int aspectWidth = 16;  // content ratio kept while resizing
    int aspectHeight = 9;
};

// A small window kept above normal windows, on every workspace, out of the task
// bar, movable by its background; closable and resizable, never minimised.
class Panel {
public:
    virtual ~Panel() = default;
    virtual void setContentView(View& view) = 0;
    // Puts the panel at the bottom-right of the work area of `window`'s monitor,
    // `right` and `bottom` px from those edges.
    virtual void moveToBottomRight(Window& window, int right, int bottom) = 0;
    // Shows the panel in front without taking the focus.
    virtual void orderFrontRegardless() = 0;
    virtual void close() = 0;
};

}  // namespace brindlemar
