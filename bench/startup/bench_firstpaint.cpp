// Start to first paint: the time from launching a program to the first pixels
// it puts on the screen, for the real `fluxmender` and for reference programs
// of the same window size, launched in turn (alternately, so a change in the
// machine's load falls on all alike).
//
// The benchmark runs its own Xvfb and watches it from outside: it asks the X
// DAMAGE extension for every change to the screen, launches a program and
// stops the clock at the first change. Nothing else draws on that screen (no
// window manager, no cursor moves), and Qt's windows have no background the
// server would fill, so the first change is the program's first painted frame.
// The program is then ended with SIGTERM and the screen allowed to settle.
//
// The references:
//  - a trivial QWidget program with raster widgets (--raster): it sets
//    Qt::AA_ForceRasterWidgets before its QApplication, exactly as fluxmender
//    does, and draws an empty window. This is the one the target is against.
//  - the same trivial program as Qt starts it by default, which readies every
//    top-level window for OpenGL and so loads the GL driver first.
//  - the window's form alone (firstpaint-form): the same form, fonts, texts
//    and early loads, without the tool's own start-up. fluxmender beyond it
//    is the tool's own work; it beyond the trivial raster program is what Qt
//    takes to draw this form.
//
// FLUX_FIRSTPAINT_ROUNDS sets the number of measured rounds (default 12);
// FLUX_FIRSTPAINT_WINDOW runs another build of the window program instead
// (to compare with an earlier one).

#include "BenchSpread.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Xvfb
{
    pid_t pid = -1;
    std::string display;
};

// Starts Xvfb on a display number it picks itself (-displayfd).
Xvfb startXvfb()
{
    Xvfb server;
    int fds[2];
    if (pipe(fds) != 0)
        return server;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
            static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        return server;
    }
    server.pid = pid;
    server.display = ":" + number;
    return server;
}

void stopProcess(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class Screen
{
public:
    bool open(const std::string &display)
    {
        connection = xcb_connect(display.c_str(), nullptr);
        if (!connection || xcb_connection_has_error(connection))
            return false;
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(connection, &xcb_damage_id);
        if (!ext || !ext->present)
            return false;
        damageEvent = ext->first_event + XCB_DAMAGE_NOTIFY;
        xcb_damage_query_version_reply_t *version = xcb_damage_query_version_reply(connection,
            xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr);
        if (!version)
            return false;
        free(version);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        // The root's damage includes every window drawn into the screen.
        damage = xcb_generate_id(connection);
        // Raw rectangles: each event names the area drawn, to check what was seen.
        xcb_damage_create(connection, damage, screen->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(connection);
        return true;
    }
    ~Screen()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    // Forgets whatever changed so far, once the screen has been still a while.
    void settle()
    {
        for (;;) {
            usleep(100000);
            bool changed = false;
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                changed = true;
                free(event);
            }
            xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
            xcb_aux_sync();
            if (!changed)
                return;
        }
    }

    // Waits for the next change; false after timeoutMs without one.
    bool waitForDamage(int timeoutMs, xcb_rectangle_t *area)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                const bool hit = (event->response_type & 0x7f) == damageEvent;
                if (hit)
                    *area = reinterpret_cast<xcb_damage_notify_event_t *>(event)->area;
                free(event);
                if (hit)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || xcb_connection_has_error(connection))
                return false;
            pollfd pfd { xcb_get_file_descriptor(connection), POLLIN, 0 };
            poll(&pfd, 1, int(left));
        }
    }

private:
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    xcb_connection_t *connection = nullptr;
    xcb_damage_damage_t damage = 0;
    uint8_t damageEvent = 0;
};

struct Launch
{
    double ms = -1;
    xcb_rectangle_t area {};
};

// The children's environment: this one without a forced Qt platform, on the
// benchmark's screen, with a home of their own.
std::vector<std::string> childEnvironment(const std::string &display, const QString &home)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("XDG_", 0) == 0
            || entry.rfind("HOME=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    const std::string h = home.toStdString();
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + h);
    env.push_back("XDG_DATA_HOME=" + h + "/data");
    env.push_back("XDG_CONFIG_HOME=" + h + "/config");
    env.push_back("XDG_CACHE_HOME=" + h + "/cache");
    env.push_back("XDG_RUNTIME_DIR=" + h + "/runtime");
    return env;
}

Launch launch(
    Screen &screen, const std::string &program, bool raster, const std::vector<std::string> &env, const QString &home)
{
    std::vector<char *> envp;
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    const QByteArray workDir = home.toLocal8Bit();

    Launch result;
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir.constData()) != 0)
            _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        char rasterOption[] = "--raster";
        char *argv[] = { const_cast<char *>(program.c_str()), raster ? rasterOption : nullptr, nullptr };
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    if (pid < 0)
        return result;
    if (screen.waitForDamage(20000, &result.area))
        result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    stopProcess(pid);
    screen.settle();
    return result;
}

void BM_FirstPaint(benchmark::State &state)
{
    QTemporaryDir home;
    if (!home.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    for (const char *sub : { "data", "config", "cache", "runtime" }) {
        const QByteArray path = QFile::encodeName(home.filePath(QString::fromLatin1(sub)));
        mkdir(path.constData(), 0700);
    }
    const Xvfb server = startXvfb();
    if (server.pid < 0) {
        state.SkipWithError("cannot start Xvfb (install xvfb)");
        return;
    }
    const int rounds = std::max(3,
        qEnvironmentVariableIntValue("FLUX_FIRSTPAINT_ROUNDS") > 0
            ? qEnvironmentVariableIntValue("FLUX_FIRSTPAINT_ROUNDS")
            : 12);
    const QByteArray windowOverride = qgetenv("FLUX_FIRSTPAINT_WINDOW");
    const std::string windowProgram
        = windowOverride.isEmpty() ? std::string(FLUX_WINDOW_PROGRAM) : windowOverride.toStdString();
    // The three programs of a round, started in a rotating order.
    struct Program
    {
        const char *name;
        std::string path;
        bool raster;
        std::vector<double> ms;
        xcb_rectangle_t area {};
    };
    enum ProgramIndex { Window, TrivialRaster, TrivialDefault, FormAlone };
    std::vector<Program> programs = { { "fluxmender", windowProgram, false, {}, {} },
        { "trivial QWidget, raster widgets", FLUX_TRIVIAL_PROGRAM, true, {}, {} },
        { "trivial QWidget, Qt's default", FLUX_TRIVIAL_PROGRAM, false, {}, {} },
        { "the window's form alone", FLUX_FORM_PROGRAM, false, {}, {} } };
    // fluxmender over the trivial raster program, taken within each round.
    std::vector<double> pairRatios;
    {
        Screen screen;
        if (!screen.open(server.display)) {
            stopProcess(server.pid);
            state.SkipWithError("no DAMAGE extension on the Xvfb screen");
            return;
        }
        screen.settle();
        const std::vector<std::string> env = childEnvironment(server.display, home.path());
        for (auto _ : state) {
            // One round first, not counted: loads the programs and their
            // libraries into the page cache.
            for (const Program &program : programs)
                launch(screen, program.path, program.raster, env, home.path());
            for (int round = 0; round < rounds && programs[0].ms.size() == size_t(round); ++round) {
                for (size_t k = 0; k < programs.size(); ++k) {
                    Program &program = programs[(size_t(round) + k) % programs.size()];
                    const Launch result = launch(screen, program.path, program.raster, env, home.path());
                    if (result.ms < 0) {
                        state.SkipWithError("a program put nothing on the screen within 20 s");
                        break;
                    }
                    program.ms.push_back(result.ms);
                    program.area = result.area;
                }
                if (programs[Window].ms.size() == size_t(round + 1)
                    && programs[TrivialRaster].ms.size() == size_t(round + 1))
                    pairRatios.push_back(programs[Window].ms.back() / programs[TrivialRaster].ms.back());
            }
        }
    }
    stopProcess(server.pid);
    if (pairRatios.empty())
        return;
    const double window = spread(programs[Window].ms).median;
    const double raster = spread(programs[TrivialRaster].ms).median;
    const double defaults = spread(programs[TrivialDefault].ms).median;
    const double form = spread(programs[FormAlone].ms).median;
    const Spread r = spread(pairRatios);
    state.counters["window_median_ms"] = window;
    state.counters["raster_median_ms"] = raster;
    state.counters["default_median_ms"] = defaults;
    state.counters["form_median_ms"] = form;
    state.counters["ratio"] = window / raster;
    std::printf("\nStart to first paint under Xvfb, %d rounds, programs launched in turn (min / median / max):\n",
        int(pairRatios.size()));
    for (const Program &program : programs) {
        const Spread s = spread(program.ms);
        std::printf("  %-32s: %6.1f / %6.1f / %6.1f ms  (first painted area %dx%d)\n", program.name, s.min, s.median,
            s.max, program.area.width, program.area.height);
    }
    std::printf("  fluxmender / trivial, raster widgets, medians: %.2f  (target <= 1.3)\n", window / raster);
    std::printf("  the same, per round                         : %.2f / %.2f / %.2f\n", r.min, r.median, r.max);
    std::printf("  fluxmender / trivial, Qt's default, medians  : %.2f\n", window / defaults);
    std::printf("  fluxmender / the form alone, medians         : %.2f\n", window / form);
    std::printf("  the form alone / trivial, raster widgets     : %.2f\n", form / raster);
}
BENCHMARK(BM_FirstPaint)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
