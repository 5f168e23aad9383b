#pragma once

#include <JuceHeader.h>

#include <functional>
#include <memory>

namespace VLM
{

/** Hides a window of the editor's that may be on the call stack (its own button's click) at
    once, and deletes it with the next message. */
template <typename WindowType>
void closeWhenIdle (std::unique_ptr<WindowType>& window)
{
    if (window == nullptr)
        return;

    window->setVisible (false);
    juce::MessageManager::callAsync ([closed = std::shared_ptr<WindowType> (std::move (window))] {});
}

/** Shows an alert box that is not modal: its buttons call onButton with their return value
    (the box's own buttons would only leave a modal state). Created by the look and feel, as
    the framework's own boxes are. */
std::unique_ptr<juce::AlertWindow> showAlertBox (const juce::MessageBoxOptions& options, std::function<void (int)> onButton);

/** The same for a box made by the caller (one with a text field, say). */
std::unique_ptr<juce::AlertWindow> showAlertBox (std::unique_ptr<juce::AlertWindow> box, std::function<void (int)> onButton);

/** The save dialog used where the desktop offers none: a file browser in a window of its
    own with Save, Cancel and New Folder, and a question before an existing file is replaced.

    It is never modal, so that its owner can close it at any moment, the host closing the
    editor included, by deleting it. onFinished runs once, with the chosen file or an invalid
    one for a cancel, when the user is done; never when the dialog is deleted.
*/
class SaveDialog : public juce::ResizableWindow, private juce::FileBrowserListener
{
public:
    SaveDialog (const juce::String& title, const juce::File& startFolder, const juce::String& filePatterns,
                std::function<void (const juce::File&)> onFinished);
    ~SaveDialog() override;

    /** Save: asks first when the file exists. */
    void save();
    void cancel();
    /** Asks for a name and makes that folder in the one shown. */
    void createNewFolder();

    juce::FileBrowserComponent& getBrowser() noexcept { return browser; }

    /** The open question (replace the file, the new folder's name) or notice, if any. */
    juce::AlertWindow* getQuestion() const noexcept { return question.get(); }

    void userTriedToCloseWindow() override;

private:
    void selectionChanged() override;
    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked (const juce::File&) override;
    void browserRootChanged (const juce::File&) override;

    void finish (const juce::File& result);
    void makeFolder (const juce::String& nameFromUser);

    struct Content : public juce::Component
    {
        explicit Content (SaveDialog& owner);
        void paint (juce::Graphics& g) override;
        void resized() override;

        SaveDialog& dialog;
        juce::TextLayout header;
    };

    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
    juce::TextButton saveButton, cancelButton, newFolderButton;
    Content content { *this };
    std::unique_ptr<juce::AlertWindow> question;
    std::function<void (const juce::File&)> onFinished;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaveDialog)
};

} // namespace VLM
