// Opens the plug-in's editor the way a Linux host does: a real X window as the parent,
// the standard editor opcodes, and idle calls that let the editor paint into it.

#include "VstTestHost.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

/** The few Xlib calls the test makes, looked up at run time so that the test program needs
    no X library at link time (the plug-in loads its own). */
struct Xlib
{
    Xlib()
    {
        handle = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        ok = find (openDisplay, "XOpenDisplay") && find (closeDisplay, "XCloseDisplay")
          && find (defaultRootWindow, "XDefaultRootWindow") && find (createSimpleWindow, "XCreateSimpleWindow")
          && find (mapWindow, "XMapWindow") && find (destroyWindow, "XDestroyWindow") && find (sync, "XSync")
          && find (getImage, "XGetImage");
    }

    ~Xlib()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    template <typename Function>
    bool find (Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (dlsym (handle, name));
        return function != nullptr;
    }

    void* handle = nullptr;
    bool ok = false;
    decltype (&XOpenDisplay) openDisplay = nullptr;
    decltype (&XCloseDisplay) closeDisplay = nullptr;
    decltype (&XDefaultRootWindow) defaultRootWindow = nullptr;
    decltype (&XCreateSimpleWindow) createSimpleWindow = nullptr;
    decltype (&XMapWindow) mapWindow = nullptr;
    decltype (&XDestroyWindow) destroyWindow = nullptr;
    decltype (&XSync) sync = nullptr;
    decltype (&XGetImage) getImage = nullptr;
};

struct Rgb
{
    int r, g, b;
    bool isBlack() const { return r == 0 && g == 0 && b == 0; }
};

/** The window's pixels, read back from the X server. */
struct Capture
{
    int width = 0, height = 0;
    std::vector<Rgb> pixels;

    Rgb at (int x, int y) const { return pixels[(size_t) (y * width + x)]; }

    /** Share of non-black pixels in the rows [top, bottom). */
    double coverage (int top, int bottom) const
    {
        size_t lit = 0, total = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < width; ++x, ++total)
                lit += at (x, y).isBlack() ? 0u : 1u;
        return total > 0 ? (double) lit / (double) total : 0.0;
    }

    bool writePpm (const std::string& path) const
    {
        FILE* file = std::fopen (path.c_str(), "wb");
        if (file == nullptr)
            return false;
        std::fprintf (file, "P6\n%d %d\n255\n", width, height);
        for (const auto& p : pixels)
        {
            const unsigned char rgb[3] { (unsigned char) p.r, (unsigned char) p.g, (unsigned char) p.b };
            std::fwrite (rgb, 1, 3, file);
        }
        return std::fclose (file) == 0;
    }
};

Capture capture (Xlib& x, Display* display, Window window, int width, int height)
{
    Capture result;
    XImage* image = x.getImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return result;

    result.width = width;
    result.height = height;
    result.pixels.reserve ((size_t) (width * height));
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px)
        {
            const unsigned long pixel = XGetPixel (image, px, py);
            result.pixels.push_back ({ (int) ((pixel & image->red_mask) >> 16), (int) ((pixel & image->green_mask) >> 8),
                                       (int) (pixel & image->blue_mask) });
        }
    XDestroyImage (image);
    return result;
}

struct EditorRect
{
    int16_t top, left, bottom, right;
};

/** A private home folder: the editor reads its settings from there. */
class ScopedHome
{
public:
    ScopedHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        char pattern[] = "/tmp/kv637-host-home-XXXXXX";
        if (const char* made = mkdtemp (pattern))
            folder = made;
        setenv ("HOME", folder.c_str(), 1);
    }

    ~ScopedHome()
    {
        setenv ("HOME", previous.c_str(), 1);
        if (! folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }
    }

private:
    std::string folder, previous;
};

TEST (MemoryCheckEditorInHost, OpensIntoTheHostWindowAtTheDesignSizeAndCloses)
{
    const char* displayName = std::getenv ("DISPLAY");
    if (displayName == nullptr || *displayName == 0)
        GTEST_SKIP() << "needs an X server";

    ASSERT_TRUE (kvtest::xsession::prepare());
    const int errorsBefore = kvtest::xsession::errorCount();

    Xlib x;
    ASSERT_TRUE (x.ok) << "libX11 not available";

    Display* display = x.openDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    ScopedHome home;
    {
        kvtest::VstTestHost host;
        ASSERT_TRUE (host.isLibraryOpen()) << host.libraryError();
        ASSERT_TRUE (host.load());
        ASSERT_NE (host.effect->flags & kvtest::effFlagsHasEditor, 0);

        // The size is known before the window opens.
        EditorRect* rect = nullptr;
        ASSERT_NE (host.dispatch (kvtest::Effect::editGetRect, 0, 0, &rect), 0);
        ASSERT_NE (rect, nullptr);
        EXPECT_EQ (rect->right - rect->left, 1280);
        EXPECT_EQ (rect->bottom - rect->top, 883);

        const int width = rect->right - rect->left;
        const int height = rect->bottom - rect->top;
        const Window parent = x.createSimpleWindow (display, x.defaultRootWindow (display), 0, 0, (unsigned) width,
                                                    (unsigned) height, 0, 0, 0);
        x.mapWindow (display, parent);
        x.sync (display, False);

        EXPECT_EQ (host.dispatch (kvtest::Effect::editOpen, 0, 0, reinterpret_cast<void*> (parent)), 1);

        // Idle until the editor has painted: the picture above the bar, the black bar below.
        Capture shot;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        do
        {
            for (int i = 0; i < 10; ++i)
            {
                host.editIdle();
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            x.sync (display, False);
            shot = capture (x, display, parent, width, height);
        } while (shot.coverage (0, 854) < 0.9 && std::chrono::steady_clock::now() < deadline);

        ASSERT_EQ (shot.width, 1280);
        EXPECT_GT (shot.coverage (0, 854), 0.9);
        EXPECT_TRUE (shot.at (640, 880).isBlack());
        EXPECT_TRUE (shot.at (1275, 860).isBlack());

        if (const char* path = std::getenv ("KV637_EDITOR_SCREENSHOT"))
        {
            EXPECT_TRUE (shot.writePpm (path));
        }

        rect = nullptr;
        ASSERT_NE (host.dispatch (kvtest::Effect::editGetRect, 0, 0, &rect), 0);
        EXPECT_EQ (rect->right - rect->left, 1280);
        EXPECT_EQ (rect->bottom - rect->top, 883);

        host.dispatch (kvtest::Effect::editClose);
        for (int i = 0; i < 10; ++i)
            host.editIdle();

        // Opening a second time works as well.
        EXPECT_EQ (host.dispatch (kvtest::Effect::editOpen, 0, 0, reinterpret_cast<void*> (parent)), 1);
        host.editIdle();
        host.dispatch (kvtest::Effect::editClose);
        host.editIdle();

        x.destroyWindow (display, parent);
        x.sync (display, False);
    }
    x.closeDisplay (display);

    EXPECT_EQ (kvtest::xsession::errorCount() - errorsBefore, 0) << "X protocol errors";
}

} // namespace
