/*
 * Checks the text export of a preset, from the string the menu builds to the file that the save
 * dialog writes. The fixture sets parameters to known values and puts together the text they
 * should give. The dialog tests open the dialog through the menu, find its windows on the JUCE
 * desktop, click their buttons and pump messages until the result shows, because the clicks take
 * effect later. They skip themselves where that dialog cannot be shown. The last tests destroy the
 * editor while its windows are still open.
 */
#include "EditorTestSupport.h"

#include "editor/widgets/Toggle.h"

#include <vector>

namespace VLM
{
struct MenuTestAccess
{
    /** The running export's dialog, of either kind. */
    static void* chooser (Menu& menu)
    {
        // The two pointers have unrelated types, and the tests only compare the result with
        // nullptr, which means that neither dialog object is left.
        return menu.presetChooser != nullptr ? static_cast<void*> (menu.presetChooser.get())
                                             : static_cast<void*> (menu.saveDialog.get());
    }
};
} // namespace VLM

namespace
{

using kvtest::EditorFixture;
using kvtest::pumpMessages;
using kvtest::pumpUntil;

class PresetExport : public EditorFixture
{
protected:
    void setValue (const juce::String& id, float normalised)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // ASSERT leaves only this helper: an unknown id fails the test, but the caller goes on.
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (normalised);
    }

    // Knob values as the editor shows them, in creation order, with their expected texts.
    struct KnobValue
    {
        const char* id;
        float normalised;
        // The raw value with up to six significant digits: a third gives 0.333333 and 0.00005
        // gives 5e-05. Mode is a choice among 12, so 1.0 gives index 11.
        const char* text;
    };

    const std::vector<KnobValue> knobValues {
        { "Mode", 1.0f, "11" },         { "In vol", 0.5f, "0.5" },        { "Out vol", 1.0f / 3.0f, "0.333333" },
        { "Feedback", 0.0f, "0" },      { "Repeat R", 1.0f, "1" },        { "Echo Vol", 0.00005f, "5e-05" },
        { "Bass", 0.25f, "0.25" },      { "Treble", 0.125f, "0.125" },    { "Reverb Volume", 0.75f, "0.75" },
        { "Dry Level", 0.1f, "0.1" },   { "Floor", 0.9f, "0.9" },         { "Dropouts", 0.0625f, "0.0625" },
        { "Headroom", 0.2f, "0.2" },    { "Wow Flutter", 0.3f, "0.3" },   { "Motor Acc", 0.4f, "0.4" },
        { "H1 Pos", 0.6f, "0.6" },      { "H1 lvl", 0.7f, "0.7" },        { "H1 Pan", 0.8f, "0.8" },
        { "H2 Pos", 0.05f, "0.05" },    { "H2 lvl", 0.15f, "0.15" },      { "H2 Pan", 0.35f, "0.35" },
        { "H3 Pos", 0.45f, "0.45" },    { "H3 lvl", 0.55f, "0.55" },      { "H3 Pan", 0.65f, "0.65" },
        { "Tape Bass", 0.85f, "0.85" }, { "Tape Treble", 0.95f, "0.95" },
    };

    /** Sets every knob's parameter and a mix of switch states; returns the expected text. */
    juce::String setControlsAndExpect()
    {
        juce::String expected = "Preset for KV-637\n\n";
        for (const auto& k : knobValues)
        {
            setValue (k.id, k.normalised);
            expected << k.id << ": " << k.text << "\n";
        }

        setValue ("Power", 0.0f);
        setValue ("Dry Pre", 1.0f);
        setValue ("Send", 1.0f);
        setValue ("Sync", 0.0f);
        setValue ("Dry Mute", 1.0f);
        // Power comes up twice because two toggles show it. Each toggle line has the digit and
        // then the name of the choice.
        expected << "Power: 0 Off\nDry Pre: 1 Clean\nSend: 1 Echo\nSync: 0 Off\nPower: 0 Off\nDry Mute: 1 On\n";
        return expected;
    }

    juce::Component* findOnDesktop (const std::function<bool (juce::Component&)>& match)
    {
        auto& desktop = juce::Desktop::getInstance();
        // Goes from the frontmost window to the back and passes over hidden ones, so a closed
        // dialog that still exists does not count.
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i))
                if (c->isShowing() && match (*c))
                    return c;
        return nullptr;
    }

    // Searches depth first and returns the first hit, or nullptr. The parent itself is not tested,
    // and a child of the right type that fails the match is still searched inside. Without a match
    // function the first object of the type is taken.
    template <typename Type>
    static Type* findChild (juce::Component& parent, const std::function<bool (Type&)>& match = nullptr)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* t = dynamic_cast<Type*> (child))
                if (match == nullptr || match (*t))
                    return t;
            if (auto* deeper = findChild<Type> (*child, match))
                return deeper;
        }
        return nullptr;
    }

    static std::function<bool (juce::TextButton&)> labelled (const juce::String& text)
    {
        // Copies the text, since the returned function outlives the argument.
        return [text] (juce::TextButton& b) { return b.getButtonText() == text; };
    }

    // Looks for the dialog afresh on each call and gives nullptr once it has closed; a pointer
    // from an earlier call must not be used after that.
    VLM::SaveDialog* saveDialog()
    {
        return dynamic_cast<VLM::SaveDialog*> (
            findOnDesktop ([] (juce::Component& c) { return dynamic_cast<VLM::SaveDialog*> (&c) != nullptr; }));
    }

    juce::AlertWindow* alertBox()
    {
        return dynamic_cast<juce::AlertWindow*> (
            findOnDesktop ([] (juce::Component& c) { return dynamic_cast<juce::AlertWindow*> (&c) != nullptr; }));
    }

    /** Opens "Save Preset..." and types the target's path into the dialog. */
    VLM::SaveDialog* openSaveDialogFor (const juce::File& file)
    {
        editor->menu.handleMenuResult (VLM::Menu::savePresetItem);
        if (! pumpUntil ([this] { return saveDialog() != nullptr; }))
            return nullptr;
        auto* dialog = saveDialog();
        // An absolute path picks the target whichever folder the browser is showing.
        if (auto* browser = findChild<juce::FileBrowserComponent> (*dialog))
            browser->setFileName (file.getFullPathName());
        return dialog;
    }

    /** Why the editor's own save dialog cannot be driven here, or nullptr. The test skips
        itself with it: a skip inside a helper would return from the helper alone. */
    static const char* whyNoOwnDialog()
    {
        // The helpers above can only find and click JUCE components, so there must be a display to
        // show them and no platform dialog to take their place.
        if (! kvtest::haveDisplay())
            return "needs an X server";
        if (juce::FileChooser::isPlatformDialogAvailable())
            return "the platform's own save dialog cannot be driven from here";
        return nullptr;
    }

    juce::File target { home.home().getChildFile ("export.h") };
};

TEST_F (PresetExport, TextListsEveryKnobThenEveryToggleInCreationOrder)
{
    openEditor();
    const auto expected = setControlsAndExpect();

    const auto text = editor->menu.createPresetText();
    EXPECT_EQ (text, expected);
    // Title, blank line, 26 knobs and 6 toggles make 34; trimEnd takes off the final line end so
    // that it cannot count as a line.
    EXPECT_EQ (juce::StringArray::fromLines (text.trimEnd()).size(), 34);
    EXPECT_FALSE (text.contains ("Tap Tempo"));

    // The digit is the logical state, whatever an inverted toggle shows.
    setValue ("Power", 1.0f);
    // The leading line end pins the match to the start of a line. The two checks cover both Power
    // lines, the one before Dry Pre and the one before Dry Mute.
    EXPECT_TRUE (editor->menu.createPresetText().contains ("\nPower: 1 On\nDry Pre: 1 Clean\n"));
    EXPECT_TRUE (editor->menu.createPresetText().endsWith ("\nPower: 1 On\nDry Mute: 1 On\n"));
}

TEST_F (PresetExport, FileHasCrLfLineEndsNoByteOrderMarkAndOnlyTheNewExport)
{
    openEditor();
    const auto expected = setControlsAndExpect();

    // 200 times 27 characters is far longer than the export, so a writer that did not cut the old
    // file off would leave a tail.
    ASSERT_TRUE (target.replaceWithText (juce::String::repeatedString ("an older, much longer file\n", 200)));
    ASSERT_TRUE (editor->menu.writePresetText (target));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), expected.replace ("\n", "\r\n"));
    // A UTF-8 byte order mark would take up the first three bytes, ahead of the P of "Preset".
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[0], 'P');

    // Without touching a control, a second export is the same file.
    ASSERT_TRUE (editor->menu.writePresetText (target));
    juce::MemoryBlock again;
    target.loadFileAsData (again);
    EXPECT_EQ (again, bytes);

    // A target that cannot be written fails as a whole and leaves nothing behind.
    const auto blocked = home.home().getChildFile ("plain-file/export.h");
    // A plain file stands where the path needs a folder, so the target cannot be created.
    home.home().getChildFile ("plain-file").replaceWithText ("x");
    EXPECT_FALSE (editor->menu.writePresetText (blocked));
}

TEST_F (PresetExport, ButtonsOnAMissingOrNonChoiceParameterGetAnEmptyChoiceName)
{
    VLM::BaseEditor frame (processor);
    frame.addButton (new VLM::Toggle ("Switch_Left_png", { 0, 0, 10, 10 }), 21); // "Feedback", a float at 0.5
    frame.addButton (new VLM::Toggle ("Switch_Left_png", { 0, 0, 10, 10 }), 40); // no parameter
    frame.buttons[1]->setToggleState (true, juce::dontSendNotification);

    // There are no knobs, so the button lines follow the blank line directly. Feedback at 0.5
    // counts as on. The second button has no parameter to set it, was switched on by hand and has
    // an empty name before the colon. The space at each line's end is what remains without a
    // choice name.
    EXPECT_EQ (frame.menu.createPresetText(), "Preset for KV-637\n\nFeedback: 1 \n: 1 \n");
}

TEST_F (PresetExport, SaveDialogWritesTheFileWhenConfirmed)
{
    if (const char* why = whyNoOwnDialog())
        GTEST_SKIP() << why;
    openEditor();
    const auto expected = setControlsAndExpect();

    auto* dialog = openSaveDialogFor (target);
    ASSERT_NE (dialog, nullptr);
    EXPECT_FALSE (target.exists()); // nothing is written before the dialog closes

    // triggerClick only posts a message, so the click is carried out during the wait below.
    findChild<juce::TextButton> (*dialog, labelled ("Save"))->triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return target.existsAsFile(); }));
    EXPECT_EQ (target.loadFileAsString(), expected.replace ("\n", "\r\n"));

    // The chooser is released once its export is over.
    EXPECT_TRUE (pumpUntil ([this] { return VLM::MenuTestAccess::chooser (editor->menu) == nullptr; }));
    EXPECT_EQ (saveDialog(), nullptr);
}

TEST_F (PresetExport, OverwritingAnExistingFileAsksFirst)
{
    if (const char* why = whyNoOwnDialog())
        GTEST_SKIP() << why;
    openEditor();
    const auto expected = setControlsAndExpect();
    ASSERT_TRUE (target.replaceWithText ("keep me"));

    auto* dialog = openSaveDialogFor (target);
    ASSERT_NE (dialog, nullptr);
    findChild<juce::TextButton> (*dialog, labelled ("Save"))->triggerClick();

    ASSERT_TRUE (pumpUntil ([this] { return alertBox() != nullptr; }));
    EXPECT_EQ (target.loadFileAsString(), "keep me");

    // Any button but Cancel will do, so the test does not depend on what the confirming one is
    // called.
    auto* overwrite =
        findChild<juce::TextButton> (*alertBox(), [] (juce::TextButton& b) { return b.getButtonText() != "Cancel"; });
    ASSERT_NE (overwrite, nullptr);
    overwrite->triggerClick();
    // The file exists all along, so the wait is for its content.
    ASSERT_TRUE (pumpUntil ([this, &expected] { return target.loadFileAsString() == expected.replace ("\n", "\r\n"); }));
}

TEST_F (PresetExport, CancellingWritesNothing)
{
    if (const char* why = whyNoOwnDialog())
        GTEST_SKIP() << why;
    openEditor();

    auto* dialog = openSaveDialogFor (target);
    ASSERT_NE (dialog, nullptr);
    findChild<juce::TextButton> (*dialog, labelled ("Cancel"))->triggerClick();

    ASSERT_TRUE (pumpUntil ([this] { return saveDialog() == nullptr; }));
    EXPECT_TRUE (pumpUntil ([this] { return VLM::MenuTestAccess::chooser (editor->menu) == nullptr; }));
    EXPECT_FALSE (target.exists());
    // The search includes subfolders and so also catches a file saved under another name.
    EXPECT_EQ (home.home().getChildFile ("Documents").findChildFiles (juce::File::findFiles, true).size(), 0);
}

TEST_F (PresetExport, NewFolderIsMadeInTheShownFolderAndTheDialogStaysOpen)
{
    if (const char* why = whyNoOwnDialog())
        GTEST_SKIP() << why;
    const auto documents = home.home().getChildFile ("Documents");
    ASSERT_TRUE (documents.createDirectory());
    openEditor();

    editor->menu.handleMenuResult (VLM::Menu::savePresetItem);
    ASSERT_TRUE (pumpUntil ([this] { return saveDialog() != nullptr; }));
    auto* dialog = saveDialog();
    ASSERT_EQ (dialog->getBrowser().getRoot(), documents);

    struct Case
    {
        const char* typed;
        const char* made; // nullptr: nothing is made
    };
    // Characters that a file name may not hold are dropped: "a/b?" loses the slash and the
    // question mark and becomes "ab", not a folder b inside a.
    const Case cases[] { { "Presets", "Presets" }, { "a/b?", "ab" }, { "", nullptr } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        auto* newFolder = findChild<juce::TextButton> (*dialog, labelled ("New Folder"));
        ASSERT_NE (newFolder, nullptr);
        EXPECT_TRUE (newFolder->isVisible());
        newFolder->triggerClick();

        ASSERT_TRUE (pumpUntil ([this] { return alertBox() != nullptr; }));
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        auto* prompt = alertBox();
        ASSERT_NE (prompt->getTextEditor ("Folder Name"), nullptr);
        prompt->getTextEditor ("Folder Name")->setText (c.typed);
        findChild<juce::TextButton> (*prompt, labelled ("Create Folder"))->triggerClick();

        // Once this prompt has gone, alertBox can only find the new one in the next round.
        ASSERT_TRUE (pumpUntil ([this] { return alertBox() == nullptr; }));
        if (c.made != nullptr)
        {
            EXPECT_TRUE (documents.getChildFile (c.made).isDirectory());
        }
        EXPECT_EQ (saveDialog(), dialog);
    }

    // Counts recursively, so a nested or stray folder would raise the number above Presets and ab.
    EXPECT_EQ (documents.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 2);
    EXPECT_FALSE (target.exists());
}

// Lifetimes: run under the memory checker as well.
class MemoryCheckPresetExport : public PresetExport
{
};

TEST_F (MemoryCheckPresetExport, ClosingTheEditorWithTheDialogOpenWritesNothing)
{
    if (const char* why = whyNoOwnDialog())
        GTEST_SKIP() << why;
    openEditor();

    auto* dialog = openSaveDialogFor (target);
    ASSERT_NE (dialog, nullptr);

    editor.reset();
    // Checked before any message runs: the dialog must go together with the editor, and the local
    // pointer to it is dead from here on. The pump afterwards lets callbacks still under way run
    // without the editor.
    EXPECT_EQ (saveDialog(), nullptr);
    pumpMessages (100);
    EXPECT_EQ (saveDialog(), nullptr);
    EXPECT_FALSE (target.exists());
}

TEST_F (MemoryCheckPresetExport, ClosingTheEditorWithTheOverwriteQuestionOpenClosesBothAndKeepsTheFile)
{
    if (const char* why = whyNoOwnDialog())
        GTEST_SKIP() << why;
    openEditor();
    ASSERT_TRUE (target.replaceWithText ("keep me"));

    auto* dialog = openSaveDialogFor (target);
    ASSERT_NE (dialog, nullptr);
    findChild<juce::TextButton> (*dialog, labelled ("Save"))->triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return alertBox() != nullptr; }));

    // Both windows must be gone at once, and a question left unanswered must not count as consent
    // to overwrite.
    editor.reset();
    EXPECT_EQ (alertBox(), nullptr);
    EXPECT_EQ (saveDialog(), nullptr);
    pumpMessages (100);
    EXPECT_EQ (target.loadFileAsString(), "keep me");
}

} // namespace
