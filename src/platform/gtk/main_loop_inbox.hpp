// Work that the player's threads (and mpv's) hand to the main loop. They never touch
// GLib's main context: the work goes into a queue under a lock, and a count through
// an eventfd that the main loop watches wakes it. So no such thread ever holds the
// main context's lock (a thread preempted while holding it would hold up the main
// loop), and the thread checker sees each hand-over.
#pragma once

#include <functional>

namespace brindlemar::gtk {

// Sets the inbox up on the main loop's default context; on the main thread, before
// any thread posts.
void prepareMainLoopInbox();

// From any thread: runs `work` on the main loop, after the work posted before it.
void postToMainLoopFromThread(std::function<void()> work);

}  // namespace brindlemar::gtk
