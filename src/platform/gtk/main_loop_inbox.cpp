/*
 * Runs work posted from other threads on the GLib main loop. Posters append to a locked queue and
 * write to an eventfd only when no wake-up is already pending. The main loop's watch on that fd
 * drains the count, takes the whole queue and runs it in posting order.
 */
#include "platform/gtk/main_loop_inbox.hpp"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace brindlemar::gtk {

namespace {

struct Inbox {
    std::mutex mutex;
    std::deque<std::function<void()>> work;  // under mutex
    // Lets three posts made before the main loop reads cost one write, not three.
    bool woken = false;                      // under mutex: a count is on its way
    int fd = -1;
};

gboolean onReadable(gint fd, GIOCondition, gpointer data) {
    auto* inbox = static_cast<Inbox*>(data);
    std::uint64_t count = 0;
    // Reading resets the eventfd's count to zero; otherwise the fd stays readable and the callback
    // fires again at once.
    [[maybe_unused]] ssize_t read_ = read(fd, &count, sizeof count);
    std::deque<std::function<void()>> taken;
    {
        std::lock_guard lock(inbox->mutex);
        // Taken out before running, so work may post again without waiting on this lock. Clearing
        // `woken` under the same lock makes the next post write afresh.
        taken.swap(inbox->work);
        inbox->woken = false;
    }
    for (auto& work : taken) work();
    return G_SOURCE_CONTINUE;
}

// One for the process, never destroyed: a thread may still post while the process
// ends.
Inbox& inbox() {
    static Inbox* const box = [] {
        auto* made = new Inbox;
        made->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (made->fd < 0) g_error("no eventfd for the main loop's inbox");
        g_unix_fd_add(made->fd, G_IO_IN, onReadable, made);
        return made;
    }();
    return *box;
}

}  // namespace

void prepareMainLoopInbox() {
    inbox();
}

void postToMainLoopFromThread(std::function<void()> work) {
    Inbox& box = inbox();
    bool wake = false;
    {
        std::lock_guard lock(box.mutex);
        box.work.push_back(std::move(work));
        // Only the post that turns `woken` from false to true writes.
        wake = !std::exchange(box.woken, true);
    }
    if (wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(box.fd, &one, sizeof one);
    }
}

}  // namespace brindlemar::gtk
