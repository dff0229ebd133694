// The outside observer of bench/compare.sh: starts a program on the X display, watches a few
// pixels of the screen until they show what the picture should look like there, and reports
// how long that took and how much memory the program held at its peak. It also resets the
// screen between runs and works the settings dialog with the XTEST pointer and keyboard.
//
//   cmp_probe reset RRGGBB POINTS
//       Ends the clients that keep an old root picture alive, paints the root RRGGBB and waits
//       until every point of POINTS shows that colour.
//   cmp_probe launch [options] -- PROGRAM ARGS...
//       --points FILE     the frame to wait for (none: just run the program)
//       --timeout-ms N    bound of the wait (default 60000)
//       --hold-ms N       after the frame, let the program run this long (default 0)
//       --cpu-ms N        then measure the program's CPU time over N ms
//       --stop            then end it (SIGTERM); without, wait until it exits by itself
//     Prints one line: frame_ms=... maxrss_kb=... [cpu_s=...] status=...
//   cmp_probe dialog --before FILE --after FILE --path NAME [--timeout-ms N] -- PROGRAM ARGS...
//       Starts the backdrop, waits for the BEFORE frame, opens the settings dialog with a right
//       click, types NAME into the file name box and clicks OK; reports the time from the OK
//       click to the AFTER frame: ok_ms=... status=...
//   cmp_probe hold
//       Stays connected until ended, printing "held" once it is: the server resets itself,
//       forgetting the RandR monitors set on it, whenever its last client has gone.
//
// A POINTS file has one point a line: "x y red green blue tolerance" (screen coordinates; a
// pixel matches when every channel is within tolerance).
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Point
{
    int x = 0;
    int y = 0;
    int red = 0;
    int green = 0;
    int blue = 0;
    int tolerance = 0;
};

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "cmp_probe: %s\n", message.c_str());
    std::exit(2);
}

std::vector<Point> readPoints(const std::string &file)
{
    std::ifstream in(file);
    if (!in)
        fail("cannot read " + file);
    std::vector<Point> points;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Point p;
        if (!(fields >> p.x >> p.y >> p.red >> p.green >> p.blue >> p.tolerance))
            fail("bad line in " + file + ": " + line);
        points.push_back(p);
    }
    if (points.empty())
        fail("no points in " + file);
    return points;
}

class Display
{
public:
    Display()
    {
        int screenNumber = 0;
        // A server busy freeing a large picture may turn a connection away: try a while.
        for (int attempt = 0;; ++attempt) {
            m_c = xcb_connect(nullptr, &screenNumber);
            if (!xcb_connection_has_error(m_c))
                break;
            xcb_disconnect(m_c);
            if (attempt == 50)
                fail("cannot connect to the X display");
            sleepMs(100);
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (; it.rem && screenNumber > 0; --screenNumber)
            xcb_screen_next(&it);
        m_screen = it.data;
    }
    ~Display() { xcb_disconnect(m_c); }

    xcb_connection_t *c() const { return m_c; }
    xcb_window_t root() const { return m_screen->root; }

    // All points are asked for at once: one round trip however many there are.
    bool shows(const std::vector<Point> &points, std::string *seen = nullptr)
    {
        std::vector<xcb_get_image_cookie_t> cookies;
        for (const Point &p : points)
            cookies.push_back(xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), int16_t(p.x), int16_t(p.y),
                                            1, 1, ~0u));
        bool all = true;
        for (size_t i = 0; i < points.size(); ++i) {
            xcb_get_image_reply_t *reply = xcb_get_image_reply(m_c, cookies[i], nullptr);
            if (!reply || xcb_get_image_data_length(reply) < 4) {
                free(reply);
                all = false;
                continue;
            }
            uint32_t pixel = 0;
            std::memcpy(&pixel, xcb_get_image_data(reply), 4);
            free(reply);
            const int r = (pixel >> 16) & 255, g = (pixel >> 8) & 255, b = pixel & 255;
            const Point &p = points[i];
            const bool match = std::abs(r - p.red) <= p.tolerance && std::abs(g - p.green) <= p.tolerance
                    && std::abs(b - p.blue) <= p.tolerance;
            if (seen) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d,%d)=%d,%d,%d/want %d,%d,%d%s ", p.x, p.y, r, g, b, p.red,
                              p.green, p.blue, match ? "" : "!");
                *seen += text;
            }
            all = all && match;
        }
        return all;
    }

    xcb_atom_t atom(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    // Root picture setters keep their pixmap alive by leaving their client's resources behind
    // when they exit, and name it in these properties; ending that client frees it, as the
    // setters themselves do before they set a new one.
    void dropRootPictures()
    {
        const uint32_t ownBase = xcb_get_setup(m_c)->resource_id_base;
        const uint32_t ownMask = xcb_get_setup(m_c)->resource_id_mask;
        for (const char *name : { "_XROOTPMAP_ID", "ESETROOT_PMAP_ID" }) {
            const xcb_atom_t property = atom(name);
            auto *reply = xcb_get_property_reply(
                    m_c, xcb_get_property(m_c, 0, root(), property, XCB_ATOM_PIXMAP, 0, 1), nullptr);
            if (reply && xcb_get_property_value_length(reply) == 4) {
                uint32_t pixmap = 0;
                std::memcpy(&pixmap, xcb_get_property_value(reply), 4);
                auto *geometry = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, pixmap), nullptr);
                if (geometry && (pixmap & ~ownMask) != ownBase)
                    xcb_request_check(m_c, xcb_kill_client_checked(m_c, pixmap));
                free(geometry);
            }
            free(reply);
            xcb_delete_property(m_c, root(), property);
        }
    }

    void paintRoot(uint32_t rgb)
    {
        xcb_change_window_attributes(m_c, root(), XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(m_c, 0, root(), 0, 0, 0, 0);
        xcb_flush(m_c);
    }

    void movePointer(int x, int y)
    {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), int16_t(x), int16_t(y), 0);
        xcb_flush(m_c);
    }

    void button(int number, bool press)
    {
        xcb_test_fake_input(m_c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, uint8_t(number), XCB_CURRENT_TIME,
                            root(), 0, 0, 0);
        xcb_flush(m_c);
    }

    void click(int x, int y, int number)
    {
        movePointer(x, y);
        sync();
        button(number, true);
        button(number, false);
        sync();
    }

    void sync() { free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    bool typeText(const std::string &text)
    {
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        const int first = setup->min_keycode;
        const int count = setup->max_keycode - first + 1;
        auto *map = xcb_get_keyboard_mapping_reply(
                m_c, xcb_get_keyboard_mapping(m_c, xcb_keycode_t(first), uint8_t(count)), nullptr);
        if (!map)
            return false;
        const int perCode = map->keysyms_per_keycode;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        auto find = [&](xcb_keysym_t sym, bool *shifted) -> int {
            for (int column = 0; column < std::min(perCode, 2); ++column)
                for (int i = 0; i < count; ++i)
                    if (syms[i * perCode + column] == sym) {
                        *shifted = column == 1;
                        return first + i;
                    }
            return 0;
        };
        bool unused = false;
        const int shift = find(0xffe1 /* Shift_L */, &unused);
        bool ok = shift != 0;
        for (const unsigned char ch : text) {
            bool shifted = false;
            const int code = find(ch, &shifted);
            if (!code) {
                ok = false;
                break;
            }
            if (shifted)
                xcb_test_fake_input(m_c, XCB_KEY_PRESS, uint8_t(shift), XCB_CURRENT_TIME, root(), 0, 0, 0);
            xcb_test_fake_input(m_c, XCB_KEY_PRESS, uint8_t(code), XCB_CURRENT_TIME, root(), 0, 0, 0);
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, uint8_t(code), XCB_CURRENT_TIME, root(), 0, 0, 0);
            if (shifted)
                xcb_test_fake_input(m_c, XCB_KEY_RELEASE, uint8_t(shift), XCB_CURRENT_TIME, root(), 0, 0, 0);
            sync();
        }
        free(map);
        return ok;
    }

    // A viewable top-level window of exactly this size, or none.
    xcb_window_t findTopLevel(int width, int height, int *x, int *y)
    {
        auto *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, root()), nullptr);
        if (!tree)
            return XCB_WINDOW_NONE;
        xcb_window_t found = XCB_WINDOW_NONE;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && !found; --i) {
            auto *attributes = xcb_get_window_attributes_reply(
                    m_c, xcb_get_window_attributes(m_c, children[i]), nullptr);
            auto *geometry = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, children[i]), nullptr);
            if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE
                && geometry->width == width && geometry->height == height) {
                found = children[i];
                *x = geometry->x + geometry->border_width;
                *y = geometry->y + geometry->border_width;
            }
            free(attributes);
            free(geometry);
        }
        free(tree);
        return found;
    }

private:
    xcb_connection_t *m_c = nullptr;
    xcb_screen_t *m_screen = nullptr;
};

struct Child
{
    pid_t pid = 0;
    bool ended = false;
    int status = 0;
    rusage usage {};

    // Reaps the child if it has ended, keeping its resource usage.
    bool poll()
    {
        if (!ended && wait4(pid, &status, WNOHANG, &usage) == pid)
            ended = true;
        return ended;
    }
};

// Polls until the points match, with a millisecond's pause between rounds so that the
// observer leaves the CPU to the program and the X server. Returns the time of the first
// round that matched, or a negative number when the bound ran out. A program that has ended
// may still have drawn its frame: it is looked for all the same.
double waitForFrame(Display &display, const std::vector<Point> &points, Clock::time_point start, int timeoutMs,
                    Child *child = nullptr)
{
    for (;;) {
        if (display.shows(points))
            return msSince(start);
        if (msSince(start) > timeoutMs)
            return -1;
        if (child)
            child->poll();
        sleepMs(1);
    }
}

pid_t start(char **argv)
{
    const pid_t pid = fork();
    if (pid < 0)
        fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        execvp(argv[0], argv);
        std::fprintf(stderr, "cmp_probe: cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

// CPU time of every thread of the process, in seconds, from the scheduler's nanosecond count.
double cpuSeconds(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return -1;
    double total = 0;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(folder + "/" + entry->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            total += ns / 1e9;
    }
    closedir(dir);
    return total;
}

// Waits for the child, ending it at once (stop) or after boundMs; returns its peak resident
// size in KiB, and whether it ended by itself with success.
long reap(Child &child, bool stop, int boundMs, bool *exitedByItself)
{
    if (stop && !child.poll())
        kill(child.pid, SIGTERM);
    const auto since = Clock::now();
    bool forced = false;
    while (!child.poll()) {
        if (msSince(since) > boundMs) {
            kill(child.pid, SIGKILL);
            wait4(child.pid, &child.status, 0, &child.usage);
            child.ended = forced = true;
            break;
        }
        sleepMs(2);
    }
    *exitedByItself = !forced && WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0;
    return child.usage.ru_maxrss;
}

struct Options
{
    std::string points;
    std::string before;
    std::string after;
    std::string path;
    int timeoutMs = 60000;
    int holdMs = 0;
    int cpuMs = 0;
    bool stop = false;
    char **program = nullptr;
};

Options parse(int argc, char **argv, int from)
{
    Options o;
    for (int i = from; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                fail("missing value after " + a);
            return argv[++i];
        };
        if (a == "--points")
            o.points = next();
        else if (a == "--before")
            o.before = next();
        else if (a == "--after")
            o.after = next();
        else if (a == "--path")
            o.path = next();
        else if (a == "--timeout-ms")
            o.timeoutMs = std::atoi(next().c_str());
        else if (a == "--hold-ms")
            o.holdMs = std::atoi(next().c_str());
        else if (a == "--cpu-ms")
            o.cpuMs = std::atoi(next().c_str());
        else if (a == "--stop")
            o.stop = true;
        else if (a == "--") {
            if (i + 1 >= argc)
                fail("no program after --");
            o.program = argv + i + 1;
            break;
        } else
            fail("unknown option " + a);
    }
    if (!o.program)
        fail("no program given (-- PROGRAM ARGS...)");
    return o;
}

int reset(int argc, char **argv)
{
    if (argc < 4)
        fail("usage: cmp_probe reset RRGGBB POINTS");
    const uint32_t rgb = uint32_t(std::strtoul(argv[2], nullptr, 16));
    std::vector<Point> points = readPoints(argv[3]);
    for (Point &p : points) {
        p.red = (rgb >> 16) & 255;
        p.green = (rgb >> 8) & 255;
        p.blue = rgb & 255;
        p.tolerance = 0;
    }
    Display display;
    display.dropRootPictures();
    display.paintRoot(rgb);
    // A window still going away is the only thing that could hide the root here.
    const double ms = waitForFrame(display, points, Clock::now(), 5000);
    if (ms < 0) {
        std::string seen;
        display.shows(points, &seen);
        fail("the screen did not turn " + std::string(argv[2]) + ": " + seen);
    }
    return 0;
}

int launch(int argc, char **argv)
{
    const Options o = parse(argc, argv, 2);
    Display display;
    std::vector<Point> points;
    if (!o.points.empty())
        points = readPoints(o.points);
    display.sync();
    const auto t0 = Clock::now();
    Child child;
    child.pid = start(o.program);
    double frameMs = 0;
    std::string status = "ok";
    if (!points.empty()) {
        frameMs = waitForFrame(display, points, t0, o.timeoutMs, &child);
        if (frameMs < 0) {
            std::string seen;
            display.shows(points, &seen);
            std::fprintf(stderr, "cmp_probe: %s: no correct frame within %d ms; the screen shows %s\n", o.program[0],
                         o.timeoutMs, seen.c_str());
            status = "timeout";
        }
    }
    double cpu = -1;
    if (o.holdMs > 0 && !child.poll())
        sleepMs(o.holdMs);
    if (o.cpuMs > 0 && !child.poll()) {
        const double before = cpuSeconds(child.pid);
        sleepMs(o.cpuMs);
        const double after = cpuSeconds(child.pid);
        cpu = before >= 0 && after >= 0 && !child.poll() ? after - before : -1;
    }
    bool exitedByItself = false;
    const bool stop = o.stop || status != "ok";
    const long maxrss = reap(child, stop, stop ? 5000 : o.timeoutMs, &exitedByItself);
    if (!stop && !exitedByItself)
        status = "failed-exit";
    std::printf("frame_ms=%.1f maxrss_kb=%ld", frameMs, maxrss);
    if (o.cpuMs > 0)
        std::printf(" cpu_s=%.4f", cpu);
    std::printf(" status=%s\n", status.c_str());
    return status == "ok" ? 0 : 1;
}

int dialog(int argc, char **argv)
{
    const Options o = parse(argc, argv, 2);
    if (o.before.empty() || o.after.empty() || o.path.empty())
        fail("dialog needs --before, --after and --path");
    const std::vector<Point> before = readPoints(o.before);
    const std::vector<Point> after = readPoints(o.after);
    Display display;
    Child child;
    child.pid = start(o.program);
    std::string status = "ok";
    double okMs = -1;
    auto finish = [&] {
        bool unused = false;
        reap(child, true, 5000, &unused);
        std::printf("ok_ms=%.1f status=%s\n", okMs, status.c_str());
        return status == "ok" ? 0 : 1;
    };
    if (waitForFrame(display, before, Clock::now(), o.timeoutMs, &child) < 0) {
        status = "no-backdrop";
        return finish();
    }
    // Away from where the dialog opens.
    display.click(3000, 1800, 3);
    int x = 0, y = 0;
    const auto opened = Clock::now();
    xcb_window_t dialogWindow = XCB_WINDOW_NONE;
    while (!(dialogWindow = display.findTopLevel(392, 300, &x, &y)) && msSince(opened) < o.timeoutMs)
        sleepMs(5);
    if (!dialogWindow) {
        status = "no-dialog";
        return finish();
    }
    // Drawn and taking input: a moment for the first paint.
    sleepMs(300);
    display.click(x + 200, y + 164, 1);
    if (!display.typeText(o.path)) {
        status = "cannot-type";
        return finish();
    }
    sleepMs(300);
    display.movePointer(x + 340, y + 276);
    display.sync();
    sleepMs(50);
    const auto t0 = Clock::now();
    display.button(1, true);
    display.button(1, false);
    okMs = waitForFrame(display, after, t0, o.timeoutMs);
    if (okMs < 0) {
        std::string seen;
        display.shows(after, &seen);
        std::fprintf(stderr, "cmp_probe: no new backdrop within %d ms after OK; the screen shows %s\n", o.timeoutMs,
                     seen.c_str());
        status = "timeout";
    } else if (display.findTopLevel(392, 300, &x, &y)) {
        // The new backdrop counts once the dialog has gone too; normally it has already.
        while (display.findTopLevel(392, 300, &x, &y) && msSince(t0) < o.timeoutMs)
            sleepMs(1);
        okMs = msSince(t0);
    }
    return finish();
}

int hold()
{
    Display display;
    display.sync();
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        pause();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        fail("usage: cmp_probe reset|launch|dialog|hold ...");
    const std::string command = argv[1];
    if (command == "reset")
        return reset(argc, argv);
    if (command == "launch")
        return launch(argc, argv);
    if (command == "dialog")
        return dialog(argc, argv);
    if (command == "hold")
        return hold();
    fail("unknown command " + command);
}
