// The editor's open times through the built plug-in, opened as a Linux host opens it: the
// library loaded through VSTPluginMain, effOpen, effEditGetRect, effEditOpen with a real X
// window as the parent, then effEditIdle until the first paint has reached the window.
//
// The first paint is read back from the X server: nine rows across the picture area are
// fetched with XGetImage after every idle call, and the editor counts as painted once at
// least 90 % of their pixels are no longer black. The parent window is black and the editor
// paints its whole window in one pass, so a lit row means the picture has arrived; before
// each open the rows are checked to be black again, so that nothing of the previous open is
// taken for a new paint.
//
// Each round runs in a fresh process, so that every round has a true first open, then
// reopens at once (five times), after 6 s closed (longer than the framework's image cache
// keeps unused pictures) and after 20 s closed (longer than the editor keeps its decoded
// pictures after the last editor has gone). Resident memory is read from /proc.
//
//   kv637-bench-editor [rounds]
//   kv637-bench-editor 1 first     (the first open only, for profiling)
// KV637_BENCH_PLUGIN=<path> measures another build of the plug-in; KV637_BENCH_SCREENSHOT=<file>
// writes the settled window of the first open as a PPM picture.

#include "VstTestHost.h"
#include "XSession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kvtest::VstTestHost;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr int editorWidth = 1280;
constexpr int editorHeight = 883;
constexpr int pictureHeight = 854;
constexpr double firstOpenTargetMs = 400.0;
constexpr double reopenAfterReleaseTargetMs = 400.0;
constexpr double reopenAtOnceTargetMs = 100.0;
constexpr int reopensAtOnce = 5;

struct RoundResult
{
    bool ok = false;
    double firstGetRectMs = 0, firstOpenMs = 0, firstPaintMs = 0;
    double reopenAtOnceMs[reopensAtOnce] {};
    double reopenAfter6sMs = 0, reopenAfter20sMs = 0;
    double rssLoadedMb = 0, rssOpenMb = 0, rssClosedMb = 0, rssClosed20sMb = 0;
};

double milliseconds (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

/** Share of non-black pixels in the sampled rows of the window. */
double litShare (Display* display, Window window)
{
    size_t lit = 0, total = 0;
    for (int row = 0; row < 9; ++row)
    {
        const int y = 20 + row * (pictureHeight - 40) / 8;
        XImage* image = XGetImage (display, window, 0, y, editorWidth, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            continue;
        for (int x = 0; x < editorWidth; ++x, ++total)
            lit += (XGetPixel (image, x, 0) & 0xffffffu) != 0 ? 1u : 0u;
        XDestroyImage (image);
    }
    return total > 0 ? (double) lit / (double) total : 0.0;
}

bool writeWindow (Display* display, Window window, const char* path)
{
    XImage* image = XGetImage (display, window, 0, 0, editorWidth, editorHeight, AllPlanes, ZPixmap);
    FILE* file = image != nullptr ? std::fopen (path, "wb") : nullptr;
    if (file == nullptr)
    {
        if (image != nullptr)
            XDestroyImage (image);
        return false;
    }
    std::fprintf (file, "P6\n%d %d\n255\n", editorWidth, editorHeight);
    for (int y = 0; y < editorHeight; ++y)
        for (int x = 0; x < editorWidth; ++x)
        {
            const unsigned long p = XGetPixel (image, x, y);
            const unsigned char rgb[3] { (unsigned char) (p >> 16), (unsigned char) (p >> 8), (unsigned char) p };
            std::fwrite (rgb, 1, 3, file);
        }
    XDestroyImage (image);
    return std::fclose (file) == 0;
}

struct Session
{
    VstTestHost& host;
    Display* display;
    Window parent;

    /** Calls effEditIdle, as a host does while an editor is open, for the given time. */
    void idleFor (double ms)
    {
        const auto end = Clock::now() + std::chrono::microseconds ((long long) (ms * 1000.0));
        while (Clock::now() < end)
        {
            host.editIdle();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    bool waitUntilBlack()
    {
        const auto deadline = Clock::now() + std::chrono::seconds (5);
        while (litShare (display, parent) > 0.01)
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return true;
    }

    /** effEditGetRect, effEditOpen, then idle until painted; the three times in ms, or a
        negative paint time when nothing was painted within 20 s. */
    void open (double& getRectMs, double& openMs, double& paintMs)
    {
        paintMs = -1.0;
        if (! waitUntilBlack())
            return;

        const auto start = Clock::now();
        void* rect = nullptr;
        host.dispatch (kvtest::Effect::editGetRect, 0, 0, &rect);
        const auto afterRect = Clock::now();
        host.dispatch (kvtest::Effect::editOpen, 0, 0, reinterpret_cast<void*> (parent));
        const auto afterOpen = Clock::now();
        getRectMs = milliseconds (start, afterRect);
        openMs = milliseconds (afterRect, afterOpen);

        const auto deadline = start + std::chrono::seconds (20);
        for (;;)
        {
            host.editIdle();
            if (litShare (display, parent) >= 0.9)
            {
                paintMs = milliseconds (start, Clock::now());
                return;
            }
            if (Clock::now() > deadline)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    double reopen()
    {
        double a = 0, b = 0, paint = -1;
        open (a, b, paint);
        return paint;
    }

    void close()
    {
        host.dispatch (kvtest::Effect::editClose);
        host.editIdle();
        XSync (display, False);
    }
};

bool firstOpenOnly = false;

RoundResult runRound (const std::string& pluginPath)
{
    RoundResult result;
    if (! kvtest::xsession::prepare())
        return result;

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return result;

    char pattern[] = "/tmp/kv637-bench-home-XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home != nullptr)
        setenv ("HOME", home, 1);

    {
        VstTestHost host (pluginPath);
        if (host.isLibraryOpen() && host.load())
        {
            host.resume (48000.0, 512);
            const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, editorWidth, editorHeight, 0,
                                                       0, BlackPixel (display, DefaultScreen (display)));
            XMapWindow (display, parent);
            XSync (display, False);
            std::this_thread::sleep_for (std::chrono::milliseconds (100));

            Session session { host, display, parent };
            result.rssLoadedMb = residentMb();

            session.open (result.firstGetRectMs, result.firstOpenMs, result.firstPaintMs);
            session.idleFor (500);
            result.rssOpenMb = residentMb();
            if (const char* path = std::getenv ("KV637_BENCH_SCREENSHOT"))
                writeWindow (display, parent, path);
            session.close();
            result.rssClosedMb = residentMb();
            if (firstOpenOnly)
            {
                std::printf ("first open: effEditGetRect %.1f ms, effEditOpen %.1f ms, first paint at %.1f ms\n",
                             result.firstGetRectMs, result.firstOpenMs, result.firstPaintMs);
                std::fflush (stdout);
                XDestroyWindow (display, parent);
                XCloseDisplay (display);
                _exit (0);
            }

            for (auto& ms : result.reopenAtOnceMs)
            {
                ms = session.reopen();
                session.close();
            }

            std::this_thread::sleep_for (std::chrono::seconds (6));
            result.reopenAfter6sMs = session.reopen();
            session.close();

            std::this_thread::sleep_for (std::chrono::seconds (20));
            result.rssClosed20sMb = residentMb();
            result.reopenAfter20sMs = session.reopen();
            session.close();

            host.suspend();
            XDestroyWindow (display, parent);
            XSync (display, False);

            result.ok = result.firstPaintMs >= 0 && result.reopenAfter6sMs >= 0 && result.reopenAfter20sMs >= 0
                        && std::all_of (std::begin (result.reopenAtOnceMs), std::end (result.reopenAtOnceMs),
                                        [] (double ms) { return ms >= 0; });
        }
    }

    XCloseDisplay (display);
    if (home != nullptr)
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }
    return result;
}

/** Runs one round in a child process and reads its result back through a pipe. */
RoundResult runRoundInChild (const std::string& pluginPath)
{
    RoundResult result;
    std::fflush (stdout);
    int fds[2];
    if (pipe (fds) != 0)
        return result;

    const pid_t child = fork();
    if (child == 0)
    {
        ::close (fds[0]);
        const RoundResult r = runRound (pluginPath);
        const bool written = write (fds[1], &r, sizeof (r)) == (ssize_t) sizeof (r);
        ::close (fds[1]);
        _exit (written ? 0 : 1);
    }

    ::close (fds[1]);
    if (child > 0 && read (fds[0], &result, sizeof (result)) != (ssize_t) sizeof (result))
        result = {};
    ::close (fds[0]);
    if (child > 0)
        waitpid (child, nullptr, 0);
    return result;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    firstOpenOnly = argc > 2 && std::string (argv[2]) == "first";
    const char* overridePath = std::getenv ("KV637_BENCH_PLUGIN");
    const std::string pluginPath = overridePath != nullptr && *overridePath != 0 ? overridePath : KV637_PLUGIN_PATH;

    const char* displayName = std::getenv ("DISPLAY");
    if (displayName == nullptr || *displayName == 0)
    {
        std::fprintf (stderr, "needs an X server (DISPLAY)\n");
        return 2;
    }

    std::printf ("plug-in: %s\n", pluginPath.c_str());
    std::printf ("times from effEditGetRect to the first paint, ms; resident memory, MB\n\n");
    std::printf ("%5s %8s %8s %8s | %8s %8s | %8s %8s | %8s %8s %8s %8s\n", "round", "getRect", "open", "first", "again*",
                 "again^", "after6s", "after20s", "RSSload", "RSSopen", "RSSclose", "RSS20s");

    std::vector<double> first, againMedian, againMax, after6, after20, added;
    bool allOk = true;
    for (int round = 0; round < rounds; ++round)
    {
        const RoundResult r = runRoundInChild (pluginPath);
        if (! r.ok)
        {
            std::printf ("%5d failed: the editor did not open or paint\n", round + 1);
            allOk = false;
            continue;
        }

        const std::vector<double> again (std::begin (r.reopenAtOnceMs), std::end (r.reopenAtOnceMs));
        const double againMed = median (again);
        const double againWorst = *std::max_element (again.begin(), again.end());
        std::printf ("%5d %8.1f %8.1f %8.1f | %8.1f %8.1f | %8.1f %8.1f | %8.1f %8.1f %8.1f %8.1f\n", round + 1, r.firstGetRectMs,
                     r.firstOpenMs, r.firstPaintMs, againMed, againWorst, r.reopenAfter6sMs, r.reopenAfter20sMs, r.rssLoadedMb,
                     r.rssOpenMb, r.rssClosedMb, r.rssClosed20sMb);
        std::fflush (stdout);

        first.push_back (r.firstPaintMs);
        againMedian.push_back (againMed);
        againMax.push_back (againWorst);
        after6.push_back (r.reopenAfter6sMs);
        after20.push_back (r.reopenAfter20sMs);
        added.push_back (r.rssOpenMb - r.rssLoadedMb);
    }
    std::printf ("(* median and ^ worst of %d reopens at once)\n\n", reopensAtOnce);

    if (first.empty())
        return 1;

    const auto line = [] (const char* what, double value, double target)
    {
        std::printf ("%-44s %8.1f ms   target <= %5.0f ms  %s\n", what, value, target, value <= target ? "met" : "MISSED");
        return value <= target;
    };

    std::printf ("medians over %zu rounds:\n", first.size());
    bool met = line ("first open to first paint", median (first), firstOpenTargetMs);
    met = line ("reopen at once (median of the medians)", median (againMedian), reopenAtOnceTargetMs) && met;
    met = line ("reopen after 6 s closed", median (after6), reopenAfterReleaseTargetMs) && met;
    met = line ("reopen after 20 s closed", median (after20), reopenAfterReleaseTargetMs) && met;
    std::printf ("%-44s %8.1f MB\n", "resident memory an open editor adds", median (added));

    return allOk && met ? 0 : 1;
}
