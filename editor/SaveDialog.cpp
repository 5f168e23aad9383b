/*
 * Shows alert boxes without a modal loop, and runs a save dialog that reports its outcome through
 * one callback. Content arranges controls that SaveDialog owns. The save button and a double click
 * lead to save(), which asks before overwriting; the cancel button and the window's close button
 * lead to cancel(). Both paths end in finish(), which takes the callback out so that it runs once.
 * The overwrite question, the folder prompt and the folder error share the member question, so one
 * of them is held at a time.
 */
#include "editor/SaveDialog.h"

namespace VLM
{

// The box comes from the look and feel of the associated component, so it matches the window it
// belongs to; without one, the default look is used.
std::unique_ptr<juce::AlertWindow> showAlertBox (const juce::MessageBoxOptions& options, std::function<void (int)> onButton)
{
    auto* associated = options.getAssociatedComponent();
    auto& lookAndFeel = associated != nullptr ? associated->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();

    std::unique_ptr<juce::AlertWindow> box (lookAndFeel.createAlertWindow (
        options.getTitle(), options.getMessage(), options.getButtonText (0), options.getButtonText (1), options.getButtonText (2),
        options.getIconType(), options.getNumButtons(), associated));
    return showAlertBox (std::move (box), std::move (onButton));
}

// Wires up a finished box: its buttons must be added before this call, and onButton must not be
// empty. The caller owns the result, and destroying the box closes it without calling onButton.
std::unique_ptr<juce::AlertWindow> showAlertBox (std::unique_ptr<juce::AlertWindow> box, std::function<void (int)> onButton)
{
    if (box == nullptr)
        return {};

    // AlertWindow stores a button's return value as its command ID. Its own click handler only
    // ends a modal state, which these boxes never enter, so it is replaced.
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->onClick = [onButton, result = button->getCommandID()] { onButton (result); };

    box->setVisible (true);
    // Taking the keyboard focus lets the box's shortcut keys and text field work at once.
    box->toFront (true);
    return box;
}

//==============================================================================
SaveDialog::Content::Content (SaveDialog& owner)
    : dialog (owner)
{
    addAndMakeVisible (dialog.browser);
    addAndMakeVisible (dialog.saveButton);
    addAndMakeVisible (dialog.cancelButton);
    // Hidden until selectionChanged() finds that the browser shows a real folder.
    addChildComponent (dialog.newFolderButton);
}

void SaveDialog::Content::paint (juce::Graphics& g)
{
    // Uses the layout made in resized(). The inset of 6 on each side matches the 12 subtracted
    // from the width there.
    header.draw (g, getLocalBounds().reduced (6).removeFromTop ((int) header.getHeight()).toFloat());
}

void SaveDialog::Content::resized()
{
    const int buttonHeight = 26;
    auto area = getLocalBounds();

    header.createLayout (getLookAndFeel().createFileChooserHeaderText (dialog.getName(), {}), (float) getWidth() - 12.0f);
    area.removeFromTop (juce::roundToInt (header.getHeight()) + 10);

    // Leaves a strip of 46 at the bottom: with 440 left under the header, the browser gets 394.
    // Taking 10 off the strip's top and bottom then leaves exactly the button height of 26.
    dialog.browser.setBounds (area.removeFromTop (area.getHeight() - buttonHeight - 20));
    auto buttons = area.reduced (16, 10);

    // The width must be fitted to the text before getWidth() is read for the layout.
    dialog.saveButton.changeWidthToFitText (buttonHeight);
    dialog.saveButton.setBounds (buttons.removeFromRight (dialog.saveButton.getWidth() + 16));
    buttons.removeFromRight (16);
    dialog.cancelButton.changeWidthToFitText (buttonHeight);
    dialog.cancelButton.setBounds (buttons.removeFromRight (dialog.cancelButton.getWidth()));
    dialog.newFolderButton.changeWidthToFitText (buttonHeight);
    dialog.newFolderButton.setBounds (buttons.removeFromLeft (dialog.newFolderButton.getWidth()));
}

//==============================================================================
SaveDialog::SaveDialog (const juce::String& title, const juce::File& startFolder, const juce::String& filePatterns,
                        std::function<void (const juce::File&)> finished)
    : juce::ResizableWindow (title, true),
      filter (filePatterns, {}, {}),
      browser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles, startFolder, &filter, nullptr),
      saveButton (browser.getActionVerb()),
      cancelButton (TRANS ("Cancel")),
      newFolderButton (TRANS ("New Folder")),
      onFinished (std::move (finished))
{
    setBackgroundColour (browser.findColour (juce::AlertWindow::backgroundColourId));

    saveButton.addShortcut (juce::KeyPress (juce::KeyPress::returnKey));
    cancelButton.addShortcut (juce::KeyPress (juce::KeyPress::escapeKey));
    saveButton.onClick = [this] { save(); };
    cancelButton.onClick = [this] { cancel(); };
    newFolderButton.onClick = [this] { createNewFolder(); };

    browser.addListener (this);
    // The listener hears only of later changes, so the buttons' first state is set by hand.
    selectionChanged();

    // The content is a member, so the window must not delete it; false keeps the window from
    // taking its size from the content.
    setContentNonOwned (&content, false);
    setResizable (true, true);
    setResizeLimits (300, 300, 1200, 1000);
    centreWithSize (600, 500);
    setVisible (true);
    toFront (true);
}

SaveDialog::~SaveDialog()
{
    // The question goes while the dialog that its callbacks point to still exists, and the content
    // is detached before the members are destroyed. onFinished is not called from here.
    browser.removeListener (this);
    question.reset();
    clearContentComponent();
}

void SaveDialog::save()
{
    // A double click gets here without passing the save button's enabled state, so validity is
    // checked again. An empty onFinished means that the outcome has already been reported.
    if (onFinished == nullptr || ! browser.currentFileIsValid())
        return;

    const auto file = browser.getSelectedFile (0);
    if (! file.exists())
    {
        finish (file);
        return;
    }

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (TRANS ("File already exists"))
                             .withMessage (TRANS ("There's already a file called: FLNM").replace ("FLNM", file.getFullPathName())
                                           + "\n\n" + TRANS ("Are you sure you want to overwrite it?"))
                             .withButton (TRANS ("Overwrite"))
                             .withButton (TRANS ("Cancel"))
                             .withAssociatedComponent (this);

    closeWhenIdle (question);
    // The file is captured by value: the browser stays usable behind the box, and the answer must
    // apply to the file that was asked about, not to a newer selection.
    question = showAlertBox (options,
                             [this, file] (int result)
                             {
                                 // This lambda and its captured file live in a button of the box
                                 // and are used below, so the box has to outlast this call.
                                 closeWhenIdle (question);
                                 // With two buttons the look and feel gives the first the result 1
                                 // and the last 0, so only "Overwrite" goes on.
                                 if (result != 0)
                                     finish (file);
                             });
}

void SaveDialog::cancel()
{
    // An empty File tells the owner that nothing was chosen.
    finish ({});
}

void SaveDialog::userTriedToCloseWindow()
{
    // Closing the window counts as a cancel, so the owner hears of it and can release the dialog.
    cancel();
}

void SaveDialog::createNewFolder()
{
    if (onFinished == nullptr || ! browser.getRoot().isDirectory())
        return;

    auto box = std::make_unique<juce::AlertWindow> (TRANS ("New Folder"), TRANS ("Please enter the name for the folder"),
                                                    juce::MessageBoxIconType::NoIcon, this);
    box->addTextEditor ("Folder Name", {}, {}, false);
    box->addButton (TRANS ("Create Folder"), 1, juce::KeyPress (juce::KeyPress::returnKey));
    box->addButton (TRANS ("Cancel"), 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The callback belongs to one of the prompt's buttons, so the prompt is there while it runs.
    auto* prompt = box.get();
    closeWhenIdle (question);
    question = showAlertBox (std::move (box),
                             [this, prompt] (int result)
                             {
                                 // The name is read before the box is let go, because prompt
                                 // points into it.
                                 const auto name = prompt->getTextEditorContents ("Folder Name");
                                 closeWhenIdle (question);
                                 if (result != 0)
                                     makeFolder (name);
                             });
}

void SaveDialog::makeFolder (const juce::String& nameFromUser)
{
    // Removes characters that file names can't hold, so "a/b" becomes "ab". If nothing remains, no
    // folder is made and no message appears.
    const auto name = juce::File::createLegalFileName (nameFromUser);
    if (name.isEmpty())
        return;

    // A folder that already exists counts as success and brings up no error.
    if (! browser.getRoot().getChildFile (name).createDirectory())
    {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::WarningIcon)
                                 .withTitle (TRANS ("New Folder"))
                                 .withMessage (TRANS ("Couldn't create the folder!"))
                                 .withButton (TRANS ("OK"))
                                 .withAssociatedComponent (this);
        question = showAlertBox (options, [this] (int) { closeWhenIdle (question); });
    }

    // Runs after a failure as well, without waiting for the error box to be closed.
    browser.refresh();
}

void SaveDialog::selectionChanged()
{
    saveButton.setEnabled (browser.currentFileIsValid());
    newFolderButton.setVisible (browser.getRoot().isDirectory());
}

void SaveDialog::browserRootChanged (const juce::File&)
{
    // A new root can change both the validity of the file name and whether a folder can be made.
    selectionChanged();
}

void SaveDialog::fileDoubleClicked (const juce::File&)
{
    selectionChanged();
    save();
}

void SaveDialog::finish (const juce::File& result)
{
    // Once only; the owner usually lets the dialog go from inside the callback.
    if (auto finished = std::exchange (onFinished, nullptr))
    {
        // The callback is already out of the member here, so a nested or later finish() does
        // nothing.
        closeWhenIdle (question);
        setVisible (false);
        // Must stay the last step: the owner may let the dialog go in here. The function being run
        // is held in a local, so it does not depend on the dialog's members.
        finished (result);
    }
}

} // namespace VLM
