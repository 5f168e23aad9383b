#pragma once

// Shared pieces of the editor tests: a private home folder per test (the editor reads and
// writes its settings there), message pumping without a modal loop, and simulated mouse
// clicks through a real window on the X server.

#include "editor/KV637Editor.h"
#include "processor/KV637Processor.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <unistd.h>

namespace juce
{
// The Linux message loop's single-step entry (JUCE's own plug-in wrappers drive it the same way).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kvtest
{

/** Makes sure the framework runs, the main thread being the message thread. The test
    program's main normally starts it; without that, it is started here on first use (never
    during static initialisation, which would race the framework's own statics). */
inline void useJuce()
{
    xsession::prepare();

    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        static juce::ScopedJuceInitialiser_GUI framework;
    }
}

/** Delivers every pending message, then keeps doing so for the given time. */
inline void pumpMessages (int milliseconds = 0)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    for (;;)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        if (juce::Time::getMillisecondCounter() >= end)
            break;
        juce::Thread::sleep (2);
    }
}

/** Pumps messages until the condition holds or the time is up; returns the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        pumpMessages();
        juce::Thread::sleep (2);
    }
    return true;
}

/** The popup menu window that is open, if any. */
inline juce::Component* findOpenMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i))
            if (c->getName() == "menu" && c->isShowing())
                return c;
    return nullptr;
}

/** Picks the item at that position of the open menu (separators not counted) with the
    keyboard, as a user can. False when no menu is open. */
inline bool chooseOpenMenuItem (int position)
{
    auto* window = findOpenMenuWindow();
    if (window == nullptr)
        return false;
    for (int i = 0; i <= position; ++i)
        window->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    window->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    return true;
}

inline bool haveDisplay()
{
    return xsession::prepare();
}

/** Points HOME at a fresh folder for its lifetime, so that the user's application data
    (~/.config) and documents (~/Documents) are the test's own. */
class ScopedHome
{
public:
    ScopedHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        ::setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File home() const { return folder; }
    juce::File settingsFolder() const { return folder.getChildFile (".config/VelmoorAudio"); }
    juce::File settingsFile() const { return settingsFolder().getChildFile ("settings.json"); }

    void writeSettings (const juce::String& text) const
    {
        settingsFolder().createDirectory();
        settingsFile().replaceWithText (text);
    }

private:
    // Named after the process as well: test programs run side by side.
    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kv637-editor-home-" + juce::String ((int) ::getpid()), {}, false) };
    juce::String previous;
};

/** A processor and its product editor in a private home. The global GUI scale is put back
    to 100 % afterwards, as every editor shares it. */
class EditorFixture : public ::testing::Test
{
protected:
    struct Framework
    {
        Framework() { useJuce(); }
    };

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        closeModalWindows();
        editor.reset();
        pumpMessages (20);
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

    VLM::KV637Editor& openEditor()
    {
        editor = std::make_unique<VLM::KV637Editor> (processor);
        return *editor;
    }

    /** Puts the editor on the desktop so that simulated mouse events reach it. */
    juce::ComponentPeer& showOnDesktop()
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (20);
        return *editor->getPeer();
    }

    /** A press and release of one button at a point of the editor, through its window. */
    void click (juce::Point<int> position, juce::ModifierKeys::Flags button)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);

        const auto pos = position.toFloat();
        const auto type = juce::MouseInputSource::InputSourceType::mouse;
        const auto pressure = juce::MouseInputSource::defaultPressure;
        const auto orientation = juce::MouseInputSource::defaultOrientation;

        time += 1000; // far apart, so that no two clicks make a double click
        peer->handleMouseEvent (type, pos, {}, pressure, orientation, time);
        peer->handleMouseEvent (type, pos, juce::ModifierKeys (button), pressure, orientation, time + 10);
        peer->handleMouseEvent (type, pos, {}, pressure, orientation, time + 20);
    }

    static void closeModalWindows()
    {
        auto* modal = juce::ModalComponentManager::getInstance();
        for (int i = modal->getNumModalComponents(); --i >= 0;)
            if (auto* c = modal->getModalComponent (i))
                c->exitModalState (0);
        pumpMessages (20);
    }

    Framework framework;
    ScopedHome home;
    VLM::KV637Processor processor;
    std::unique_ptr<VLM::KV637Editor> editor;

private:
    juce::int64 time = juce::Time::currentTimeMillis();
};

} // namespace kvtest
