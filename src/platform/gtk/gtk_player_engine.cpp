/*
 * Loads the player engine's module at most once per process, with all state kept in one static
 * Loader. A call to loadPlayerEngine queues its callback and, if no load has begun, starts a GTask
 * whose openModule runs on GLib's thread pool. The task's result comes back to moduleOpened on the
 * main loop, which records the engine, or null, and runs every queued callback. Calls made after
 * that schedule their callback on an idle source. A failed load also ends in Over, so it is never
 * tried again.
 */
#include "platform/gtk/gtk_player_engine.hpp"

#include <gio/gio.h>
#include <gmodule.h>

#include <utility>
#include <vector>

namespace brindlemar::gtk {

namespace {

enum class Load { NotBegun, UnderWay, Over };

// The state only moves forward, NotBegun to UnderWay to Over; `engine` is meaningful only once it
// is Over.
struct Loader {
    Load state = Load::NotBegun;
    const PlayerEngine* engine = nullptr;
    std::vector<std::function<void()>> waiting;  // until the load is over
};

Loader& loader() {
    static Loader instance;
    return instance;
}

// On the pool's thread. The handle is never closed: the engine is used until the
// process ends, and the module is marked resident besides.
void openModule(GTask* task, gpointer, gpointer data, GCancellable*) {
    const char* path = static_cast<const char*>(data);
    GModule* module = g_module_open(path, G_MODULE_BIND_LOCAL);
    if (!module) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", g_module_error());
        return;
    }
    gpointer entry = nullptr;
    // A symbol that resolves to null counts as a failure, so the entry is never called through a
    // null pointer.
    if (!g_module_symbol(module, playerEngineEntry, &entry) || !entry) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", g_module_error());
        g_module_close(module);
        return;
    }
    g_module_make_resident(module);
    const PlayerEngine* engine = reinterpret_cast<PlayerEngineEntry>(entry)();
    // No destroy notify: the engine is never freed, since the module stays loaded.
    g_task_return_pointer(task, const_cast<PlayerEngine*>(engine), nullptr);
}

void moduleOpened(GObject*, GAsyncResult* result, gpointer) {
    g_autoptr(GError) error = nullptr;
    // On failure the pointer is null and `error` is set, which the message below reads.
    auto* engine = static_cast<const PlayerEngine*>(g_task_propagate_pointer(G_TASK(result), &error));
    Loader& load = loader();
    load.state = Load::Over;
    load.engine = engine;
    if (!engine) g_message("Reproducción nativa: no se pudo cargar el reproductor: %s", error->message);
    // The queue is emptied before any callback runs, so the callbacks run from a vector that
    // nothing else holds.
    for (auto& done : std::exchange(load.waiting, {})) done();
}

gboolean runLater(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void freeLater(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void loadPlayerEngine(const std::string& directory, std::function<void()> done) {
    Loader& load = loader();
    if (load.state == Load::Over) {
        // Even when the load is already over, `done` waits for a later turn of the main loop, as
        // the header promises; freeLater deletes the heap copy once the idle source is gone.
        g_idle_add_full(G_PRIORITY_DEFAULT, runLater, new std::function<void()>(std::move(done)), freeLater);
        return;
    }
    load.waiting.push_back(std::move(done));
    // Only the first call starts the task; later calls just join the queue.
    if (load.state == Load::UnderWay) return;
    load.state = Load::UnderWay;
    g_autoptr(GTask) task = g_task_new(nullptr, nullptr, moduleOpened, nullptr);
    // The task owns the built path and frees it with g_free; the task's reference is dropped on
    // return, while the running task keeps its own.
    g_task_set_task_data(task, g_module_build_path(directory.c_str(), playerEngineModule), g_free);
    g_task_run_in_thread(task, openModule);
}

const PlayerEngine* loadedPlayerEngine() {
    return loader().engine;
}

}  // namespace brindlemar::gtk
