// Work handed to one of GLib's worker threads and back (GTask) goes through GLib's
// locks, which are futexes the thread checker cannot see: each hand-over is told to
// it, so that it knows that what one side wrote before is seen by the other after.
// Nothing is done in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace brindlemar::gtk {

// On the side that hands `what` over, before handing it to GLib.
inline void handingOver(void* what) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(what);
#else
    (void)what;
#endif
}

// On the side that takes `what` over, before anything of it is used.
inline void takingOver(void* what) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(what);
#else
    (void)what;
#endif
}

}  // namespace brindlemar::gtk
