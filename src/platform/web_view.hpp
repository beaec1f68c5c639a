// The web view that shows the app's pages, and the cookie it and the player send to
// the library service. Every call and every callback happens on the main loop.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/page_message.hpp"
#include "platform/window.hpp"

namespace brindlemar {

// ---- cookies -----------------------------------------------------------------

// A session cookie (gone when the process ends) for the host of `origin`.
struct HttpCookie {
    std::string name;
    std::string value;
    std::string origin;  // "http://127.0.0.1:47874": sent only to this host
    std::string path = "/";
    bool httpOnly = true;        // never readable by page script
    bool sameSiteStrict = true;  // never sent with a request another site starts
};

// ---- web view --------------------------------------------------------------

struct UserScript {
    std::string source;
    bool atDocumentEnd = true;
    bool mainFrameOnly = true;
};

struct WebViewConfig {
    bool mediaRequiresUserAction = true;
    std::vector<std::string> messageHandlers;  // in the order registered
    std::vector<UserScript> userScripts;
};

// A navigation or new-window request as the web view reports it.
struct NavigationAction {
    std::optional<std::string> url;  // nothing when the request has no URL
    bool linkActivated = false;      // the user activated a link
};

// Callbacks a web view delivers to its owner.
struct WebViewEvents {
    std::function<void(const PageMessage&)> scriptMessage;
    // Navigation in any frame: true allows it, false cancels it.
    std::function<bool(const NavigationAction&)> decidePolicy;
    // A document asked for a new window; none is ever created.
    std::function<void(const NavigationAction&)> createWebView;
    std::function<void()> webProcessTerminated;
    // The main frame's document at `url` has loaded, with everything it loads.
    std::function<void(const std::string& url)> loadFinished;
};

class WebView : public virtual View {
public:
    virtual void setInspectable(bool inspectable) = 0;
    // Loads a document from a string, with no base URL (about:blank, no host).
    virtual void loadHtml(const std::string& html) = 0;
    // Loads a URL; the request uses the protocol's cache policy and the timeout given.
    virtual void loadRequest(const std::string& url, std::chrono::seconds timeout) = 0;
    virtual void evaluateScript(const std::string& script) = 0;
    virtual void performEdit(MenuAction action) = 0;
    // Puts a cookie in the view's cookie jar. The store is asynchronous: requests made
    // before `done` runs may go without it. `done` comes on a later turn of the main
    // loop, with whether the cookie was stored; never after the view is destroyed.
    virtual void addCookie(const HttpCookie& cookie, std::function<void(bool stored)> done) = 0;
};

}  // namespace brindlemar
