// tabs-driver: starts the application on the X display in DISPLAY, times its
// start-up from outside, drives it with the keys and clicks a user would and
// reads its resident memory and its scope windows' frame rates.
// bench_tabs.sh and stress_scopes.sh run it; the application is measured as it
// ships (no hook of any kind, its own logging and defaults).
//
//   tabs-driver [--connect LOG,LOG,...] [--windows] [--scopes N --play SECONDS [--load K] [--size WxH]]
//               [--output FILE] [--timeout SECONDS] -- PROGRAM [ARGS...]
//
// Prints, one per line:
//   mapped_ms N     from the start of the program until its main window is mapped
//   frame_ms N      ... until the first picture is drawn in that window
//   rss_start_kb N  resident memory once the first picture is there and the program is quiet
//   rss_kb N        resident memory after every tab was visited and connected (with --connect)
//   threads N       the program's threads then
// and with --windows (after --connect), for the tab on screen, a box's:
//   rss_open_kb N, threads_open N      once its waveform, vector and capture windows are open
//                                      ("Shift+W", "Shift+V", "Shift+C")
//   rss_closed_kb N, threads_closed N  once the three are closed again, each as its close
//                                      button would (the window manager's WM_DELETE_WINDOW)
//
// With --connect, one simulator log per saved tab, in tab order: tab k is
// visited ("Ctrl+1" for the first, then "Ctrl+-" for the next) and connected
// ("Ctrl+C"); the driver waits until simulator k has received commands and
// gone quiet before it moves on, so a key that went astray fails the run
// instead of blurring its figures.
//
// With --scopes N (after --connect), each tab in turn opens its waveform and
// then its vector window ("Shift+W", "Shift+V") as soon as it is connected,
// until N scope windows are open. They are resized to W x H (--size), as a
// user would, and laid side by side from the top left of the screen, as many
// to a row as the screen holds (size the screen so that none covers another:
// a covered window shows nothing of its frames); each is started with a
// click on its "Start", and once every device is asked for frames, K busy
// loops start beside the program (--load) and the driver counts for SECONDS
// (--play) the frames each window puts on the screen (a full-window update,
// as each swap of the window is) and the scope requests each tab's simulator
// gets. Then it prints:
//   play_survived 1|0        whether the program was still running at the end
//   play_seconds X           how long the scopes played, from the first started (less when it ended)
//   play_end TEXT            how it ended when it did ("signal 6", "exit 1")
//   scope_fps I TAB VIEW X   frames drawn per second by scope window I (from 1), of tab TAB,
//                            under the load (not when the program ended within a second of it)
//   tab_fetched_fps TAB X    scope frames tab TAB's device was asked for per second, likewise
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t g_child = -1;
// How the program ended, once it has.
bool g_childEnded = false;
int g_childStatus = 0;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "tabs-driver: %s\n", why.c_str());
    if (g_child > 0) {
        kill(g_child, SIGKILL);
        waitpid(g_child, nullptr, 0);
    }
    std::exit(1);
}

long fileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

// A numeric field of /proc/PID/status ("VmRSS:", "Threads:").
long statusField(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
    }
    return -1;
}

long residentKb(pid_t pid)
{
    return statusField(pid, "VmRSS:");
}

long threadCount(pid_t pid)
{
    return statusField(pid, "Threads:");
}

// Total CPU time (user + system) of the process, in clock ticks.
long long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command name: state is field 3; utime and stime are 14 and 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (fields.size() < 13)
        return -1;
    return std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
}

bool childAlive()
{
    if (g_childEnded)
        return false;
    if (waitpid(g_child, &g_childStatus, WNOHANG) == 0)
        return true;
    g_childEnded = true;
    return false;
}

// Waits until the program has used no CPU for quietMs (its start-up or a
// connect has settled), at most limitMs.
void waitQuiet(int quietMs, int limitMs)
{
    const auto start = Clock::now();
    long long last = cpuTicks(g_child);
    auto quietSince = Clock::now();
    while (msSince(start) < limitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!childAlive())
            fail("the program ended");
        const long long now = cpuTicks(g_child);
        if (now != last) {
            last = now;
            quietSince = Clock::now();
        } else if (msSince(quietSince) >= quietMs) {
            return;
        }
    }
}

long windowPid(Display* dpy, Window w)
{
    static const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && count == 1 && format == 32)
        pid = long(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

bool isMainWindow(Display* dpy, Window w)
{
    if (windowPid(dpy, w) != long(g_child))
        return false;
    char* name = nullptr;
    bool ok = false;
    if (XFetchName(dpy, w, &name) && name)
        ok = std::strncmp(name, "KBL: Tessaline", 14) == 0;
    if (name)
        XFree(name);
    return ok;
}

// A drawn picture, not a window cleared to one colour.
bool showsPicture(Display* dpy, Window w)
{
    XWindowAttributes attr;
    if (!XGetWindowAttributes(dpy, w, &attr) || attr.map_state != IsViewable)
        return false;
    XImage* image = XGetImage(dpy, w, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    std::set<unsigned long> colours;
    for (int y = 0; y < attr.height && colours.size() < 3; y += 7) {
        for (int x = 0; x < attr.width && colours.size() < 3; x += 7)
            colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return colours.size() >= 3;
}

void pressKey(Display* dpy, KeySym modifier, KeySym key)
{
    const KeyCode mod = modifier ? XKeysymToKeycode(dpy, modifier) : 0;
    const KeyCode code = XKeysymToKeycode(dpy, key);
    if (!code || (modifier && !mod))
        fail("the X server's keymap lacks a key the driver needs");
    if (mod)
        XTestFakeKeyEvent(dpy, mod, True, 0);
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    if (mod)
        XTestFakeKeyEvent(dpy, mod, False, 0);
    XSync(dpy, False);
}

// Waits for the program to map a top-level window other than `mainWindow`;
// the window.
Window waitForNewWindow(Display* dpy, Window mainWindow, double limitMs)
{
    const auto start = Clock::now();
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && ev.xmap.window != mainWindow
                && windowPid(dpy, ev.xmap.window) == long(g_child))
                return ev.xmap.window;
        }
        if (!childAlive())
            fail("the program ended while a window opened");
        if (msSince(start) > limitMs)
            fail("a window did not open in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void drainEvents(Display* dpy)
{
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }
}

// Opens a window of the program with Shift and this key, from the main
// window; the window.
Window openWindow(Display* dpy, Window mainWindow, KeySym key, double limitMs)
{
    // No window manager moves the focus back from a new window.
    XSetInputFocus(dpy, mainWindow, RevertToParent, CurrentTime);
    XSync(dpy, False);
    pressKey(dpy, XK_Shift_L, key);
    return waitForNewWindow(dpy, mainWindow, limitMs);
}

// Asks the window to close as its close button would, and waits until the
// program has taken it off the screen.
void closeWindow(Display* dpy, Window w, double limitMs)
{
    static const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    static const Atom deleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(deleteWindow);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XSync(dpy, False);
    const auto start = Clock::now();
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if ((e.type == UnmapNotify && e.xunmap.window == w) || (e.type == DestroyNotify && e.xdestroywindow.window == w))
                return;
        }
        if (!childAlive())
            fail("the program ended while a window closed");
        if (msSince(start) > limitMs)
            fail("a window did not close in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        const size_t comma = text.find(',', at);
        out.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return out;
}

// The scope requests a simulator's log has recorded ("0x0403 0x000M ..."
// per request with playback mask M), read as the log grows.
struct ScopeLog
{
    std::string path;
    long offset = 0;
    long requests = 0;
    int lastMask = 0;

    void poll()
    {
        std::ifstream in(path);
        in.seekg(offset);
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) // a line still being written: read it whole next time
                break;
            offset += long(line.size()) + 1;
            if (line.rfind("0x0403 ", 0) == 0) {
                ++requests;
                lastMask = int(std::strtol(line.c_str() + 7, nullptr, 16));
            }
        }
    }
};

struct ScopeWindow
{
    Window window = 0;
    size_t tab = 0;
    const char* view = "";
    int mask = 0; // the playback mask the window adds
    int width = 0;
    int height = 0;
    long frames = 0;
};

void click(Display* dpy, int x, int y)
{
    XTestFakeMotionEvent(dpy, -1, x, y, 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
}

// Lays the scope windows out side by side, starts each with a click on its
// "Start" (the first button of its row, 100 x 30 at its top left) and plays
// them beside `load` busy loops for `seconds`, counting what each window
// puts on the screen. The end of the program meanwhile is what is measured,
// not a failure of the driver.
void playScopes(Display* dpy, int damageEvent, std::vector<ScopeWindow>& scopes, std::vector<ScopeLog>& logs,
                double seconds, int load, int width, int height, double limitMs)
{
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes screen;
    XGetWindowAttributes(dpy, root, &screen);
    int x = 0, y = 0, rowHeight = 0;
    std::vector<std::pair<int, int>> places;
    for (ScopeWindow& s : scopes) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, s.window, &a))
            fail("a scope window went away");
        if (width > 0 && height > 0) {
            XResizeWindow(dpy, s.window, unsigned(width), unsigned(height));
            a.width = width;
            a.height = height;
        }
        if (x > 0 && x + a.width > screen.width) {
            x = 0;
            y += rowHeight;
            rowHeight = 0;
        }
        XMoveWindow(dpy, s.window, x, y);
        places.emplace_back(x, y);
        s.width = a.width;
        s.height = a.height;
        x += a.width;
        rowHeight = std::max(rowHeight, a.height);
    }
    if (y + rowHeight > screen.height)
        std::fprintf(stderr, "tabs-driver: %zu scope windows do not fit the %dx%d screen side by side; the "
                             "frame rates of those covered are not counted\n",
                     scopes.size(), screen.width, screen.height);
    XSync(dpy, False);
    waitQuiet(500, 10000);

    // From the first frame asked for, an end of the program is a result.
    auto firstPlayed = Clock::now();
    for (size_t i = 0; i < scopes.size() && childAlive(); ++i) {
        ScopeLog& log = logs[scopes[i].tab];
        log.poll();
        const long before = log.requests;
        click(dpy, places[i].first + 50, places[i].second + 15);
        const auto start = Clock::now();
        while (!(log.requests > before && (log.lastMask & scopes[i].mask)) && childAlive()) {
            if (msSince(start) > limitMs)
                fail("scope window " + std::to_string(i + 1) + " did not start playing (" + log.path + ")");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            log.poll();
        }
        if (i == 0)
            firstPlayed = Clock::now();
    }

    for (ScopeWindow& s : scopes)
        XDamageCreate(dpy, s.window, XDamageReportRawRectangles);
    XSync(dpy, False);
    // Frames a moment to settle into their pace before the count.
    for (int i = 0; i < 200 && childAlive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drainEvents(dpy);

    std::vector<pid_t> loops;
    for (int i = 0; i < load; ++i) {
        const pid_t p = fork();
        if (p == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (p > 0)
            loops.push_back(p);
    }

    std::vector<long> fetchedBefore;
    for (ScopeLog& log : logs) {
        log.poll();
        fetchedBefore.push_back(log.requests);
    }
    const auto start = Clock::now();
    while (msSince(start) < seconds * 1000.0 && childAlive()) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != damageEvent + XDamageNotify)
                continue;
            const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
            for (ScopeWindow& s : scopes) {
                if (d->drawable == s.window && d->area.width >= s.width && d->area.height >= s.height)
                    ++s.frames;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double counted = msSince(start) / 1000.0;
    const double played = msSince(firstPlayed) / 1000.0;
    const bool survived = childAlive();
    for (pid_t p : loops)
        kill(p, SIGKILL);
    for (pid_t p : loops)
        waitpid(p, nullptr, 0);

    std::printf("play_survived %d\nplay_seconds %.1f\n", survived ? 1 : 0, played);
    if (!survived) {
        if (WIFSIGNALED(g_childStatus))
            std::printf("play_end signal %d\n", WTERMSIG(g_childStatus));
        else
            std::printf("play_end exit %d\n", WEXITSTATUS(g_childStatus));
    }
    if (counted < 1)
        return;
    for (size_t i = 0; i < scopes.size(); ++i)
        std::printf("scope_fps %zu %zu %s %.1f\n", i + 1, scopes[i].tab + 1, scopes[i].view,
                    scopes[i].frames / counted);
    for (size_t k = 0; k < logs.size(); ++k) {
        logs[k].poll();
        if (logs[k].requests > fetchedBefore[k])
            std::printf("tab_fetched_fps %zu %.1f\n", k + 1, (logs[k].requests - fetchedBefore[k]) / counted);
    }
    std::fflush(stdout);
}

// Windows come and go (a short-lived window may be gone before the driver
// looks at it): requests on a vanished window fail and are passed over.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> logs;
    bool windows = false;
    int scopeCount = 0;
    double playS = 0;
    int load = 0;
    int scopeWidth = 0, scopeHeight = 0;
    std::string output = "/dev/null";
    int timeoutS = 120;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string a = argv[first];
        if (a == "--") {
            ++first;
            break;
        }
        if (a == "--connect" && first + 1 < argc)
            logs = splitList(argv[++first]);
        else if (a == "--windows")
            windows = true;
        else if (a == "--scopes" && first + 1 < argc)
            scopeCount = std::atoi(argv[++first]);
        else if (a == "--play" && first + 1 < argc)
            playS = std::atof(argv[++first]);
        else if (a == "--load" && first + 1 < argc)
            load = std::atoi(argv[++first]);
        else if (a == "--size" && first + 1 < argc && std::sscanf(argv[first + 1], "%dx%d", &scopeWidth, &scopeHeight) == 2)
            ++first;
        else if (a == "--output" && first + 1 < argc)
            output = argv[++first];
        else if (a == "--timeout" && first + 1 < argc)
            timeoutS = std::atoi(argv[++first]);
        else
            fail("usage: tabs-driver [--connect LOG,LOG,...] [--windows] [--scopes N --play SECONDS [--load K] [--size WxH]] "
                 "[--output FILE] [--timeout SECONDS] -- PROGRAM [ARGS...]");
    }
    if (first >= argc)
        fail("no program given");
    if (scopeCount > 0 && (playS <= 0 || logs.size() * 2 < size_t(scopeCount)))
        fail("--scopes N needs --play SECONDS and at least N/2 tabs to --connect");

    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        fail("cannot open the display");
    XSetErrorHandler(ignoreXErrors);
    int damageEvent = 0, damageError = 0, xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError))
        fail("the X server has no DAMAGE extension");
    if (!XTestQueryExtension(dpy, &xtestEvent, &xtestError, &major, &minor))
        fail("the X server has no XTEST extension");
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const auto t0 = Clock::now();
    g_child = fork();
    if (g_child < 0)
        fail("fork failed");
    if (g_child == 0) {
        // The program's own log goes to a file, as a terminal would take it.
        FILE* out = std::fopen(output.c_str(), "w");
        if (out) {
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
        }
        execv(argv[first], argv + first);
        std::perror("tabs-driver: exec");
        _exit(127);
    }

    // Every top-level window gets a damage record as it is created, so that
    // no drawing between the map and the driver's noticing it is missed.
    Window mainWindow = 0;
    double mappedMs = -1, frameMs = -1;
    const double limitMs = timeoutS * 1000.0;
    while (frameMs < 0) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == CreateNotify && ev.xcreatewindow.parent == root) {
                XDamageCreate(dpy, ev.xcreatewindow.window, XDamageReportNonEmpty);
            } else if (ev.type == MapNotify && !mainWindow && isMainWindow(dpy, ev.xmap.window)) {
                mainWindow = ev.xmap.window;
                mappedMs = msSince(t0);
                if (showsPicture(dpy, mainWindow))
                    frameMs = msSince(t0);
            } else if (ev.type == damageEvent + XDamageNotify) {
                const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
                XDamageSubtract(dpy, d->damage, None, None);
                if (mainWindow && d->drawable == mainWindow && frameMs < 0 && showsPicture(dpy, mainWindow))
                    frameMs = msSince(t0);
            }
        }
        if (frameMs >= 0)
            break;
        if (!childAlive())
            fail("the program ended before it showed its window");
        if (msSince(t0) > limitMs)
            fail(mainWindow ? "no picture in the main window in time" : "the main window did not appear in time");
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::printf("mapped_ms %.1f\nframe_ms %.1f\n", mappedMs, frameMs);
    std::fflush(stdout);

    waitQuiet(1000, 30000);
    std::printf("rss_start_kb %ld\n", residentKb(g_child));
    std::fflush(stdout);

    if (!logs.empty()) {
        // With no window manager, the input focus is given by hand; the
        // program takes it as the activation of its window.
        XSetInputFocus(dpy, mainWindow, RevertToParent, CurrentTime);
        XSync(dpy, False);
        waitQuiet(300, 5000);
        std::vector<ScopeWindow> scopes;
        for (size_t k = 0; k < logs.size(); ++k) {
            const long before = fileSize(logs[k]);
            if (k == 0)
                pressKey(dpy, XK_Control_L, XK_1);
            else
                pressKey(dpy, XK_Control_L, XK_minus);
            pressKey(dpy, XK_Control_L, XK_c);
            const auto start = Clock::now();
            while (fileSize(logs[k]) == before) {
                if (!childAlive())
                    fail("the program ended while tab " + std::to_string(k + 1) + " connected");
                if (msSince(start) > limitMs)
                    fail("tab " + std::to_string(k + 1) + " sent nothing to its device (" + logs[k] + ")");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            waitQuiet(300, 60000);
            for (int kind : {1, 2}) {
                if (int(scopes.size()) >= scopeCount)
                    break;
                drainEvents(dpy);
                ScopeWindow s;
                s.window = openWindow(dpy, mainWindow, kind == 1 ? XK_W : XK_V, limitMs);
                s.tab = k;
                s.view = kind == 1 ? "waveform" : "vector";
                s.mask = kind;
                scopes.push_back(s);
                waitQuiet(300, 60000);
            }
        }
        if (int(scopes.size()) < scopeCount)
            fail("fewer scope windows opened than asked for");
        waitQuiet(2000, 60000);
        std::printf("rss_kb %ld\nthreads %ld\n", residentKb(g_child), threadCount(g_child));
        std::fflush(stdout);

        if (windows) {
            drainEvents(dpy);
            std::vector<Window> opened;
            for (KeySym key : {XK_W, XK_V, XK_C})
                opened.push_back(openWindow(dpy, mainWindow, key, limitMs));
            waitQuiet(2000, 60000);
            std::printf("rss_open_kb %ld\nthreads_open %ld\n", residentKb(g_child), threadCount(g_child));
            std::fflush(stdout);
            for (Window w : opened)
                closeWindow(dpy, w, limitMs);
            waitQuiet(2000, 60000);
            std::printf("rss_closed_kb %ld\nthreads_closed %ld\n", residentKb(g_child), threadCount(g_child));
            std::fflush(stdout);
        }

        if (!scopes.empty()) {
            std::vector<ScopeLog> scopeLogs;
            for (const std::string& path : logs)
                scopeLogs.push_back(ScopeLog{path});
            playScopes(dpy, damageEvent, scopes, scopeLogs, playS, load, scopeWidth, scopeHeight, limitMs);
        }
    }

    if (childAlive()) {
        kill(g_child, SIGTERM);
        for (int i = 0; i < 100 && childAlive(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (childAlive()) {
            kill(g_child, SIGKILL);
            waitpid(g_child, nullptr, 0);
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
