// The start-up benchmark's timer: starts a program and measures the time from just
// before its process is made to the moment a 1280 x 720 top-level window is mapped on
// the X display ($DISPLAY), seen as the X server's MapNotify on the root window (no
// polling). Whatever the program started (the launcher's relaunched copy) is adopted
// by this process and ended after each run.
//
// Usage: bench_startup --runs N --launcher DIR --minimal PROGRAM
//   runs DIR/Launcher.exe (in DIR) and PROGRAM alternately, N times each after one
//   run of each that is not counted, and prints the times and, as its last line,
//   startup ratio launcher/minimal: X (launcher median A ms, minimal median B ms)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const int kWidth = 1280;
const int kHeight = 720;
const int kWindowTimeoutMs = 30000;

int IgnoreXErrors(Display*, XErrorEvent*) {
    // A window may be gone by the time it is asked about.
    return 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Every process whose parent is this one (started here, or adopted as subreaper).
std::vector<pid_t> Children() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string path = std::string("/proc/") + entry->d_name + "/status";
        FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr) continue;
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strncmp(line, "PPid:", 5) == 0) {
                if (std::strtol(line + 5, nullptr, 10) == ::getpid()) pids.push_back(std::atoi(entry->d_name));
                break;
            }
        }
        std::fclose(f);
    }
    ::closedir(proc);
    return pids;
}

// Ends every child, the adopted ones too, and reaps them (bounded).
void EndChildren() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        for (pid_t pid : Children()) ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(-1, &status, WNOHANG) > 0) {}
        if (Children().empty()) return;
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "bench_startup: a child did not end\n");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class Display1280 {
public:
    bool Open() {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) return false;
        XSetErrorHandler(IgnoreXErrors);
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
        return true;
    }
    ~Display1280() {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }

    // Starts argv in folder and returns the milliseconds until a 1280 x 720 window of
    // the root is mapped; -1 when none was within the time-out or the start failed.
    double TimeToWindow(const std::string& folder, const std::vector<std::string>& args) {
        // Events of earlier runs are not this run's.
        XSync(m_display, True);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        const Clock::time_point start = Clock::now();
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        const int fd = ConnectionNumber(m_display);
        while (true) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type != MapNotify) continue;
                const Clock::time_point mapped = Clock::now();
                XWindowAttributes attributes;
                if (XGetWindowAttributes(m_display, event.xmap.window, &attributes) != 0 &&
                    attributes.width == kWidth && attributes.height == kHeight)
                    return std::chrono::duration<double, std::milli>(mapped - start).count();
            }
            const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (waited > kWindowTimeoutMs) return -1;
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    }

private:
    Display* m_display = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    int runs = 15;
    std::string launcherDir, minimal;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (key == "--launcher")
            launcherDir = argv[i + 1];
        else if (key == "--minimal")
            minimal = argv[i + 1];
    }
    if (runs < 1 || launcherDir.empty() || minimal.empty()) {
        std::fprintf(stderr, "usage: bench_startup --runs N --launcher DIR --minimal PROGRAM\n");
        return 2;
    }
    // The launcher's relaunched copy outlives the installed launcher: it is adopted
    // here, so that it can be ended and reaped like a child.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    Display1280 display;
    if (!display.Open()) {
        std::fprintf(stderr, "bench_startup: cannot open the X display\n");
        return 1;
    }

    std::vector<double> launcher, peer;
    for (int i = 0; i <= runs; ++i) {
        for (int which = 0; which < 2; ++which) {
            const bool ours = which == 0;
            const double ms = ours ? display.TimeToWindow(launcherDir, {launcherDir + "/Launcher.exe"})
                                   : display.TimeToWindow(launcherDir, {minimal});
            EndChildren();
            if (ms < 0) {
                std::fprintf(stderr, "bench_startup: no 1280 x 720 window from the %s\n",
                             ours ? "launcher" : "minimal");
                return 1;
            }
            std::printf("%s run %d: %.1f ms%s\n", ours ? "launcher" : "minimal ", i, ms, i == 0 ? " (warm-up)" : "");
            std::fflush(stdout);
            if (i > 0) (ours ? launcher : peer).push_back(ms);
            // The display and the disk settle between runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    const double a = Median(launcher), b = Median(peer);
    std::printf("launcher: min %.0f, max %.0f ms; minimal: min %.0f, max %.0f ms\n",
                *std::min_element(launcher.begin(), launcher.end()),
                *std::max_element(launcher.begin(), launcher.end()), *std::min_element(peer.begin(), peer.end()),
                *std::max_element(peer.begin(), peer.end()));
    std::printf("startup ratio launcher/minimal: %.2f (launcher median %.0f ms, minimal median %.0f ms)\n", a / b, a,
                b);
    return 0;
}
