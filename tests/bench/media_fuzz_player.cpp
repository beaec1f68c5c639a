// Plays one media file through the application's own player, as the application
// does, and says how it went; media_fuzz.py runs one of these per damaged file.
//
//   media_fuzz_player FILE [SECONDS]
//
// The player is made by the application's factory with the renderer the application's
// rendering policy picks on this machine (the software renderer without a GPU), and its
// video widget is shown in a 640x360 window, so real pictures are drawn at that size
// (a display is needed: run it under Xvfb). The first subtitle track is chosen once the
// tracks are known, so subtitles are drawn too. Playback runs until the media ends or
// fails, for SECONDS (3) of wall time once it plays, or until 10 s pass without it
// playing: the application's own start deadline. The player is then destroyed and its
// release awaited, as when the user leaves the video.
//
// Standard output gets "phase load|play|release" as it goes, then one line
//   outcome=ended|played|error|stuck code=N status=... pos=S draws=N picture=yes|no
//           criticals=N release=done|timeout
// A fatal signal prints "fatal-signal N in thread NAME" and the raw stack to standard
// error before the process dies of it; GLib criticals and warnings are counted.
#include <execinfo.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/gtk/gtk_rendering.hpp"
#include "platform/gtk/mpv_player.hpp"

namespace {

using namespace brindlemar;
using Clock = std::chrono::steady_clock;

// ---- a stack on the way down ------------------------------------------------------

void writeText(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Only calls that are safe in a signal handler (backtrace() is loaded beforehand).
void onFatalSignal(int signal) {
    char name[32] = "?";
    prctl(PR_GET_NAME, name, 0, 0, 0);
    char number[16];
    int length = 0;
    for (int value = signal; value > 0 && length < 15; value /= 10) number[length++] = char('0' + value % 10);
    writeText("\nfatal-signal ");
    while (length > 0) {
        char digit[2] = {number[--length], 0};
        writeText(digit);
    }
    writeText(" in thread ");
    writeText(name);
    writeText("\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    writeText("end-of-stack\n");
    // SA_RESETHAND put the default action back: the process dies of the signal.
    raise(signal);
}

void catchFatalSignals() {
    void* warmUp[1];
    backtrace(warmUp, 1);  // loads the unwinder now, not inside the handler
    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigaction(signal, &action, nullptr);
}

// ---- GLib's complaints ------------------------------------------------------------

int criticals = 0;

GLogWriterOutput countComplaints(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) ++criticals;
    return g_log_writer_default(level, fields, count, nullptr);
}

// ---- what the widget shows --------------------------------------------------------

// Whether the widget shows a picture: some of it is neither black nor flat.
bool showsPicture(GtkWidget* widget) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    if (width <= 1 || height <= 1) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    long lit = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x)
            if ((row[x] & 0xffffff) != 0) ++lit;
    }
    cairo_surface_destroy(surface);
    return lit > static_cast<long>(width) * height / 100;
}

int draws = 0;
GtkWidget* countedWidget = nullptr;

gboolean countDraw(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    if (GTK_IS_WIDGET(g_value_get_object(&values[0])) &&
        gtk_widget_is_ancestor(GTK_WIDGET(g_value_get_object(&values[0])), countedWidget))
        ++draws;
    return TRUE;
}

void phase(const char* name) {
    std::printf("phase %s\n", name);
    std::fflush(stdout);
}

const char* statusName(ItemStatus status) {
    switch (status) {
    case ItemStatus::ReadyToPlay: return "ready";
    case ItemStatus::Failed: return "failed";
    default: return "unknown";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    constexpr auto startDeadline = std::chrono::seconds(10);

    // As the application starts: the allocator's arenas and the rendering decision
    // while this is the only thread.
#if defined(__GLIBC__)
    if (!g_getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
#endif
    auto rendering = gtk::RenderingPolicy::start();
    catchFatalSignals();
    gtk_init(nullptr, nullptr);
    setlocale(LC_NUMERIC, "C");
    g_log_set_writer_func(countComplaints, nullptr, nullptr);
    if (!gdk_display_get_default()) {
        std::fprintf(stderr, "no display: run under Xvfb\n");
        return 2;
    }
    const gtk::VideoOutput output = rendering.videoRenderer() == VideoRenderer::OpenGL ? gtk::VideoOutput::OpenGL
                                                                                      : gtk::VideoOutput::Software;
    std::printf("renderer %s\n", output == gtk::VideoOutput::OpenGL ? "opengl" : "software");

    g_autofree char* absolute = g_canonicalize_filename(path.c_str(), nullptr);
    g_autofree char* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    if (!uri) return 2;
    std::unique_ptr<Player> player = gtk::createMpvPlayer(uri, std::chrono::seconds(30), "", std::nullopt, output);

    bool ended = false;
    bool interrupted = false;
    std::optional<Clock::time_point> playingSince;
    double position = 0;
    auto statusWatch = player->observeStatus([] {});
    auto timeWatch = player->observeTimeControlStatus([&] {
        if (player->timeControlStatus() == TimeControlStatus::Playing && !playingSince) playingSince = Clock::now();
    });
    player->addItemObserver(ItemNotification::PlayedToEnd, [&] { ended = true; });
    player->addItemObserver(ItemNotification::FailedToPlayToEnd, [&] { interrupted = true; });
    player->addPeriodicTimeObserver(std::chrono::milliseconds(250), [&](double at) { position = at; });
    // A viewer with subtitles on: the first subtitle track, once the tracks are known.
    player->loadMediaSelectionOptions([&] {
        auto item = player->currentItem();
        auto options = item->mediaSelectionOptions(MediaCharacteristic::Legible);
        if (options && !options->empty()) item->selectMediaOption(0, MediaCharacteristic::Legible);
    });

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
    GtkWidget* video = gtk::videoWidgetOf(*player);
    countedWidget = video;
    const guint drawSignal = g_signal_lookup("draw", GTK_TYPE_WIDGET);
    const gulong drawHook = g_signal_add_emission_hook(drawSignal, 0, countDraw, nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window), video);
    gtk_widget_show_all(window);
    phase("load");
    player->play();

    const auto start = Clock::now();
    const auto playFor = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const char* outcome = "stuck";
    bool playPhase = false;
    for (;;) {
        g_main_context_iteration(nullptr, FALSE);
        if (ended) {
            outcome = "ended";
            break;
        }
        if (interrupted || player->currentItem()->status() == ItemStatus::Failed) {
            outcome = "error";
            break;
        }
        if (playingSince && !std::exchange(playPhase, true)) phase("play");
        if (playingSince && Clock::now() - *playingSince >= playFor) {
            outcome = "played";
            break;
        }
        if (!playingSince && Clock::now() - start >= startDeadline) break;
        if (!g_main_context_pending(nullptr)) g_usleep(2000);
    }
    const bool picture = showsPicture(video);
    auto item = player->currentItem();
    const int code = static_cast<int>(item->error());
    const ItemStatus status = item->status();
    g_signal_remove_emission_hook(drawSignal, drawHook);

    // Leaving the video, as the application does: the player goes, its widget with it.
    phase("release");
    statusWatch.reset();
    timeWatch.reset();
    gtk_container_remove(GTK_CONTAINER(window), video);
    player.reset();
    gtk_widget_destroy(window);
    const auto releaseStart = Clock::now();
    while (gtk::playerReleasesPending() && Clock::now() - releaseStart < std::chrono::seconds(10)) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
    const bool released = !gtk::playerReleasesPending();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }

    std::printf("outcome=%s code=%d status=%s pos=%.2f draws=%d picture=%s criticals=%d release=%s\n", outcome,
                std::strcmp(outcome, "error") == 0 ? code : -1, statusName(status), position, draws,
                picture ? "yes" : "no", criticals, released ? "done" : "timeout");
    std::fflush(stdout);
    return 0;
}
