/*
 * Loads and saves the player's volume and mute setting as a key file. The file work runs on GLib
 * worker threads, and inThread answers on the main loop. Loading yields nothing for a missing file
 * and moves a damaged one aside. Saves are queued by path in main-loop state: a save made during a
 * write only replaces the waiting preferences, and the gathered callbacks run once nothing more
 * waits, so only the newest values reach the file.
 */
#include "platform/gtk/gtk_player_preferences.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gtk/thread_handover.hpp"

namespace brindlemar::gtk {

namespace {

// The key-file group that holds both keys.
constexpr const char* group = "player";

// Runs `work` on GLib's worker threads, then `done` on the main loop.
void inThread(std::function<void()> work, std::function<void()> done) {
    struct Job {
        std::function<void()> work;
        std::function<void()> done;
    };
    // The job goes on the main loop, once its answer is in: the worker is done with it
    // by then, and the task itself may be released last by either side.
    GTask* task = g_task_new(nullptr, nullptr,
                             [](GObject*, GAsyncResult* result, gpointer) {
                                 // Takes ownership back on the main loop, so the job is deleted
                                 // after `done` returns.
                                 std::unique_ptr<Job> job(static_cast<Job*>(g_task_get_task_data(G_TASK(result))));
                                 takingOver(job.get());
                                 if (job->done) job->done();
                             },
                             nullptr);
    auto* job = new Job{std::move(work), std::move(done)};
    // No destroy function is given, because the completion callback above deletes the job.
    g_task_set_task_data(task, job, nullptr);
    handingOver(job);
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        takingOver(data);
        static_cast<Job*>(data)->work();
        handingOver(data);
        g_task_return_boolean(t, TRUE);
    });
    // The running task keeps its own reference until it has returned, so dropping ours here is
    // allowed.
    g_object_unref(task);
}

// Reads the file; on the worker thread.
std::optional<PlayerPreferences> readFile(const std::string& path) {
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_autoptr(GError) error = nullptr;
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
        // A missing file simply means no preferences; any other load error falls through to
        // setting the file aside.
        if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return std::nullopt;
    } else {
        PlayerPreferences preferences;
        bool damaged = false;
        // An absent key keeps the PlayerPreferences default; a present value of the wrong kind
        // marks the file damaged.
        if (g_key_file_has_key(file, group, "volume", nullptr)) {
            g_autoptr(GError) valueError = nullptr;
            const double volume = g_key_file_get_double(file, group, "volume", &valueError);
            if (valueError) damaged = true;
            else preferences.volume = volume;
        }
        if (g_key_file_has_key(file, group, "muted", nullptr)) {
            g_autoptr(GError) valueError = nullptr;
            const gboolean muted = g_key_file_get_boolean(file, group, "muted", &valueError);
            if (valueError) damaged = true;
            else preferences.muted = muted;
        }
        if (!damaged) return preferences;
    }
    // Unreadable as a key file, or holding a value of the wrong kind: set aside.
    const std::string aside = path + ".damaged";
    // For example, player.ini becomes player.ini.damaged. If the rename fails, the result is still
    // empty, just without the message.
    if (g_rename(path.c_str(), aside.c_str()) == 0)
        g_message("Preferencias del reproductor dañadas: apartadas en %s", aside.c_str());
    return std::nullopt;
}

// Creates the folder first with owner-only permissions. g_file_set_contents replaces the file in
// one step, and a failure is only logged.
void writeFile(const std::string& path, const PlayerPreferences& preferences) {
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_key_file_set_double(file, group, "volume", preferences.volume);
    g_key_file_set_boolean(file, group, "muted", preferences.muted);
    gsize length = 0;
    g_autofree char* text = g_key_file_to_data(file, &length, nullptr);
    g_autofree char* folder = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(folder, 0700);
    g_autoptr(GError) error = nullptr;
    if (!g_file_set_contents(path.c_str(), text, static_cast<gssize>(length), &error))
        g_message("No se pudieron guardar las preferencias del reproductor: %s", error->message);
}

// Saves under way and waiting, by file: main loop only.
struct Saves {
    // True from the start of a write until writeNext finds nothing waiting. waiting holds only the
    // newest unsaved preferences, and written holds the callbacks of every save since the entry
    // was made.
    bool writing = false;
    std::optional<PlayerPreferences> waiting;
    std::vector<std::function<void()>> written;
};

std::map<std::string, Saves>& saves() {
    static std::map<std::string, Saves> all;
    return all;
}

// Runs on the main loop after each write. Example: save A, then B and C during A's write. C
// overwrites B, so A and C are written, and all three callbacks run after C.
void writeNext(const std::string& path) {
    Saves& state = saves()[path];
    if (!state.waiting) {
        state.writing = false;
        // Callbacks are moved out and the entry erased before they run, so a callback that saves
        // again starts a fresh entry.
        auto written = std::exchange(state.written, {});
        saves().erase(path);
        for (auto& callback : written)
            if (callback) callback();
        return;
    }
    state.writing = true;
    PlayerPreferences preferences = *std::exchange(state.waiting, std::nullopt);
    inThread([path, preferences] { writeFile(path, preferences); }, [path] { writeNext(path); });
}

}  // namespace

std::string playerPreferencesPath(const std::string& configDirectory) {
    g_autofree char* path = g_build_filename(configDirectory.c_str(), "com.brindlemar.app", "player.ini", nullptr);
    return path;
}

void loadPlayerPreferencesFrom(const std::string& path,
                               std::function<void(std::optional<PlayerPreferences>)> done) {
    // Shared by the worker, which fills it, and the main-loop callback, which reads it after the
    // task completes.
    auto result = std::make_shared<std::optional<PlayerPreferences>>();
    inThread([path, result] { *result = readFile(path); },
             [result, done = std::move(done)] {
                 if (done) done(*result);
             });
}

void savePlayerPreferencesTo(const std::string& path, const PlayerPreferences& preferences,
                             std::function<void()> written) {
    Saves& state = saves()[path];
    state.waiting = preferences;
    state.written.push_back(std::move(written));
    // While a write is running, the new preferences just wait; writeNext picks them up when that
    // write ends.
    if (!state.writing) writeNext(path);
}

}  // namespace brindlemar::gtk
