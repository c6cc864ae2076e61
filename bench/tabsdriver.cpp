// tabs-driver: starts the application on the X display in DISPLAY, times its
// start-up from outside, drives it with the keys a user would press and reads
// its resident memory. bench_tabs.sh runs it; the application is measured as
// it ships (no hook of any kind, its own logging and defaults).
//
//   tabs-driver [--connect LOG,LOG,...] [--windows] [--output FILE] [--timeout SECONDS] -- PROGRAM [ARGS...]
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
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t g_child = -1;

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
    int status = 0;
    return waitpid(g_child, &status, WNOHANG) == 0;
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
        else if (a == "--output" && first + 1 < argc)
            output = argv[++first];
        else if (a == "--timeout" && first + 1 < argc)
            timeoutS = std::atoi(argv[++first]);
        else
            fail("usage: tabs-driver [--connect LOG,LOG,...] [--windows] [--output FILE] [--timeout SECONDS] -- "
                 "PROGRAM [ARGS...]");
    }
    if (first >= argc)
        fail("no program given");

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
        }
        waitQuiet(2000, 60000);
        std::printf("rss_kb %ld\nthreads %ld\n", residentKb(g_child), threadCount(g_child));
        std::fflush(stdout);

        if (windows) {
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
            }
            std::vector<Window> opened;
            for (KeySym key : {XK_W, XK_V, XK_C}) {
                // No window manager moves the focus back from a new window.
                XSetInputFocus(dpy, mainWindow, RevertToParent, CurrentTime);
                XSync(dpy, False);
                pressKey(dpy, XK_Shift_L, key);
                opened.push_back(waitForNewWindow(dpy, mainWindow, limitMs));
            }
            waitQuiet(2000, 60000);
            std::printf("rss_open_kb %ld\nthreads_open %ld\n", residentKb(g_child), threadCount(g_child));
            std::fflush(stdout);
            for (Window w : opened)
                closeWindow(dpy, w, limitMs);
            waitQuiet(2000, 60000);
            std::printf("rss_closed_kb %ld\nthreads_closed %ld\n", residentKb(g_child), threadCount(g_child));
            std::fflush(stdout);
        }
    }

    kill(g_child, SIGTERM);
    for (int i = 0; i < 100 && childAlive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (childAlive())
        kill(g_child, SIGKILL);
    waitpid(g_child, nullptr, 0);
    XCloseDisplay(dpy);
    return 0;
}
