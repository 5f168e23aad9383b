#pragma once

// Makes a bare X server (Xvfb without a window manager) look like a desktop session to the
// plug-in's windows: the framework looks up the window-manager atoms only if they already
// exist and then writes window properties with them, which a bare server rejects. A window
// manager creates those atoms, and a host installs an X error handler; this does both for
// the test program, before the plug-in opens its own connection. Header-only; libX11 is
// loaded at run time so that no test program links it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <signal.h>
#include <thread>

namespace kvtest::xsession
{

inline std::atomic<int>& errorCount()
{
    static std::atomic<int> count { 0 };
    return count;
}

// The few Xlib entry points used, declared by shape only (pointers stand for the display and
// the error event) so that no X header and its macros reach the test sources.
using OpenDisplayFn = void* (*) (const char*);
using InternAtomFn = unsigned long (*) (void*, const char*, int);
using SyncFn = int (*) (void*, int);
using ErrorHandlerFn = int (*) (void*, void*);
using SetErrorHandlerFn = ErrorHandlerFn (*) (ErrorHandlerFn);

inline int countError (void*, void*)
{
    ++errorCount();
    return 0;
}

/** True when an X server is reachable and prepared. Safe to call more than once. */
inline bool prepare()
{
    static const bool prepared = []
    {
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == 0)
            return false;

        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return false;

        auto openDisplay = reinterpret_cast<OpenDisplayFn> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtomFn> (dlsym (x11, "XInternAtom"));
        auto setErrorHandler = reinterpret_cast<SetErrorHandlerFn> (dlsym (x11, "XSetErrorHandler"));
        auto sync = reinterpret_cast<SyncFn> (dlsym (x11, "XSync"));
        if (openDisplay == nullptr || internAtom == nullptr || setErrorHandler == nullptr || sync == nullptr)
            return false;

        // Kept open for the whole run: a bare server forgets its atoms when its last client leaves.
        // A server that resets when its last client leaves refuses connections while it does, or
        // drops one it has just taken (whose first write would raise SIGPIPE): with the other
        // tests' programs coming and going, a connection is tried a few times.
        static void* display = nullptr;
        struct sigaction ignore = {};
        struct sigaction previous = {};
        ignore.sa_handler = SIG_IGN;
        sigaction (SIGPIPE, &ignore, &previous);
        for (int attempt = 0; attempt < 20 && display == nullptr; ++attempt)
        {
            if (attempt > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (25));
            display = openDisplay (nullptr);
        }
        sigaction (SIGPIPE, &previous, nullptr);
        if (display == nullptr)
            return false;

        const char* const windowManagerAtoms[] {
            "WM_PROTOCOLS",
            "WM_TAKE_FOCUS",
            "WM_DELETE_WINDOW",
            "WM_CHANGE_STATE",
            "WM_STATE",
            "_NET_WM_PING",
            "_NET_WM_WINDOW_TYPE",
            "_NET_WM_WINDOW_TYPE_NORMAL",
            "_NET_WM_WINDOW_TYPE_COMBO",
            "_NET_WM_STATE",
            "_NET_WM_STATE_HIDDEN",
            "_NET_WM_STATE_SKIP_TASKBAR",
            "_NET_WM_STATE_ABOVE",
            "_NET_WM_ALLOWED_ACTIONS",
            "_NET_WM_ACTION_CLOSE",
            "_NET_FRAME_EXTENTS",
            "_MOTIF_WM_HINTS",
        };
        for (const char* atom : windowManagerAtoms)
            internAtom (display, atom, 0);
        sync (display, 0);

        setErrorHandler (countError);
        return true;
    }();

    return prepared;
}

/** Prepares the server before the first test, so that no window of the plug-in is made on
    an unprepared one. */
struct Environment : ::testing::Environment
{
    void SetUp() override { prepare(); }
};

inline ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment (new Environment);

} // namespace kvtest::xsession
