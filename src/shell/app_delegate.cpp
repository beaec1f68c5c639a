/*
 * Builds the main menu, web view and window at launch, starts the backend and asks for the stored
 * player preferences. It also decides when closing the window quits. Every callback handed to the
 * platform holds only a weak pointer, so one that fires after the delegate is gone does nothing.
 * Quitting goes through terminate(), which runs the shutdown step once, guarded by the stopping
 * flag, before asking the platform to quit.
 */
#include "shell/app_delegate.hpp"

#include "shell/messages.hpp"
#include "shell/resources.hpp"

namespace brindlemar {

const std::string AppDelegate::awakeScript{resources::wakeScript};

void AppDelegate::applicationDidFinishLaunching() {
    // weak_from_this is empty unless a shared_ptr owns the delegate by now; otherwise every
    // callback below does nothing.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform_.setMainMenu(
        {
        Menu{"", "", {{"Salir de Brindlemar", MenuAction::Quit, "q"}}},
        Menu{"Editar",
             "Editar",
             {{"Copiar", MenuAction::Copy, "c"},
              {"Pegar", MenuAction::Paste, "v"},
              {"Cortar", MenuAction::Cut, "x"},
              {"Seleccionar todo", MenuAction::SelectAll, "a"}}},
        },
        [weak](MenuAction action) {
            if (auto self = weak.lock()) self->performMenuAction(action);
        });

    WebViewConfig config;
    config.mediaRequiresUserAction = false;
    config.messageHandlers = {"brindlemarPip", "brindlemarPlayer", "brindlemarRetry"};
    config.userScripts.push_back(UserScript{awakeScript, true, true});

    WebViewEvents events;
    events.scriptMessage = [weak](const PageMessage& message) {
        if (auto self = weak.lock()) self->didReceiveScriptMessage(message);
    };
    events.decidePolicy = [weak](const NavigationAction& action) {
        auto self = weak.lock();
        // Once the delegate is gone, every navigation is refused.
        return self && self->decidePolicyForNavigationAction(action);
    };
    events.createWebView = [weak](const NavigationAction& action) {
        if (auto self = weak.lock()) self->createWebViewForNavigationAction(action);
    };
    events.webProcessTerminated = [weak] {
        if (auto self = weak.lock()) self->webProcessTerminated();
    };
    events.loadFinished = [weak](const std::string& url) {
        if (auto self = weak.lock()) self->pageLoaded(url);
    };
    web = platform_.createWebView(config, std::move(events));
    web->setInspectable(false);

    window = platform_.createWindow(1280, 800, [weak] {
        if (auto self = weak.lock()) self->mainWindowClosed();
    });
    window->setTitle("Brindlemar");
    window->setMinSize(800, 600);
    window->setContentView(*web);
    window->center();
    window->makeKeyAndOrderFront();
    platform_.activate();

    // The preparing status goes up, with retry off, before the backend is launched.
    show(messages::preparing, false);
    startBackend();

    // The volume and mute the player had last time; playback may begin before they come.
    platform_.loadPlayerPreferences([weak](std::optional<PlayerPreferences> stored) {
        if (auto self = weak.lock()) self->playerPreferencesLoaded(std::move(stored));
    });
}

AppDelegate::~AppDelegate() {
    // Passing false ends the session without sending the page a "closed" event.
    if (session) stopNative(false);
    if (awake) {
        platform_.endActivity(*awake);
        awake.reset();
    }
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
    // A play waiting for the player engine is playback about to begin.
    if (session || heldPlay) return false;
    // With no session and no held play, the application stays open only while the mini-player
    // panel exists.
    return !pipWindow;
}

void AppDelegate::applicationWillTerminate() {
    // Set before the backend is terminated, so backendOutput and backendExited, which check
    // stopping, ignore it from here on. Dropping the held play stops playerEngineReady from
    // starting one.
    stopping = true;
    heldPlay = nullptr;
    if (backend) backend->terminate();
}

void AppDelegate::terminate() {
    // After the shutdown step has already run, terminate() only quits.
    if (!stopping) applicationWillTerminate();
    platform_.quit();
}

void AppDelegate::mainWindowClosed() {
    if (applicationShouldTerminateAfterLastWindowClosed()) terminate();
}

void AppDelegate::reopen() {
    if (window) window->makeKeyAndOrderFront();
}

void AppDelegate::performMenuAction(MenuAction action) {
    if (action == MenuAction::Quit) {
        terminate();
    } else if (web) {
        // Every action but Quit is an edit handed to the web view, if there is one.
        web->performEdit(action);
    }
}

}  // namespace brindlemar
