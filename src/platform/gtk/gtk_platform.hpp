/*
 * Declares the GTK implementation of Platform. One instance is built per GtkApplication, and
 * startup() is called on it once GTK has started. Besides the overrides, it keeps the menu model
 * handed to new windows, the menu callback, the rendering policy that web views and players
 * follow, the install prefix, the activity tracker, and the key monitors consulted by the static
 * event hook.
 */
#pragma once

#include <gtk/gtk.h>

#include <map>

#include "platform/gtk/gref.hpp"
#include "platform/gtk/gtk_activity.hpp"
#include "platform/gtk/gtk_rendering.hpp"
#include "platform/platform.hpp"

namespace brindlemar::gtk {

// The real platform: GTK 3, WebKitGTK and GIO on the main context of one
// GtkApplication.
class GtkPlatform final : public Platform {
public:
    GtkPlatform(GtkApplication* app, RenderingPolicy rendering);
    ~GtkPlatform() override;
    // Once GTK has started (the application's "startup").
    void startup();

    void setMainMenu(const std::vector<Menu>& menus,
                     std::function<void(MenuAction)> chosen) override;
    std::unique_ptr<WebView> createWebView(const WebViewConfig& config,
                                           WebViewEvents events) override;
    std::unique_ptr<Window> createWindow(int width, int height,
                                         std::function<void()> closed) override;
    void activate() override;
    void quit() override;

    std::optional<std::string> resourcesDirectory() override;
    std::string userDataDirectory() override;
    Environment environment() override;

    std::unique_ptr<ChildProcess> launch(const ChildCommand& command, ChildEvents events) override;
    std::optional<std::string> randomBytes(std::size_t count) override;
    std::unique_ptr<Player> createPlayer(const std::string& url,
                                         std::chrono::seconds forwardBuffer,
                                         const std::string& subtitleUrl,
                                         const std::optional<HttpCookie>& cookie) override;
    void loadPlayerEngine(std::function<void()> done) override;
    std::unique_ptr<PlayerView> createPlayerView(View& content) override;
    std::unique_ptr<Panel> createPanel(const PanelConfig& config,
                                       std::function<bool(Panel&)> shouldClose) override;
    std::unique_ptr<View> createPlaceholder(const std::string& label, const std::string& buttonTitle,
                                            std::function<void()> action) override;
    std::optional<Token> addKeyDownMonitor(std::function<bool(const KeyDown&)> handler) override;
    void removeKeyDownMonitor(Token token) override;
    Token beginActivity(const ActivityOptions& options, const std::string& reason) override;
    void endActivity(Token token) override;
    void openUrl(const std::string& url) override;
    void loadPlayerPreferences(std::function<void(std::optional<PlayerPreferences>)> done) override;
    void savePlayerPreferences(const PlayerPreferences& preferences) override;
    std::unique_ptr<NowPlaying> publishNowPlaying(const NowPlayingInfo& info, NowPlayingCommands commands) override;
    void post(std::function<void()> work) override;
    void after(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    GtkApplication* app_;
    // The latest model from setMainMenu, handed to every window that createWindow makes.
    GRef<GMenuModel> menuBar_;
    // Read when a menu action fires, not when it was registered, so it always reaches the newest
    // callback.
    std::function<void(MenuAction)> menuChosen_;
    // Decides whether web views run with their rendering setting disabled and whether players
    // output OpenGL or software video.
    RenderingPolicy rendering_;
    std::string installPrefix_;  // <directory of the executable>/..
    Activities activities_;
    // Ordered by id so that the event hook asks monitors in the order they were added.
    std::map<std::uint64_t, std::function<bool(const KeyDown&)>> keyMonitors_;
    // The next monitor id. It starts at 1 and is never reused.
    std::uint64_t nextKeyMonitor_ = 1;

    // Static, because GDK's event hook takes a plain function plus a data pointer; the data is the
    // platform itself.
    static void handleEvent(GdkEvent* event, gpointer data);
};

}  // namespace brindlemar::gtk
