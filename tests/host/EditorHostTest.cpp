// Opens the plug-in's editor the way a Linux host does: a real X window as the parent,
// the standard editor opcodes, and idle calls that let the editor paint into it.

#include "VstTestHost.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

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
             && find (getImage, "XGetImage") && find (queryTree, "XQueryTree")
             && find (getWindowAttributes, "XGetWindowAttributes") && find (getWMName, "XGetWMName") && find (free, "XFree")
             && find (keysymToKeycode, "XKeysymToKeycode");
    }

    ~Xlib()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    // Function is deduced from the member passed in, whose type comes from the Xlib header, so the
    // cast gives the looked-up address the right signature.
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
    decltype (&XQueryTree) queryTree = nullptr;
    decltype (&XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype (&XGetWMName) getWMName = nullptr;
    decltype (&XFree) free = nullptr;
    decltype (&XKeysymToKeycode) keysymToKeycode = nullptr;

    struct TopLevelWindow
    {
        Window id;
        std::string name;
    };

    /** The windows on the screen: the root's children that are mapped and viewable. */
    std::vector<TopLevelWindow> mappedTopLevelWindows (Display* display)
    {
        std::vector<TopLevelWindow> result;
        sync (display, False);

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (queryTree (display, defaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return result;

        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            if (getWindowAttributes (display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;

            // The framework writes its window names in UTF-8, which XFetchName does not return.
            XTextProperty name {};
            std::string text;
            if (getWMName (display, children[i], &name) != 0 && name.value != nullptr)
            {
                text.assign (reinterpret_cast<const char*> (name.value), name.nitems);
                free (name.value);
            }
            result.push_back ({ children[i], text });
        }

        if (children != nullptr)
            free (children);
        return result;
    }
};

/** Input as a user's: pointer and keys through the server's test extension, which the
    server delivers like real device events. */
struct XTest
{
    XTest()
    {
        handle = dlopen ("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        motion = reinterpret_cast<MotionFn> (dlsym (handle, "XTestFakeMotionEvent"));
        button = reinterpret_cast<ButtonFn> (dlsym (handle, "XTestFakeButtonEvent"));
        key = reinterpret_cast<KeyFn> (dlsym (handle, "XTestFakeKeyEvent"));
        ok = motion != nullptr && button != nullptr && key != nullptr;
    }

    ~XTest()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    using MotionFn = int (*) (Display*, int, int, int, unsigned long);
    using ButtonFn = int (*) (Display*, unsigned int, int, unsigned long);
    using KeyFn = int (*) (Display*, unsigned int, int, unsigned long);

    void* handle = nullptr;
    bool ok = false;
    MotionFn motion = nullptr;
    ButtonFn button = nullptr;
    KeyFn key = nullptr;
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

    // Pixels are stored row by row without a bounds check: at (640, 880) in a 1280 wide picture
    // reads index 880 * 1280 + 640 = 1127040.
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
        // Binary PPM: a text header with size and maximum value, then three bytes per pixel from
        // the top row down.
        std::fprintf (file, "P6\n%d %d\n255\n", width, height);
        for (const auto& p : pixels)
        {
            const unsigned char rgb[3] { (unsigned char) p.r, (unsigned char) p.g, (unsigned char) p.b };
            std::fwrite (rgb, 1, 3, file);
        }
        // fclose writes out what is still buffered, so its result also tells whether that last
        // write worked.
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
            // XGetPixel and XDestroyImage are macros that call through pointers inside the image,
            // which is why Xlib has no entries for them.
            const unsigned long pixel = XGetPixel (image, px, py);
            // The shifts fit 8 bits per channel with red on top: a pixel 0x12AB34 becomes 0x12,
            // 0xAB and 0x34.
            result.pixels.push_back ({ (int) ((pixel & image->red_mask) >> 16), (int) ((pixel & image->green_mask) >> 8),
                                       (int) (pixel & image->blue_mask) });
        }
    XDestroyImage (image);
    return result;
}

// The plug-in answers editGetRect with a pointer to a rectangle in this layout, so the order and
// the 16-bit width of the fields must stay as they are.
struct EditorRect
{
    int16_t top, left, bottom, right;
};

/** Points an environment variable at a new, empty folder of its own for the scope, then
    puts the variable back and removes the folder. HOME so pointed gives the editor a private
    settings file; PATH so pointed leaves the plug-in no desktop file dialog program, so that
    it shows its own save dialog. */
class ScopedFolderVariable
{
public:
    explicit ScopedFolderVariable (const char* variableName)
        : name (variableName)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        char pattern[] = "/tmp/kv637-host-XXXXXX";
        if (const char* made = mkdtemp (pattern))
            folder = made;
        setenv (name, folder.c_str(), 1);
    }

    ~ScopedFolderVariable()
    {
        setenv (name, previous.c_str(), 1);
        if (! folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }
    }

    const std::string& path() const noexcept { return folder; }

private:
    const char* name;
    std::string folder, previous;
};

/** A connection to the X server for a test that opens the editor in a window of its own, as a
    host does. The test fails on any X protocol error made while it ran. */
class MemoryCheckEditorInHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* displayName = std::getenv ("DISPLAY");
        if (displayName == nullptr || *displayName == 0)
            GTEST_SKIP() << "needs an X server";

        ASSERT_TRUE (kvtest::xsession::prepare());
        errorsBefore = kvtest::xsession::errorCount();
        ASSERT_TRUE (x.ok) << "libX11 not available";
        display = x.openDisplay (nullptr);
        ASSERT_NE (display, nullptr);
    }

    void TearDown() override
    {
        if (display == nullptr)
            return;
        x.closeDisplay (display);
        EXPECT_EQ (kvtest::xsession::errorCount() - errorsBefore, 0) << "X protocol errors";
    }

    Xlib x;
    // Held until the display is closed: the X test library hooks the display's closing.
    XTest input;
    Display* display = nullptr;
    int errorsBefore = 0;
};

TEST_F (MemoryCheckEditorInHost, OpensIntoTheHostWindowAtTheDesignSizeAndCloses)
{
    ScopedFolderVariable home ("HOME");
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
        const Window parent =
            x.createSimpleWindow (display, x.defaultRootWindow (display), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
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
}

// A host that closes the editor while one of its dialogs is open, and sends no idle call to
// the closed editor, as most hosts do: the dialog has to go with the editor at once, or it
// stays on the screen without answering until the editor is next opened.
TEST_F (MemoryCheckEditorInHost, ClosingTheEditorClosesItsOpenDialogAtOnce)
{
    if (! input.ok)
        GTEST_SKIP() << "needs the X test extension's library (libXtst.so.6) for this architecture";

    struct Case
    {
        const char* item;
        int position; // in the menu, separators not counted
        const char* windowName;
    };

    const Case cases[] {
        { "Plugin/DAW Info...", 6, "KV-637" },
        { "Save Preset...", 7, "Save Preset..." },
    };

    ScopedFolderVariable home ("HOME");
    ScopedFolderVariable noDesktopDialogs ("PATH");
    {
        kvtest::VstTestHost host;
        ASSERT_TRUE (host.isLibraryOpen()) << host.libraryError();
        ASSERT_TRUE (host.load());

        const int width = 1280, height = 883;
        const Window parent =
            x.createSimpleWindow (display, x.defaultRootWindow (display), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
        x.mapWindow (display, parent);
        x.sync (display, False);

        const auto othersThanTheHost = [&]
        {
            std::vector<std::string> names;
            for (const auto& w : x.mappedTopLevelWindows (display))
                if (w.id != parent)
                    names.push_back (w.name);
            return names;
        };
        const auto isMapped = [&] (const std::string& name)
        {
            for (const auto& n : othersThanTheHost())
                if (n == name)
                    return true;
            return false;
        };
        const auto idleUntil = [&] (const std::function<bool()>& condition)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (! condition())
            {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                host.editIdle();
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            return true;
        };
        const auto idleFor = [&] (int milliseconds)
        {
            for (int i = 0; i < milliseconds / 10; ++i)
            {
                host.editIdle();
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        };
        const auto pressKey = [&] (KeySym symbol)
        {
            const auto code = x.keysymToKeycode (display, symbol);
            input.key (display, code, True, 0);
            input.key (display, code, False, 0);
            x.sync (display, False);
            idleFor (50);
        };
        const auto painted = [&] { return capture (x, display, parent, width, height).coverage (0, 854) > 0.9; };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.item);
            ASSERT_EQ (othersThanTheHost(), std::vector<std::string> {});

            ASSERT_EQ (host.dispatch (kvtest::Effect::editOpen, 0, 0, reinterpret_cast<void*> (parent)), 1);
            ASSERT_TRUE (idleUntil (painted));

            // A right click on the bottom bar opens the menu; the keys pick the item while the
            // pointer rests on the editor.
            input.motion (display, -1, 500, 870, 0);
            input.button (display, 3, True, 0);
            input.button (display, 3, False, 0);
            x.sync (display, False);
            ASSERT_TRUE (idleUntil ([&] { return isMapped ("menu"); }));

            input.motion (display, -1, 300, 400, 0);
            x.sync (display, False);
            idleFor (50);
            for (int i = 0; i <= c.position; ++i)
                pressKey (XK_Down);
            pressKey (XK_Return);
            ASSERT_TRUE (idleUntil ([&] { return isMapped (c.windowName); }));
            idleFor (100);

            // No idle call from here on.
            host.dispatch (kvtest::Effect::editClose);
            EXPECT_EQ (othersThanTheHost(), std::vector<std::string> {});

            // Some time on, the host still idle-free, nothing has come back.
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            EXPECT_EQ (othersThanTheHost(), std::vector<std::string> {});
        }

        // The plug-in is fine: the editor opens again, paints, and closes the usual way.
        ASSERT_EQ (host.dispatch (kvtest::Effect::editOpen, 0, 0, reinterpret_cast<void*> (parent)), 1);
        EXPECT_TRUE (idleUntil (painted));
        EXPECT_EQ (othersThanTheHost(), std::vector<std::string> {});
        host.dispatch (kvtest::Effect::editClose);
        idleFor (100);
        EXPECT_EQ (othersThanTheHost(), std::vector<std::string> {});

        x.destroyWindow (display, parent);
        x.sync (display, False);
    }

    // Nothing was saved, as no dialog was confirmed.
    std::error_code ignored;
    EXPECT_FALSE (std::filesystem::exists (home.path() + "/Documents", ignored)
                  && ! std::filesystem::is_empty (home.path() + "/Documents", ignored));
}

} // namespace
