/*
 * Opens the plug-in editor against a live processor and checks its layout, drawing, parameter
 * binding, mouse handling and shutdown. The first two groups call the components directly and read
 * state or offscreen snapshots, while the mouse groups send clicks to a window on the desktop and
 * are skipped without a display. Parameter changes are followed in both directions: written to the
 * processor and read back from the controls, or made on a control and read from the processor.
 * Whatever arrives asynchronously, such as clicks, menus and changes from other threads, is seen
 * only after the message loop has been pumped. The last group destroys the editor while such
 * messages or an open menu are still outstanding.
 */
#include "EditorTestSupport.h"

#include "dsp/BaseDsp.h"
#include "editor/widgets/Toggle.h"

#include "PluginAssets.h"

#include <thread>
#include <vector>

namespace
{

using kvtest::EditorFixture;
using kvtest::pumpMessages;

// JUCE images compare equal when they share the same pixel data, not when their pixels look alike.
// Going through the image cache with the same data pointer returns the shared image, which is what
// lets the tests compare the background with == instead of pixel by pixel.
juce::Image cachedPicture (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

const juce::Image onPicture()
{
    return cachedPicture (PluginAssets::Background_png, PluginAssets::Background_pngSize);
}
const juce::Image offPicture()
{
    return cachedPicture (PluginAssets::BackgroundOff_png, PluginAssets::BackgroundOff_pngSize);
}

class EditorFrame : public EditorFixture
{
};

TEST_F (EditorFrame, OpensAtTheDesignSizeWithTheBarUnderTheBackground)
{
    auto& ui = openEditor();

    // The picture takes the top 854 rows and the bar the remaining 29, since 854 + 29 = 883. The
    // banner button starts at 856 and is 27 high, so it ends exactly on the lower edge.
    EXPECT_EQ (ui.getBounds(), juce::Rectangle<int> (0, 0, 1280, 883));
    EXPECT_EQ (ui.background.getBounds(), juce::Rectangle<int> (0, 0, 1280, 854));
    EXPECT_EQ (ui.bannerButton.getBounds(), juce::Rectangle<int> (2, 856, 171, 27));
    EXPECT_EQ (ui.presetManager.getBounds(), juce::Rectangle<int> (780, 855, 120, 20));
    EXPECT_EQ (ui.settingsButton.getBounds(), juce::Rectangle<int> (1234, 855, 23, 27));
    EXPECT_EQ (ui.about.getBounds(), juce::Rectangle<int> (0, 0, 1280, 854));

    // A host asking for another size gets the design size back.
    ui.setSize (700, 500);
    EXPECT_EQ (ui.getBounds(), juce::Rectangle<int> (0, 0, 1280, 883));

    // The program selector is shown in the bar, and the bar's buttons carry their strips.
    EXPECT_EQ (ui.presetManager.getParentComponent(), &ui);
    EXPECT_TRUE (ui.presetManager.isVisible());
    EXPECT_TRUE (ui.bannerButton.filmstrip.isValid());
    EXPECT_TRUE (ui.settingsButton.filmstrip.isValid());
    EXPECT_EQ (ui.bannerButton.numFrames, 2);
}

TEST_F (EditorFrame, PaintsTheBarBlackAndTheBackgroundAboveIt)
{
    auto& ui = openEditor();
    // The component is drawn into an image, so no window is needed. At scale 1.0 a pixel position
    // in the snapshot equals a position in the editor.
    const auto snapshot = ui.createComponentSnapshot (ui.getLocalBounds(), true, 1.0f);

    // Both points lie below row 854 and clear of the bar's controls: x 640 is between the banner's
    // end at 173 and the selector's start at 780, and x 1270 is right of the settings button,
    // which ends at 1257.
    EXPECT_EQ (snapshot.getPixelAt (640, 880).getARGB(), 0xff000000u);
    EXPECT_EQ (snapshot.getPixelAt (1270, 860).getARGB(), 0xff000000u);

    // Away from every control the window shows the background picture.
    ASSERT_TRUE (ui.background.getImage().isValid());
    // The expected pixels come from the component's own rendering rather than from the raw
    // picture, so any scaling it applies is included. The background starts at 0, 0, so the same
    // coordinates fit both snapshots.
    const auto backgroundAlone = ui.background.createComponentSnapshot (ui.background.getLocalBounds(), true, 1.0f);
    for (auto point : { juce::Point<int> (640, 10), juce::Point<int> (20, 500), juce::Point<int> (1270, 840) })
        EXPECT_EQ (snapshot.getPixelAt (point.x, point.y), backgroundAlone.getPixelAt (point.x, point.y)) << point.toString();
}

//==============================================================================
class EditorControls : public EditorFixture
{
};

// The 35 are 26 knobs, 6 toggles, 2 meters and the tap button. The lists below are compared by
// position, so adding or reordering a control in the editor means changing them in step.
TEST_F (EditorControls, AllThirtyFiveControlsAreBoundInCreationOrder)
{
    auto& ui = openEditor();

    const std::vector<juce::String> knobIds { "Mode",      "In vol",      "Out vol",       "Feedback",  "Repeat R", "Echo Vol",
                                              "Bass",      "Treble",      "Reverb Volume", "Dry Level", "Floor",    "Dropouts",
                                              "Headroom",  "Wow Flutter", "Motor Acc",     "H1 Pos",    "H1 lvl",   "H1 Pan",
                                              "H2 Pos",    "H2 lvl",      "H2 Pan",        "H3 Pos",    "H3 lvl",   "H3 Pan",
                                              "Tape Bass", "Tape Treble" };
    // "Power" appears twice, at positions 0 and 4, because two toggles are bound to the same
    // parameter. A component ID therefore does not identify a single button.
    const std::vector<juce::String> buttonIds { "Power", "Dry Pre", "Send", "Sync", "Power", "Dry Mute" };
    // Runs parallel to buttonIds; "Dry Pre" is the one toggle that is not inverted.
    const std::vector<bool> inverted { true, false, true, true, true, true };

    // The sizes are asserted, not just expected, because the loops below run to the editor's
    // counts and index these vectors unchecked.
    ASSERT_EQ (ui.knobs.size(), (int) knobIds.size());
    ASSERT_EQ (ui.buttons.size(), (int) buttonIds.size());
    // Attachment i belongs to control i, so the arrays must stay equally long.
    ASSERT_EQ (ui.knobAttachments.size(), ui.knobs.size());
    ASSERT_EQ (ui.buttonAttachments.size(), ui.buttons.size());
    EXPECT_EQ (ui.meters.size(), 2);

    for (int i = 0; i < ui.knobs.size(); ++i)
    {
        auto* knob = ui.knobs[i];
        EXPECT_EQ (knob->getComponentID(), knobIds[(size_t) i]);
        EXPECT_NE (ui.knobAttachments[i], nullptr) << knobIds[(size_t) i];
        EXPECT_TRUE (knob->filmstrip.isValid()) << knobIds[(size_t) i];
        EXPECT_EQ (knob->getParentComponent(), &ui);

        // The host number is the parameter's position in the creation order.
        auto* parameter = processor.parameters.getParameter (knobIds[(size_t) i]);
        // Stops the test before the pointer is used, in case an ID names no parameter.
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (ui.getControlParameterIndex (*knob), parameter->getParameterIndex());
    }

    for (int i = 0; i < ui.buttons.size(); ++i)
    {
        auto* toggle = dynamic_cast<VLM::Toggle*> (ui.buttons[i]);
        ASSERT_NE (toggle, nullptr);
        EXPECT_EQ (toggle->getComponentID(), buttonIds[(size_t) i]);
        EXPECT_EQ (toggle->inverted, inverted[(size_t) i]) << i;
        EXPECT_NE (ui.buttonAttachments[i], nullptr);
        EXPECT_EQ (ui.getControlParameterIndex (*toggle),
                   processor.parameters.getParameter (buttonIds[(size_t) i])->getParameterIndex());
    }

    // The knob's position and its parameter's index are different numbers: the knob at position 3
    // reports parameter 9.
    EXPECT_EQ (ui.getControlParameterIndex (*ui.knobs[3]), 9); // "Feedback"
    // The tap button reports no parameter here, although pressing it writes "Tap Tempo".
    EXPECT_EQ (ui.getControlParameterIndex (*ui.tapButton), -1);
    EXPECT_EQ (ui.getControlParameterIndex (ui.background), -1);
    EXPECT_EQ (ui.getControlParameterIndex (ui.settingsButton), -1);
    EXPECT_EQ (ui.getControlParameterIndex (ui), -1);

    // Having an ID is not enough: one that matches no parameter gives -1 as well.
    juce::Component stranger;
    stranger.setComponentID ("No Such Parameter");
    EXPECT_EQ (ui.getControlParameterIndex (stranger), -1);
}

TEST_F (EditorControls, ControlsSitWhereTheArtworkExpectsThem)
{
    auto& ui = openEditor();

    struct Case
    {
        // Position in ui.knobs, which is the creation order checked in the test above; 25 is the
        // last knob.
        int knob;
        juce::Rectangle<int> bounds;
    };
    const Case knobCases[] {
        { 0, { 281, 269, 128, 128 } }, // "Mode", centre 345, 333
        { 2, { 1097, 353, 96, 96 } },  // "Out vol"
        { 25, { 1136, 710, 64, 64 } }, // "Tape Treble"
    };
    for (const auto& c : knobCases)
        EXPECT_EQ (ui.knobs[c.knob]->getBounds(), c.bounds) << c.knob;

    EXPECT_EQ (ui.buttons[0]->getBounds(), juce::Rectangle<int> (86, 133, 90, 90));
    EXPECT_EQ (ui.buttons[4]->getBounds(), juce::Rectangle<int> (1134, 569, 72, 50));
    EXPECT_EQ (ui.tapButton->getBounds(), juce::Rectangle<int> (283, 569, 51, 50));
    EXPECT_EQ (ui.meters[0]->getBounds(), juce::Rectangle<int> (999, 203, 184, 111));
    EXPECT_EQ (ui.meters[1]->getBounds(), juce::Rectangle<int> (976, 356, 90, 90));

    // The about area ends where the power lamp begins.
    EXPECT_EQ (ui.aboutButton.getBounds(), juce::Rectangle<int> (48, 48, 1185, 85));
    // The label stands 140 pixels left of the right edge, or further left if its text would
    // run off the overlay there.
    const auto& label = ui.about.versionLabel;
    EXPECT_EQ (label.getY(), 15);
    // The width depends on the font in use, so both outcomes are allowed. A label 120 wide stands
    // at 1140, while one 160 wide moves to 1280 - 160 = 1120 and ends at the overlay's edge.
    EXPECT_EQ (label.getX(), label.getWidth() <= 140 ? 1140 : 1280 - label.getWidth());
    EXPECT_TRUE (ui.about.getLocalBounds().contains (label.getBounds()));
    EXPECT_EQ (ui.about.versionLabel.getText(), "VERSION 3.0.0 BUILD 332");
    EXPECT_EQ (ui.about.versionLabel.getHeight(), 14);
    EXPECT_GT (ui.about.versionLabel.getWidth(), 0);

    // The "Mode" knob turns through the 12 choices.
    EXPECT_EQ (ui.knobs[0]->getMinimum(), 0.0);
    EXPECT_EQ (ui.knobs[0]->getMaximum(), 11.0);
    EXPECT_EQ (ui.knobs[0]->getInterval(), 1.0);
}

TEST_F (EditorControls, BothPowerTogglesAndTheBackgroundFollowPower)
{
    auto* power = processor.parameters.getParameter ("Power");
    // Must come before the editor opens, so that the checks below see the state picked up at
    // construction and not a later change.
    power->setValueNotifyingHost (0.0f);

    auto& ui = openEditor();
    auto* lamp = ui.buttons[0];
    auto* powerSwitch = ui.buttons[4];

    // Closed with power off, the window opens with the off picture.
    EXPECT_TRUE (ui.background.getImage() == offPicture());
    EXPECT_FALSE (lamp->getToggleState());
    EXPECT_FALSE (powerSwitch->getToggleState());

    // Nothing is pumped before the checks that follow, so a change made on the message thread has
    // to reach both toggles and the picture before this call returns.
    power->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (ui.background.getImage() == onPicture());
    EXPECT_TRUE (lamp->getToggleState());
    EXPECT_TRUE (powerSwitch->getToggleState());

    // A click on the lamp switches power off, and the other toggle and the picture follow.
    lamp->triggerClick();
    // triggerClick only posts a message, so the parameter changes once the loop has run.
    ASSERT_TRUE (kvtest::pumpUntil ([&] { return power->getValue() < 0.5f; }));
    EXPECT_FALSE (powerSwitch->getToggleState());
    EXPECT_TRUE (ui.background.getImage() == offPicture());

    // A change from another thread arrives through the message loop.
    std::thread ([power] { power->setValueNotifyingHost (1.0f); }).join();
    // The thread has already been joined, so the parameter is written by now; what the pump waits
    // for is the picture.
    ASSERT_TRUE (kvtest::pumpUntil ([&] { return ui.background.getImage() == onPicture(); }));
    EXPECT_TRUE (lamp->getToggleState());
}

TEST_F (EditorControls, TapButtonWritesOneCompleteGesturePerPressAndRelease)
{
    // Listens as a host would and logs, in order, what it is told about one parameter. Changes to
    // other parameters are filtered out by index.
    struct Recorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            // The tap parameter should only take the exact values 0 and 1; anything else is logged
            // as "value other" and fails the comparison.
            if (index == tapIndex)
                events.push_back (value == 1.0f ? "value 1" : value == 0.0f ? "value 0" : "value other");
        }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            if (index == tapIndex)
                events.push_back ("begin");
        }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            if (index == tapIndex)
                events.push_back ("end");
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        // No parameter has index -1, so nothing is logged until the real index is set.
        int tapIndex = -1;
        std::vector<juce::String> events;
    };

    auto& ui = openEditor();
    auto* tap = processor.parameters.getParameter ("Tap Tempo");

    Recorder recorder;
    recorder.tapIndex = tap->getParameterIndex();
    // The recorder lives on the stack, so it has to be removed before the function ends. The
    // checks in between are EXPECTs, which do not return early; an ASSERT there could skip the
    // removal.
    processor.addListener (&recorder);

    using Events = std::vector<juce::String>;

    // Hovering alone must write nothing.
    ui.tapButton->setState (juce::Button::buttonOver);
    EXPECT_EQ (recorder.events, Events {});

    // The gesture is already closed on the press, not held open until the release.
    ui.tapButton->setState (juce::Button::buttonDown);
    EXPECT_EQ (recorder.events, (Events { "begin", "value 1", "end" }));
    EXPECT_EQ (tap->getValue(), 1.0f);

    recorder.events.clear();
    // Going from down to over counts as the release and writes 0 in a gesture of its own.
    ui.tapButton->setState (juce::Button::buttonOver);
    EXPECT_EQ (recorder.events, (Events { "begin", "value 0", "end" }));

    recorder.events.clear();
    // Leaving the button after the release adds no second 0: only entering or leaving the down
    // state writes.
    ui.tapButton->setState (juce::Button::buttonNormal);
    EXPECT_EQ (recorder.events, Events {});

    processor.removeListener (&recorder);
}

TEST_F (EditorControls, MetersShowTheEngineLevelFromTheTimer)
{
    auto& ui = openEditor();
    EXPECT_TRUE (ui.isTimerRunning());
    // In milliseconds, so the meters refresh about 24 times a second.
    EXPECT_EQ (ui.getTimerInterval(), 41);

    // A loud block moves the engine's level away from 0.
    processor.setPlayConfigDetails (2, 2, 44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // 40 blocks of 512 samples are 20480 samples, a little under half a second at 44100 Hz. The
    // buffer is refilled each time because processBlock overwrites it with the output.
    for (int block = 0; block < 40; ++block)
    {
        // Bit 4 of i flips every 16 samples, which gives a square wave: samples 0 to 15 are -0.9,
        // 16 to 31 are 0.9, and so on, the same on both channels.
        for (int i = 0; i < 512; ++i)
            buffer.setSample (0, i, (i & 16) ? 0.9f : -0.9f), buffer.setSample (1, i, (i & 16) ? 0.9f : -0.9f);
        processor.processBlock (buffer, midi);
    }

    // Called directly instead of waiting for the timer. No block is processed between this call
    // and the checks, so the meters and the engine are compared at the same level.
    ui.timerCallback();
    for (int id : { 0, 1 })
        EXPECT_EQ (ui.meters[id]->value, juce::jlimit (0.0, 1.0, processor.dsp->getMeterValue (id))) << id;
}

TEST_F (EditorControls, TheFrameStartsItsTimerWithTheFirstMeterOnly)
{
    // The base class is built on its own here, without the controls that openEditor brings, so the
    // timer's start can be seen.
    VLM::BaseEditor frame (processor);
    EXPECT_FALSE (frame.isTimerRunning());
    EXPECT_EQ (frame.getBounds(), juce::Rectangle<int> (0, 0, 1280, 883));

    frame.addMeter (new VLM::ImageMeter ("LED_Peak_png", 12, { 0, 0, 10, 10 }), 1);
    EXPECT_TRUE (frame.isTimerRunning());
    // A second meter leaves the running timer's interval as it was.
    frame.addMeter (new VLM::ImageMeter ("VU_Needle_png", 128, { 0, 0, 10, 10 }), 0);
    EXPECT_EQ (frame.getTimerInterval(), 41);

    // Null controls and an index without a parameter are survived; the knob stays unbound.
    frame.addKnob (nullptr, 3);
    frame.addMeter (nullptr, 5);
    frame.addKnob (new VLM::Knob ("No_Such_png", 128, { 50, 50, 20, 20 }), 45);
    // The null knob added no entry. The unbound one did, and its attachment slot holds null, which
    // keeps the two arrays parallel.
    ASSERT_EQ (frame.knobs.size(), 1);
    EXPECT_EQ (frame.knobAttachments[0], nullptr);
    EXPECT_EQ (frame.getControlParameterIndex (*frame.knobs[0]), -1);
}

//==============================================================================
class EditorMouse : public EditorFixture
{
protected:
    // A skip in SetUp also keeps the test body from running, so the tests can rely on the editor
    // being open and on the desktop.
    void SetUp() override
    {
        if (! kvtest::haveDisplay())
            GTEST_SKIP() << "needs an X server";
        openEditor();
        showOnDesktop();
    }

    // Asking also closes: the call dismisses whatever menus are active and returns whether there
    // were any. A second call in a row is no repeat of the same question. It does not touch the
    // editor, so it also works after the editor is gone.
    bool menuIsOpen() { return juce::PopupMenu::dismissAllActiveMenus(); }

    // Child order is drawing order: 0 is the very back, and the number of children minus 1 is the
    // front.
    int aboutIndex() { return editor->getIndexOfChildComponent (&editor->about); }
};

TEST_F (EditorMouse, RightReleaseOnTheBackgroundOrTheBarOpensTheMenu)
{
    struct Case
    {
        const char* where;
        juce::Point<int> position;
        juce::ModifierKeys::Flags button;
        bool opens;
    };

    // The background point at y 20 lies above the about area, which starts at y 48. The bar point
    // at x 500 falls between the banner and the program selector. The lamp is hit at its centre,
    // 86 + 45 and 133 + 45.
    const Case cases[] {
        { "background, right", { 640, 20 }, juce::ModifierKeys::rightButtonModifier, true },
        { "background, left", { 640, 20 }, juce::ModifierKeys::leftButtonModifier, false },
        { "empty bar, right", { 500, 875 }, juce::ModifierKeys::rightButtonModifier, true },
        { "empty bar, middle", { 500, 875 }, juce::ModifierKeys::middleButtonModifier, false },
        { "Feedback knob, right", { 581, 401 }, juce::ModifierKeys::rightButtonModifier, false },
        { "power lamp, right", { 131, 178 }, juce::ModifierKeys::rightButtonModifier, false },
    };

    // A menu opens asynchronously: wait for the one that should open (the machine may be
    // busy), and give the others a moment to show that none does.
    const auto menuWindowOpens = [] { return kvtest::pumpUntil ([] { return kvtest::findOpenMenuWindow() != nullptr; }); };

    for (const auto& c : cases)
    {
        click (c.position, c.button);
        // The result of the wait is not checked here; if no menu appears in time, the check below
        // reports it with the case's name.
        if (c.opens)
            menuWindowOpens();
        else
            pumpMessages (10);
        EXPECT_EQ (menuIsOpen(), c.opens) << c.where;
        // Lets the dismissal made by menuIsOpen finish, so that the next case starts without a
        // menu.
        pumpMessages (10);
    }

    // The settings button opens it too.
    editor->settingsButton.triggerClick();
    menuWindowOpens();
    EXPECT_TRUE (menuIsOpen());
}

TEST_F (EditorMouse, AboutOverlayComesToTheFrontAndGoesBackOnAnyRelease)
{
    EXPECT_EQ (aboutIndex(), 0);

    const juce::ModifierKeys::Flags buttons[] { juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::rightButtonModifier,
                                                juce::ModifierKeys::middleButtonModifier };
    for (auto button : buttons)
    {
        // Lands in the about button, which spans y 48 to 133. Opening is done with the left button
        // each time; the loop varies only the button that closes.
        click ({ 640, 90 }, juce::ModifierKeys::leftButtonModifier);
        pumpMessages (10);
        ASSERT_EQ (aboutIndex(), editor->getNumChildComponents() - 1);

        // In front it covers every control, while the bar stays visible below it.
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto aboutAlone = editor->about.createComponentSnapshot (editor->about.getLocalBounds(), true, 1.0f);
        // The points lie on the "Feedback" knob, the power lamp and the first meter, so a control
        // drawn over the overlay would show up.
        for (auto point : { juce::Point<int> (581, 401), juce::Point<int> (131, 178), juce::Point<int> (1080, 250) })
            EXPECT_EQ (snapshot.getPixelAt (point.x, point.y), aboutAlone.getPixelAt (point.x, point.y)) << point.toString();
        EXPECT_EQ (snapshot.getPixelAt (640, 880).getARGB(), 0xff000000u);

        // The click is over a knob, but the overlay in front receives it. With the right button it
        // must close the overlay without opening the menu.
        click ({ 581, 401 }, button);
        pumpMessages (10);
        EXPECT_EQ (aboutIndex(), 0) << (int) button;
        EXPECT_FALSE (menuIsOpen());
    }

    // The menu's about item brings it to the front as well.
    editor->menu.handleMenuResult (VLM::Menu::aboutItem);
    EXPECT_EQ (aboutIndex(), editor->getNumChildComponents() - 1);
}

TEST_F (EditorMouse, ProgramSelectorListsTheProgramsAndSelectsOne)
{
    auto& combo = editor->presetManager.comboBox;
    ASSERT_EQ (combo.getNumItems(), processor.getNumPrograms());
    for (int i = 0; i < combo.getNumItems(); ++i)
    {
        EXPECT_EQ (combo.getItemText (i), processor.getProgramName (i));
        // Item IDs start at 1 because a combo box uses 0 for no selection.
        EXPECT_EQ (combo.getItemId (i), i + 1);
    }
    EXPECT_EQ (combo.getSelectedItemIndex(), -1);
    EXPECT_EQ (combo.getTextWhenNothingSelected(), "No preset Selected");

    processor.ignoreProgramChange = false;
    // The synchronous notification makes the program change happen before the next line reads it.
    // Index 3 is the fourth program.
    combo.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 3);

    // The selector takes the mouse: it lies on top of the bar.
    auto* hit = editor->getComponentAt (800, 865);
    // A combo box contains a child label that may be the component hit, so either one is accepted.
    EXPECT_TRUE (hit == &combo || combo.isParentOf (hit));
}

// Lifetimes: run under the memory checker as well.
class MemoryCheckEditor : public EditorMouse
{
};

TEST_F (MemoryCheckEditor, UsedAndClosedTwiceWhileTheHostMovesParameters)
{
    auto* power = processor.parameters.getParameter ("Power");

    // The first round uses the editor from SetUp; the second has to open its own, because each
    // round ends by destroying it.
    for (int round = 0; round < 2; ++round)
    {
        if (round > 0)
        {
            openEditor();
            showOnDesktop();
        }

        click ({ 640, 90 }, juce::ModifierKeys::leftButtonModifier);  // about to the front
        click ({ 640, 400 }, juce::ModifierKeys::leftButtonModifier); // and back
        click ({ 131, 178 }, juce::ModifierKeys::leftButtonModifier); // power lamp
        click ({ 308, 594 }, juce::ModifierKeys::leftButtonModifier); // tap button
        editor->menu.handleMenuResult (VLM::Menu::knobModeCircular);
        editor->timerCallback();

        // Changes from another thread leave messages behind that arrive after the editor is gone.
        std::thread (
            [power]
            {
                // Alternates 0 and 1, so each write after the first changes the value. The thread
                // is joined before the editor is destroyed, so only queued messages can outlive
                // it, not the writes themselves.
                for (int i = 0; i < 50; ++i)
                    power->setValueNotifyingHost ((float) (i & 1));
            })
            .join();
        editor.reset();
        // Delivers those leftover messages while the editor no longer exists; a handler that still
        // reached into it would be caught here.
        pumpMessages (30);
    }
}

TEST_F (MemoryCheckEditor, MenuChoiceArrivingAfterTheEditorIsGone)
{
    constexpr int aboutPosition = 5;

    // With the editor open, the keys pick "About...".
    editor->menu.show();
    ASSERT_TRUE (kvtest::chooseOpenMenuItem (aboutPosition));
    // Also proves that the position really picks the about item, which the second half relies on
    // but cannot observe without an editor.
    ASSERT_TRUE (kvtest::pumpUntil ([&] { return aboutIndex() == editor->getNumChildComponents() - 1; }));

    // The same choice made after the window closed reaches no ui.
    editor->menu.show();
    // The order matters: the menu window is already open and stays open when the editor, along
    // with its menu member, is destroyed.
    editor.reset();
    ASSERT_TRUE (kvtest::chooseOpenMenuItem (aboutPosition));
    pumpMessages (50);

    // A menu closed without a choice after the editor is gone does nothing either.
    openEditor();
    showOnDesktop();
    editor->menu.show();
    editor.reset();
    // Shows that the menu outlived the editor and at the same time dismisses it without a choice;
    // the pump afterwards lets that empty result arrive.
    EXPECT_TRUE (menuIsOpen());
    pumpMessages (50);
}

} // namespace
