/*
 * Supports the integration tests, which share the GLib default main context and the lifetime of
 * the test run. The spin helpers iterate that context until a condition holds or a deadline
 * passes. The media helpers build clips with ffmpeg into a temporary directory that a gtest
 * environment deletes after the last test. HttpServer answers loopback requests on its own threads
 * for the files registered with serve(), honours byte ranges, and can stop a transfer at an armed
 * offset until it is released. MainLoopHeartbeat wraps the context's poll function to measure how
 * long the main thread stays away from its poll, and a watcher thread captures that thread's
 * stacks while it does.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/gtk/main_loop_inbox.hpp"

namespace brindlemar::test {

namespace fs = std::filesystem;

// Checks done() once before iterating, so a condition that already holds returns at once without
// any iteration. Otherwise it runs one blocking iteration at a time and returns done()'s last
// value, which is false if the deadline passed first. One iteration can overrun the deadline by as
// long as the sources it dispatches take.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Wakes the blocking iteration now and then, so the deadline is noticed.
    guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < end) {
        // Blocks until some source is ready; the 20 ms wake source bounds the wait when nothing
        // else fires.
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    // Removed before returning, so the wake source does not outlive the call.
    g_source_remove(wake);
    return held;
}

void spinFor(std::chrono::milliseconds duration) {
    // Always runs for the full duration, dispatching whatever comes due in the meantime.
    spinUntil([] { return false; }, duration);
}

// Queues work by each of the three ways it reaches the main loop: an idle posted here, work handed
// over through gtk::postToMainLoopFromThread, and a timeout of `interval`. Returns whether all
// three ran before spinUntil's default deadline. The flags are shared pointers, so callbacks that
// run after a false return still write to live memory.
bool spinPastDueWork(std::chrono::milliseconds interval) {
    auto idleRan = std::make_shared<bool>(false);
    auto handedOverRan = std::make_shared<bool>(false);
    auto timeoutRan = std::make_shared<bool>(false);
    postToMainLoop([idleRan] { *idleRan = true; });
    gtk::postToMainLoopFromThread([handedOverRan] { *handedOverRan = true; });
    // The timeout source owns this heap copy, and its destroy notify deletes it once the source is
    // removed after firing.
    auto* flag = new std::shared_ptr<bool>(timeoutRan);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()),
        [](gpointer data) {
            **static_cast<std::shared_ptr<bool>*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        flag, [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
    // Capturing by reference is enough here, because spinUntil returns before the flags go out of
    // scope.
    return spinUntil([&] { return *idleRan && *handedOverRan && *timeoutRan; });
}

// Runs the work once on the main loop, and the destroy notify frees the heap copy after that
// single run. Default priority, rather than idle priority, lets it run alongside ordinary sources
// instead of only when nothing else is ready.
void postToMainLoop(std::function<void()> work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- media ----

namespace {

// Writes in text mode and truncates any existing file.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

}  // namespace

// Runs ffmpeg with errors-only logging and -y, so existing outputs are overwritten. It runs in
// workingDirectory, so relative names resolve there. A failure to start or a non-zero exit prints
// ffmpeg's captured error output and aborts the run. The argv pointers borrow from arguments,
// which outlives this synchronous call.
void runFfmpeg(const std::vector<std::string>& arguments, const fs::path& workingDirectory) {
    std::vector<const char*> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    gint exitStatus = 0;
    g_autofree gchar* errors = nullptr;
    g_autoptr(GError) error = nullptr;
    gboolean spawned = g_spawn_sync(workingDirectory.c_str(), const_cast<gchar**>(argv.data()), nullptr,
                                    G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &errors,
                                    &exitStatus, &error);
    if (!spawned || !g_spawn_check_wait_status(exitStatus, nullptr)) {
        std::fprintf(stderr, "ffmpeg failed: %s %s\n", error ? error->message : "", errors ? errors : "");
        std::abort();
    }
}

namespace {

// A Matroska clip of `seconds` with two audio tracks (spa, eng) in `audioCodec` and
// the two SubRip files as subtitle tracks (spa, eng); with the chapters of an FFmpeg
// metadata file when one is given.
void makeTracksClip(const fs::path& root, const std::string& name, int seconds,
                    const std::string& audioCodec, const std::string& spanishSrt,
                    const std::string& englishSrt, const std::string& chapters = "") {
    // For seconds = 5 this is ":duration=5". It is appended to each lavfi source so that all
    // inputs end together.
    const std::string duration = ":duration=" + std::to_string(seconds);
    std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25" + duration,
                                       "-f", "lavfi", "-i", "sine=frequency=440" + duration,
                                       "-f", "lavfi", "-i", "sine=frequency=660" + duration,
                                       "-i", spanishSrt, "-i", englishSrt};
    // The chapters file comes in as input 5, after the video (0), the two tones (1 and 2) and the
    // two subtitle files (3 and 4).
    if (!chapters.empty()) arguments.insert(arguments.end(), {"-i", chapters, "-map_chapters", "5"});
    // VP8 video at a low bitrate keeps encoding quick. The language tags follow the order of the
    // maps, Spanish first.
    arguments.insert(arguments.end(),
                     {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s", "-map", "4:s",
                      "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k", "-c:a", audioCodec,
                      "-c:s", "srt", "-metadata:s:a:0", "language=spa", "-metadata:s:a:1", "language=eng",
                      "-metadata:s:s:0", "language=spa", "-metadata:s:s:1", "language=eng", name});
    runFfmpeg(arguments, root);
}

// Builds every file under one new temporary directory. The SubRip files are written before the
// clips because ffmpeg reads them as inputs. A failure to make the directory or any ffmpeg failure
// aborts the run.
Media makeMedia() {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* dir = g_dir_make_tmp("mpv-player-tests-XXXXXX", &error);
    if (!dir) std::abort();
    const fs::path root(dir);
    writeFile(root / "es.srt", "1\n00:00:00,200 --> 00:00:04,500\nHola\n");
    writeFile(root / "en.srt", "1\n00:00:00,200 --> 00:00:04,500\nHello\n");
    makeTracksClip(root, "clip.mkv", 5, "libopus", "es.srt", "en.srt");
    runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2",
               "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
               "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k", "-c:a", "libopus", "plain.mkv"},
              root);
    runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libopus", "sound.mka"}, root);
    runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2",
               "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-c:a", "aac", "plain.mp4"},
              root);
    {
        auto read = [](const fs::path& path) {
            std::ifstream in(path, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        const std::string bytes = read(root / "plain.mkv");
        const std::string other = read(root / "plain.mp4");
        // This finds the first cluster, by the element id searched for. no-data.mkv keeps only
        // what comes before it, so the file has headers but no media data.
        const std::size_t cluster = bytes.find("\x1F\x43\xB6\x75");
        // foreign-body.mkv keeps everything up to 130 bytes into the first cluster, then continues
        // with plain.mp4's bytes from the same offset, so it is as long as plain.mp4. The check
        // requires a cluster to be found and the offset to lie within plain.mp4.
        const std::size_t cut = cluster + 130;
        if (cluster == std::string::npos || cut > other.size()) std::abort();
        std::ofstream(root / "no-data.mkv", std::ios::binary) << bytes.substr(0, cluster);
        std::ofstream(root / "foreign-body.mkv", std::ios::binary) << bytes.substr(0, cut) << other.substr(cut);
    }
    // Cues all through, so that a subtitle track has something to show wherever
    // playback resumes.
    writeFile(root / "es6.srt",
              "1\n00:00:00,000 --> 00:00:02,900\nUno\n\n2\n00:00:03,000 --> 00:00:05,900\nDos\n");
    writeFile(root / "en6.srt",
              "1\n00:00:00,000 --> 00:00:02,900\nOne\n\n2\n00:00:03,000 --> 00:00:05,900\nTwo\n");
    writeFile(root / "chapters.txt",
              ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=Intro\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=6000\ntitle=Resto\n");
    makeTracksClip(root, "vorbis.mkv", 6, "libvorbis", "es6.srt", "en6.srt", "chapters.txt");
    writeFile(root / "beside.srt",
              "1\n00:00:00,000 --> 00:00:02,500\nHola desde el archivo de subtítulos\n\n"
              "2\n00:00:02,500 --> 00:00:06,000\nY esta es la segunda línea del archivo\n");
    // This is plain text under a media extension. The missing.mkv path in Media is never written,
    // so it names no file.
    writeFile(root / "not-media.mkv", "this is not a video\n");
    // A picture in MPEG-4 under a four-character code no decoder knows.
    runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=2", "-c:v", "mpeg4", "-vtag", "ABCD",
               "-strict", "-2", "unknown-codec.mov"},
              root);
    // Aggregate initialization, so the values must follow the declaration order of Media's
    // members.
    return Media{(root / "clip.mkv").string(),   (root / "vorbis.mkv").string(),
                 (root / "plain.mkv").string(),  (root / "sound.mka").string(),
                 (root / "no-data.mkv").string(), (root / "foreign-body.mkv").string(),
                 (root / "beside.srt").string(),
                 (root / "not-media.mkv").string(), (root / "missing.mkv").string(),
                 (root / "unknown-codec.mov").string(), root.string()};
}

// Set by the first media() call and cleared by MediaCleanup.
std::optional<Media> made;

// Removes the media directory once all tests have run.
class MediaCleanup final : public ::testing::Environment {
public:
    // Removes the directory only if media() made it; errors are ignored.
    void TearDown() override {
        if (!made) return;
        std::error_code ignored;
        fs::remove_all(made->directory, ignored);
        made.reset();
    }
};

[[maybe_unused]] ::testing::Environment* const mediaCleanup =
    ::testing::AddGlobalTestEnvironment(new MediaCleanup);

}  // namespace

// The first call pays for every ffmpeg run; later calls return the same paths.
const Media& media() {
    if (!made) made = makeMedia();
    return *made;
}

std::string fileUri(const std::string& path) {
    g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    return uri;
}

// ---- the HTTP server ----

struct HttpServer::Impl {
    // Bound to a loopback port the kernel chose; the destructor closes it.
    int listener = -1;
    int wake[2] = {-1, -1};  // written to once, to end the accepting thread
    std::uint16_t port = 0;
    std::thread acceptor;

    // Guards every field below it. `changed` wakes a sender waiting at the hold when release() or
    // the destructor runs.
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    // Maps a URL path, as it appears in the request line, to a file on disk.
    std::map<std::string, std::string> files;
    // Holds each request's head (request line and headers, without the blank line) in arrival
    // order.
    std::vector<std::string> heads;
    // One thread per accepted connection; only the destructor joins them.
    std::vector<std::thread> connections;
    // Sockets still being answered, kept so the destructor can shut them down and unblock their
    // recv or send.
    std::set<int> openSockets;

    std::optional<std::pair<std::string, std::uint64_t>> hold;  // armed, not reached yet
    // True while a sender is parked at the hold; holdReleased is what lets it go on.
    bool holdReached = false;
    bool holdReleased = false;

    void acceptLoop();
    void answer(int socket);
    bool sendAll(int socket, const char* data, std::size_t size);
    bool sendFile(int socket, const std::string& path, const std::string& bytes, std::uint64_t from,
                  std::uint64_t to);
};

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The value of header `name` in a request head, if present.
std::optional<std::string> headerOf(const std::string& head, const std::string& name) {
    // Matches the name case-insensitively at the start of a line, takes the first matching line
    // and strips leading spaces from its value. For example, a header line "range: bytes=0-" gives
    // "bytes=0-".
    std::istringstream lines(head);
    std::string line;
    const std::string wanted = lowerCase(name) + ":";
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lowerCase(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

// Loops over partial sends and retries on EINTR. Returns false on an error or a zero-byte send.
// MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE.
bool HttpServer::Impl::sendAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Sends bytes [from, to) of the file, stopping at an armed hold on the way.
bool HttpServer::Impl::sendFile(int socket, const std::string& path, const std::string& bytes,
                                std::uint64_t from, std::uint64_t to) {
    std::uint64_t position = from;
    while (position < to) {
        // Sends in chunks of at most 16 KiB. When a hold is armed for this path at an offset
        // inside the chunk, the chunk is cut to end there, and once position reaches that offset
        // the sender waits. For a hold at 20000 starting from 0, bytes 0 to 16384 are sent, then
        // 16384 to 20000, then the sender waits.
        std::uint64_t end = std::min<std::uint64_t>(to, position + 16 * 1024);
        bool waitHere = false;
        {
            std::lock_guard lock(mutex);
            // An offset at or beyond `to` is never reached, so such a hold stays armed for later
            // transfers.
            if (hold && hold->first == path && position <= hold->second && hold->second < end) {
                end = hold->second;
                waitHere = end == position;
            }
        }
        if (waitHere) {
            std::unique_lock lock(mutex);
            // Disarming on arrival means only the first transfer to reach the offset stops; later
            // ones pass it.
            hold.reset();
            holdReached = true;
            // Waits at most 30 s. On a timeout the transfer carries on from the hold as though it
            // had been released.
            changed.wait_for(lock, 30s, [&] { return holdReleased || stopping; });
            holdReached = false;
            // The destructor is ending the server, so the rest of the range is not sent.
            if (stopping) return false;
            continue;
        }
        if (!sendAll(socket, bytes.data() + position, end - position)) return false;
        position = end;
    }
    return true;
}

void HttpServer::Impl::answer(int socket) {
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the head. If the peer closes first, nothing is
    // answered. Any bytes after the head are discarded.
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    head.resize(head.find("\r\n\r\n"));
    std::optional<std::string> bytes;
    std::string path;
    {
        // The head is recorded even for a path that is not served. The file is read afresh on
        // every request, so a file changed on disk, or re-served under the same path, goes out as
        // it is now.
        std::lock_guard lock(mutex);
        heads.push_back(head);
        std::istringstream requestLine(head.substr(0, head.find("\r\n")));
        std::string method;
        // The path is the request target as sent, query string included, and it must match a
        // served path exactly.
        requestLine >> method >> path;
        if (auto found = files.find(path); found != files.end()) {
            std::ifstream in(found->second, std::ios::binary);
            bytes = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // A HEAD request gets the same status and headers as a GET, but no body.
    const bool headOnly = head.rfind("HEAD ", 0) == 0;
    if (!bytes) {
        static const char notFound[] =
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
            "Connection: close\r\n\r\nnot found";
        sendAll(socket, notFound, sizeof notFound - 1);
        return;
    }
    const std::uint64_t size = bytes->size();
    std::uint64_t from = 0;
    std::uint64_t to = size;  // exclusive
    std::string status = "200 OK";
    bool partial = false;
    // Only "bytes=" ranges are read. "bytes=100-199" on a 1000-byte file gives from = 100 and to =
    // 200 (exclusive), answered as 206 with Content-Range 100-199/1000 and Content-Length 100.
    // "bytes=100-" runs to the end of the file, and an end past the file is cut to its size.
    if (auto range = headerOf(head, "Range"); range && range->rfind("bytes=", 0) == 0) {
        const std::string bytes = range->substr(6);
        const auto dash = bytes.find('-');
        if (dash != std::string::npos && dash > 0) {
            from = std::strtoull(bytes.substr(0, dash).c_str(), nullptr, 10);
            if (dash + 1 < bytes.size())
                to = std::min<std::uint64_t>(size, std::strtoull(bytes.substr(dash + 1).c_str(), nullptr, 10) + 1);
        }
        // A start at or past the end of the file gets 416 and no body.
        if (from >= size) {
            const std::string unsatisfiable = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                              std::to_string(size) +
                                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(socket, unsatisfiable.data(), unsatisfiable.size());
            return;
        }
        status = "206 Partial Content";
        partial = true;
    }
    // A path ending in .srt is sent as SubRip; every other file is sent as Matroska, whatever it
    // holds.
    const bool subtitles = path.size() > 4 && path.compare(path.size() - 4, 4, ".srt") == 0;
    std::string answerHead = "HTTP/1.1 " + status + "\r\nContent-Type: " +
                             (subtitles ? "application/x-subrip" : "video/x-matroska") +
                             "\r\nAccept-Ranges: bytes\r\n";
    if (partial)
        answerHead += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
                      std::to_string(size) + "\r\n";
    // With Connection: close, each connection carries one request, and its thread closes the
    // socket afterwards.
    answerHead += "Content-Length: " + std::to_string(to - from) + "\r\nConnection: close\r\n\r\n";
    if (!sendAll(socket, answerHead.data(), answerHead.size()) || headOnly) return;
    sendFile(socket, path, *bytes, from, to);
}

// Polls the listener and the wake pipe with no timeout. The loop ends when the pipe becomes
// readable or poll fails with anything but EINTR. A failed accept is skipped.
void HttpServer::Impl::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        std::lock_guard lock(mutex);
        // Checked under the lock the destructor takes to set stopping and shut down open sockets.
        // A socket accepted after that would never be shut down, so it is closed here instead.
        if (stopping) {
            ::close(socket);
            return;
        }
        openSockets.insert(socket);
        // The thread erases its socket from openSockets and closes it under one lock, so the
        // destructor never shuts down a descriptor that has already been closed.
        connections.emplace_back([this, socket] {
            answer(socket);
            std::lock_guard lock(mutex);
            openSockets.erase(socket);
            ::close(socket);
        });
    }
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    // The port the application's own service uses is left alone.
    constexpr std::uint16_t reserved = 47874;
    // Asks the kernel for any free loopback port (port 0), reads back the port it gave, and tries
    // again when that is 47874. Any socket error aborts.
    while (!impl_->port) {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 64) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        if (ntohs(address.sin_port) == reserved) {
            ::close(listener);
            continue;
        }
        impl_->listener = listener;
        impl_->port = ntohs(address.sin_port);
    }
    // The pipe and the listener both exist before the acceptor starts, since it polls both.
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0) std::abort();
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

HttpServer::~HttpServer() {
    {
        // Shutdown runs in this order. First it sets stopping and shuts down the open sockets
        // under the lock, so blocked recv and send calls return. Then it wakes any sender held at
        // the hold and writes to the pipe to end the acceptor. Last it joins the acceptor and
        // every connection thread before closing the descriptors they use.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        for (int socket : impl_->openSockets) ::shutdown(socket, SHUT_RDWR);
    }
    impl_->changed.notify_all();
    const char stop = 's';
    [[maybe_unused]] auto written = ::write(impl_->wake[1], &stop, 1);
    impl_->acceptor.join();
    // No connection is added once the acceptor has ended.
    for (auto& connection : impl_->connections) connection.join();
    ::close(impl_->listener);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

// Serving a path again replaces its file. The file itself is read at each request, not here.
void HttpServer::serve(const std::string& path, const std::string& file) {
    std::lock_guard lock(impl_->mutex);
    impl_->files[path] = file;
}

std::string HttpServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string HttpServer::url(const std::string& path) const {
    return origin() + path;
}

// Returns a copy, taken under the lock, of every head received so far.
std::vector<std::string> HttpServer::requestHeads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->heads;
}

// Arms a single hold, and a later holdAt replaces one not yet reached. Clearing holdReleased keeps
// an earlier release() from letting the new hold through.
void HttpServer::holdAt(const std::string& path, std::uint64_t offset) {
    std::lock_guard lock(impl_->mutex);
    impl_->hold = std::make_pair(path, offset);
    impl_->holdReleased = false;
}

// True only while a sender is waiting at the hold, and false again once it has gone on.
bool HttpServer::holding() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->holdReached;
}

// Disarms a hold not yet reached and lets a waiting sender continue. holdReleased stays set until
// the next holdAt.
void HttpServer::release() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->hold.reset();
        impl_->holdReleased = true;
    }
    impl_->changed.notify_all();
}

// ---- recording a player ----

PlayerEvents::PlayerEvents(Player& p) : player(p) {
    // Each callback reads the value from the player at the moment of the notification, so the
    // lists record every change in order.
    statusObservation = player.observeStatus([this] { status.push_back(player.currentItem()->status()); });
    timeControlObservation =
        player.observeTimeControlStatus([this] { timeControl.push_back(player.timeControlStatus()); });
    player.addItemObserver(ItemNotification::PlayedToEnd, [this] { ++playedToEnd; });
    player.addItemObserver(ItemNotification::FailedToPlayToEnd, [this] { ++failedToPlayToEnd; });
    player.addItemObserver(ItemNotification::PlaybackStalled, [this] { ++stalled; });
    // Records the playback time, in seconds, at every periodic tick.
    player.addPeriodicTimeObserver(tickInterval, [this](double seconds) { ticks.push_back(seconds); });
}

// ---- the main loop's heartbeat ----

namespace {

// Time the default main context has spent in its poll; main thread only.
std::chrono::steady_clock::duration polledInAll{};
// The poll function installed before the heartbeat. It lives in a global because a GPollFunc
// receives no user data.
GPollFunc pollBeneath = nullptr;

// When the main thread last left its poll (steady clock, nanoseconds), or 0 while it
// is in it: read by the watcher.
std::atomic<std::int64_t> outOfPollSince{0};

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The main thread's stack, taken in a signal handler on the main thread itself.
constexpr int stackSignal = SIGPROF;
// takeStack writes these on the main thread; the watcher reads them after stackTaken turns true.
void* takenFrames[48];
std::atomic<int> takenDepth{0};
std::atomic<bool> stackTaken{false};

// Runs as the signal handler on the main thread. backtrace was already called once in the
// constructor, so nothing is loaded here.
void takeStack(int) {
    takenDepth = backtrace(takenFrames, 48);
    stackTaken = true;
}

// The sanitizers' symbolizer names static functions and lines too, when it is there.
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* format, char* out, std::size_t size)
    __attribute__((weak));

// Uses the sanitizer symbolizer (function and source location) when that weak symbol is linked in.
// Otherwise it uses dladdr to give the symbol or "?", the object file, and the offset from that
// object's load address. Failing both, it gives the bare address.
std::string frameName(void* pc) {
    char text[512] = {};
    if (__sanitizer_symbolize_pc) {
        __sanitizer_symbolize_pc(pc, "%f %L", text, sizeof text);
        return text;
    }
    Dl_info info{};
    if (dladdr(pc, &info) && info.dli_fname) {
        std::snprintf(text, sizeof text, "%s (%s+%#lx)", info.dli_sname ? info.dli_sname : "?", info.dli_fname,
                      static_cast<unsigned long>(static_cast<char*>(pc) - static_cast<char*>(info.dli_fbase)));
        return text;
    }
    std::snprintf(text, sizeof text, "%p", pc);
    return text;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Installed as the default context's poll function. outOfPollSince is 0 while the main thread sits
// in the real poll and is stamped with the time it leaves. All the time spent inside is added to
// polledInAll.
gint MainLoopHeartbeat::poll(GPollFD* fds, guint count, gint timeout) {
    const auto before = std::chrono::steady_clock::now();
    outOfPollSince = 0;
    const gint result = pollBeneath(fds, count, timeout);
    outOfPollSince = steadyNow();
    polledInAll += std::chrono::steady_clock::now() - before;
    return result;
}

void MainLoopHeartbeat::watch(pthread_t mainThread, pid_t mainTid) {
    using namespace std::chrono;
    std::int64_t episode = 0;  // the moment the main thread left its poll, taken already
    while (!stopWatching_) {
        std::this_thread::sleep_for(5ms);
        const std::int64_t since = outOfPollSince;
        // Checks every 5 ms. A main thread out of its poll for 40 ms or more is reported once per
        // stretch, because episode remembers which leaving time was already reported. The next
        // report needs the thread to enter the poll and leave it again.
        if (since == 0 || since == episode || steadyNow() - since < duration_cast<nanoseconds>(40ms).count())
            continue;
        episode = since;
        const std::string task = "/proc/self/task/" + std::to_string(mainTid);
        const std::string stat = readWhole(task + "/stat");
        // The state letter follows the ") " that closes the command name in stat.
        const auto state = stat.find(") ");
        // Its lines are joined into one; an empty read shows as "(unreadable)".
        std::string kernel = readWhole(task + "/stack");
        std::replace(kernel.begin(), kernel.end(), '\n', ' ');
        stackTaken = false;
#if !defined(__SANITIZE_THREAD__)  // the thread checker runs signal handlers on its own terms
        // Asks the main thread to record its own stack, then waits up to about 100 ms for it. A
        // stack not taken by then is reported as "(not taken)".
        pthread_kill(mainThread, stackSignal);
        for (int i = 0; i < 100 && !stackTaken; ++i) std::this_thread::sleep_for(1ms);
#else
        (void)mainThread;
#endif
        std::ostringstream text;
        // Times are given in milliseconds from the heartbeat's first sample.
        text << "out of its poll since " << duration_cast<milliseconds>(nanoseconds(since) - start_.at.time_since_epoch()).count()
             << " ms: state " << (state == std::string::npos ? '?' : stat[state + 2]) << ", in "
             << readWhole(task + "/wchan") << "; kernel: " << (kernel.empty() ? "(unreadable)" : kernel) << "; stack:";
        if (stackTaken) {
            for (int i = 0; i < takenDepth; ++i) text << "\n      " << frameName(takenFrames[i]);
        } else {
            text << " (not taken)";
        }
        std::lock_guard lock(stacksMutex_);
        // Stored with the leaving time, so longestHeldUpDetails can pick out the stacks of the
        // longest gap.
        stacks_.emplace_back(steady_clock::time_point(nanoseconds(since)), text.str());
    }
}

// Reads figures for the calling thread, and polledInAll is main-thread only, so this is meant to
// run on the main thread. CPU time is user plus system time, and waits and preemptions are the
// voluntary and involuntary context switches. The run-queue time is the second schedstat field,
// left at zero when that file cannot be read.
MainLoopHeartbeat::Sample MainLoopHeartbeat::sample() const {
    Sample s;
    s.at = std::chrono::steady_clock::now();
    s.polled = polledInAll;
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    s.cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    s.waits = usage.ru_nvcsw;
    s.preemptions = usage.ru_nivcsw;
    // The second field: nanoseconds spent waiting on a run queue.
    unsigned long long running = 0, waiting = 0;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%llu %llu", &running, &waiting) == 2) s.runQueue = std::chrono::nanoseconds(waiting);
        std::fclose(f);
    }
    return s;
}

// The constructing thread is the one watched. It hooks the default context's poll function,
// schedules the 10 ms beat, and hands the watcher its own pthread and kernel thread id.
MainLoopHeartbeat::MainLoopHeartbeat() : previousPoll_(g_main_context_get_poll_func(nullptr)) {
    pollBeneath = previousPoll_;
    g_main_context_set_poll_func(nullptr, &MainLoopHeartbeat::poll);
    source_ = g_timeout_add(10, &MainLoopHeartbeat::beat, this);
    start_ = last_ = sample();
    // backtrace() loads its unwinder on first use, which a signal handler must not do.
    void* warm[4];
    backtrace(warm, 4);
    struct sigaction action {};
    action.sa_handler = &takeStack;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(stackSignal, &action, &previousAction_);
    // The constructing thread is outside any poll at this point, so the watcher's first stretch
    // starts here.
    outOfPollSince = steadyNow();
    watcher_ = std::thread([this, mainThread = pthread_self(), mainTid = static_cast<pid_t>(syscall(SYS_gettid))] {
        watch(mainThread, mainTid);
    });
}

// The watcher is joined before the old signal action is restored, so it cannot send SIGPROF once
// takeStack is no longer installed. Then the beat source and the poll function are undone.
MainLoopHeartbeat::~MainLoopHeartbeat() {
    stopWatching_ = true;
    watcher_.join();
    sigaction(stackSignal, &previousAction_, nullptr);
    g_clear_handle_id(&source_, g_source_remove);
    g_main_context_set_poll_func(nullptr, previousPoll_);
    outOfPollSince = 0;
}

gboolean MainLoopHeartbeat::beat(gpointer data) {
    auto* self = static_cast<MainLoopHeartbeat*>(data);
    const Sample now = self->sample();
    // Held up is the wall time since the last beat, less the time spent in the poll and the time
    // spent waiting for a CPU. What is left is the time the main thread spent outside its poll,
    // running or blocked elsewhere. For example, beats 70 ms apart with 8 ms polled and 2 ms on a
    // run queue count as 60 ms.
    const auto heldUp = (now.at - self->last_.at) - (now.polled - self->last_.polled) -
                        (now.runQueue - self->last_.runQueue);
    // Only the longest gap and the two samples around it are kept.
    if (heldUp > self->longest_) {
        self->longest_ = heldUp;
        self->longestFrom_ = self->last_;
        self->longestTo_ = now;
    }
    self->last_ = now;
    return G_SOURCE_CONTINUE;
}

std::chrono::milliseconds MainLoopHeartbeat::longestHeldUp() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
}

std::string MainLoopHeartbeat::longestHeldUpDetails() const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::ostringstream text;
    text << longestHeldUp().count() << " ms held up, from "
         << duration_cast<milliseconds>(longestFrom_.at - start_.at).count() << " ms on, in a gap of "
         << duration_cast<milliseconds>(longestTo_.at - longestFrom_.at).count() << " ms; main thread CPU "
         << duration_cast<milliseconds>(longestTo_.cpu - longestFrom_.cpu).count() << " ms, waits "
         << longestTo_.waits - longestFrom_.waits << ", preempted "
         << longestTo_.preemptions - longestFrom_.preemptions << " times, waited for a CPU "
         << duration_cast<milliseconds>(longestTo_.runQueue - longestFrom_.runQueue).count() << " ms";
    std::lock_guard lock(stacksMutex_);
    for (const auto& [since, stack] : stacks_) {
        // Includes the stacks whose stretch began between 20 ms before the longest gap opened and
        // its close.
        if (since >= longestFrom_.at - std::chrono::milliseconds(20) && since <= longestTo_.at) text << "\n  " << stack;
    }
    return text.str();
}

// Counted from the /proc listings, for comparing a process's counts before and after a test.
int openFdCount() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

int threadCount() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

}  // namespace brindlemar::test
