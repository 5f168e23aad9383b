/*
 * Drives the editor's settings menu, information box and manual lookup through their public calls
 * and checks the results in JUCE state and on disk. Most tests open an editor, pass a menu item id
 * to handleMenuResult, then compare the knobs, the desktop scale, the ticks and the bytes of the
 * settings file. The desktop scale is shared by the whole process and the file is read when an
 * editor opens, so tests put both in place first. Tables of cases carry the variants; some share
 * one open editor, so earlier rows leave state for later ones.
 */
#include "EditorTestSupport.h"

#include "editor/Links.h"

#include <functional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using kvtest::EditorFixture;
using kvtest::pumpMessages;

// Uses CRLF, two-space indents and no newline after the closing brace, because tests compare saved
// files byte by byte. Its values match menu ids 1, 3 and 8.
const char* const defaultsFile =
    "{\r\n  \"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"normal\",\r\n  \"gui_size\": \"m\"\r\n}";

// Adds two checks to the editor fixture: one reads the live knobs, the other builds a new menu and
// reads its ticks.
class EditorSettings : public EditorFixture
{
protected:
    void expectKnobs (juce::Slider::SliderStyle style, int dragDistance)
    {
        // A failed ASSERT leaves just this helper, not the calling test, so the caller's later
        // checks still run. The count also stops an empty knob list from passing the loop
        // unnoticed.
        ASSERT_EQ (editor->knobs.size(), 26);
        for (auto* knob : editor->knobs)
        {
            EXPECT_EQ (knob->getSliderStyle(), style) << knob->getComponentID();
            EXPECT_EQ (knob->getMouseDragSensitivity(), dragDistance) << knob->getComponentID();
        }
    }

    // Builds the menu anew at each call, so the ticks reflect the current settings. The iterator
    // is told to enter submenus, and the set makes the result independent of menu order.
    std::set<int> tickedItems() const
    {
        std::set<int> ticked;
        const auto menu = editor->menu.createPopupMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().isTicked)
                ticked.insert (it.getItem().itemID);
        return ticked;
    }
};

TEST_F (EditorSettings, MissingFileGivesTheDefaultsAndCreatesNothing)
{
    // Starts from a scale other than the default, so the 1.0 expected below shows that opening the
    // editor sets it and doesn't merely leave it alone.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.5f);
    openEditor();

    expectKnobs (juce::Slider::RotaryHorizontalVerticalDrag, 215);
    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    // One tick for each setting: linear mode, normal sensitivity and size M.
    EXPECT_EQ (tickedItems(), (std::set<int> { 1, 3, 8 }));
    EXPECT_FALSE (home.settingsFolder().exists());
    EXPECT_EQ (editor->menu.settingsPath, home.settingsFile().getFullPathName());
}

TEST_F (EditorSettings, ChoosingCircularWritesTheExactFiveLineLayout)
{
    openEditor();
    editor->menu.handleMenuResult (VLM::Menu::knobModeCircular);

    // Choosing one setting writes all three keys, the untouched ones with their defaults.
    EXPECT_EQ (home.settingsFile().loadFileAsString(),
               "{\r\n  \"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"normal\",\r\n  \"gui_size\": \"m\"\r\n}");
    expectKnobs (juce::Slider::Rotary, 215);

    // Nothing but the settings file is left in the folder.
    EXPECT_EQ (
        home.settingsFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
        1);
    // The count above leaves out hidden files, so names starting with a dot need a search of their
    // own.
    EXPECT_EQ (home.settingsFolder().findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}

TEST_F (EditorSettings, EveryChoiceAppliesAndRewritesTheFileInKeyOrder)
{
    // One step in a running sequence: the id to choose, then the file body, knob state and scale
    // expected after it.
    struct Case
    {
        int id;
        const char* file;
        juce::Slider::SliderStyle style;
        int dragDistance;
        float scale;
    };

    const auto linear = juce::Slider::RotaryHorizontalVerticalDrag;
    // Row order matters, because each choice changes one setting and keeps the others from the
    // rows before. Sensitivity goes to low with id 5 and to medium with id 4, then stays medium
    // until the last row picks id 3. Id 2 comes twice to show that choosing a ticked item again
    // keeps it and doesn't toggle it off.
    const Case cases[] {
        { 5, "\"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"low\",\r\n  \"gui_size\": \"m\"", linear, 370, 1.0f },
        { 4, "\"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"m\"", linear, 290, 1.0f },
        { 6, "\"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"xs\"", linear, 290, 0.8f },
        { 7, "\"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"s\"", linear, 290, 0.9f },
        { 9, "\"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"l\"", linear, 290, 1.1f },
        { 10, "\"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"xl\"", linear, 290, 1.5f },
        { 11, "\"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"xxl\"", linear, 290, 2.0f },
        { 2, "\"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"xxl\"",
          juce::Slider::Rotary, 290, 2.0f },
        { 2, "\"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"xxl\"",
          juce::Slider::Rotary, 290, 2.0f },
        { 8, "\"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"m\"", juce::Slider::Rotary,
          290, 1.0f },
        { 1, "\"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"m\"", linear, 290, 1.0f },
        { 3, "\"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"normal\",\r\n  \"gui_size\": \"m\"", linear, 215, 1.0f },
    };

    // Opened once, outside the loop, so that choices add up across the rows.
    openEditor();
    for (const auto& c : cases)
    {
        editor->menu.handleMenuResult (c.id);
        // Rows hold just the three key lines; the braces and outer line breaks are added here to
        // form the whole file.
        EXPECT_EQ (home.settingsFile().loadFileAsString(), juce::String ("{\r\n  ") + c.file + "\r\n}") << c.id;
        expectKnobs (c.style, c.dragDistance);
        // Floats are compared exactly, so the literals in the table must be the same values the
        // menu applies.
        EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), c.scale) << c.id;
        EXPECT_TRUE (tickedItems().count (c.id) == 1) << c.id;
    }
}

TEST_F (EditorSettings, ReadingTakesEachKeyOnItsOwnAndWritesNothing)
{
    // The text placed in the file before opening, and the menu ids expected for the three
    // settings.
    struct Case
    {
        const char* text;
        int knobMode, knobSensitivity, guiSize;
    };

    // A missing, misspelt or wrongly typed value falls back for its own key alone: "huge" gives
    // size 8 while "circular" beside it still gives mode 2. Matching is exact in case and blanks.
    // Text that is cut off, empty or not an object gives 1, 3, 8 throughout, even when a valid
    // pair comes before the cut.
    const Case cases[] {
        { "{\"knob_mode\": \"circular\", \"knob_sensitivity\": \"low\", \"gui_size\": \"xxl\"}", 2, 5, 11 },
        { "{\"gui_size\": \"xs\", \"knob_sensitivity\": \"medium\"}", 1, 4, 6 },
        { "{\"knob_mode\": \"Circular\"}", 1, 3, 8 },
        { "{\"knob_mode\": \" circular\"}", 1, 3, 8 },
        { "{\"gui_size\": 2}", 1, 3, 8 },
        { "{\"gui_size\": \"XL\", \"knob_sensitivity\": \"Low\"}", 1, 3, 8 },
        { "{\"knob_mode\": \"circular\", \"gui_size\": \"huge\"}", 2, 3, 8 },
        { "[\"circular\", \"low\", \"xxl\"]", 1, 3, 8 },
        { "\"circular\"", 1, 3, 8 },
        { "{\"knob_mode\": \"circular\",", 1, 3, 8 },
        { "", 1, 3, 8 },
        { "{\"knob_mode\": \"circular\", \"knob_mode\": \"linear\"}", 1, 3, 8 },
    };

    for (const auto& c : cases)
    {
        // The file must be written before the editor opens, since that is when it is read.
        home.writeSettings (c.text);
        openEditor();

        const auto& menu = editor->menu;
        EXPECT_EQ (menu.knobMode, c.knobMode) << c.text;
        EXPECT_EQ (menu.knobSensitivity, c.knobSensitivity) << c.text;
        EXPECT_EQ (menu.guiSize, c.guiSize) << c.text;
        // Size ids run from 6 to 11 and the table from 0, so id 11 reads entry 5 and the default 8
        // reads entry 2.
        EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), VLM::Menu::guiScaleFactors[c.guiSize - 6]) << c.text;
        // Sensitivity ids start at 3, so low, id 5, reads entry 2. One knob is enough here, as
        // other tests check them all.
        EXPECT_EQ (editor->knobs[0]->getMouseDragSensitivity(), VLM::Menu::knobDragDistances[c.knobSensitivity - 3]) << c.text;
        // Even broken or incomplete text must survive opening byte for byte; only a menu choice
        // may rewrite it.
        EXPECT_EQ (home.settingsFile().loadFileAsString(), c.text);

        // Ends this editor before the next row replaces the file, so each row starts with a newly
        // built menu.
        editor.reset();
    }
}

TEST_F (EditorSettings, UnknownKeysAreGoneAfterTheNextSave)
{
    // The known keys are out of order and mixed with unknown ones, and sensitivity is absent, so
    // the save has to reorder, drop and fill in at once.
    home.writeSettings ("{\"theme\": \"dark\", \"gui_size\": \"l\", \"knob_mode\": \"circular\", \"extra\": [1, 2]}");
    openEditor();
    // Normal is already in effect as the default, yet choosing it still saves the file.
    editor->menu.handleMenuResult (VLM::Menu::knobSensitivityNormal);

    EXPECT_EQ (home.settingsFile().loadFileAsString(),
               "{\r\n  \"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"normal\",\r\n  \"gui_size\": \"l\"\r\n}");
}

TEST_F (EditorSettings, AnUnusableFolderWritesNothingAndKeepsTheChoice)
{
    // A plain file where the settings folder belongs stays as it is.
    home.home().getChildFile (".config").createDirectory();
    // The parent folder has to exist first, otherwise this plain file could not be created in the
    // settings folder's place.
    ASSERT_TRUE (home.settingsFolder().replaceWithText ("not a folder"));

    openEditor();
    editor->menu.handleMenuResult (VLM::Menu::guiSizeXL);

    EXPECT_TRUE (home.settingsFolder().existsAsFile());
    EXPECT_EQ (home.settingsFolder().loadFileAsString(), "not a folder");
    // The choice takes effect in the running editor even though it could not be saved.
    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);
    EXPECT_EQ (editor->menu.guiSize, VLM::Menu::guiSizeXL);
}

TEST_F (EditorSettings, AFolderInPlaceOfTheFileIsReadAsMissingAndNotReplaced)
{
    // Creates the missing parent folders too, and leaves a directory under the settings file's own
    // name.
    ASSERT_TRUE (home.settingsFile().createDirectory());

    openEditor();
    EXPECT_EQ (editor->menu.knobMode, VLM::Menu::knobModeLinear);

    editor->menu.handleMenuResult (VLM::Menu::knobModeCircular);
    EXPECT_TRUE (home.settingsFile().isDirectory());
    // The one entry is that directory, so the failed save left no temporary file beside it.
    EXPECT_EQ (home.settingsFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
}

// Runs one menu choice against many file layouts. Each row prepares the disk, the loop chooses
// circular mode, and the row then checks the contents, the links, the permission bits and the
// absence of stray files.
TEST_F (EditorSettings, SavingWritesThroughLinksAndKeepsTheFileMode)
{
    const auto folder = home.settingsFolder();
    const auto file = home.settingsFile();
    const auto dotfiles = home.home().getChildFile ("dotfiles");
    const auto kept = dotfiles.getChildFile ("kv637.json");
    const juce::String written =
        "{\r\n  \"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"normal\",\r\n  \"gui_size\": \"m\"\r\n}";

    // Stores the target text as given, so relative targets stay relative. The ASSERT needs a void
    // lambda and on failure leaves just that lambda.
    const auto link = [] (const juce::File& at, const juce::String& target)
    { ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName(); };
    // stat follows links, so this gives the mode of the final target. The mask drops the file type
    // bits, and -1, which no real mode equals, marks a failed call.
    const auto modeOf = [] (const juce::File& f) -> int
    {
        struct stat info;
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    };
    // Compares the stored target text, not the resolved path, so a link rewritten from relative to
    // absolute would fail.
    const auto isLinkTo = [] (const juce::File& f, const juce::String& target)
    { return f.isSymbolicLink() && f.getNativeLinkedTarget() == target; };
    // Hidden entries count as well, so a leftover temporary file shows up even if its name starts
    // with a dot. Subfolders are not entered.
    const auto filesIn = [] (const juce::File& f)
    { return f.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(); };

    // umask can be read only by setting it, so it is set to 0 and put back at once.
    const auto mask = ::umask (0);
    ::umask (mask);
    // What a file created with 0644 ends up with: a mask of 022 leaves 0644, a mask of 077 leaves
    // 0600.
    const int newFileMode = 0644 & ~(int) mask;
    // Permission bits don't hold back the superuser, so the read-only folder row can prove nothing
    // when run as root.
    const bool modesBindUs = ::geteuid() != 0;

    // The lambdas hold references to the locals above, so the rows must not outlive this test.
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> check;
    };

    const Case cases[] {
        { "no file yet: a plain file with the default mode", [&] {},
          [&]
          {
              EXPECT_FALSE (file.isSymbolicLink());
              EXPECT_EQ (file.loadFileAsString(), written);
              EXPECT_EQ (modeOf (file), newFileMode);
          } },
        { "a private file stays private",
          [&]
          {
              // Differs from the expected text in the knob mode, so an unchanged file can't pass
              // for a saved one.
              home.writeSettings (defaultsFile);
              // Tighter than the mode a new file gets under a common mask such as 022, so a save
              // that recreated the file with defaults would show.
              ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
          },
          [&]
          {
              EXPECT_EQ (file.loadFileAsString(), written);
              EXPECT_EQ (modeOf (file), 0600);
              EXPECT_EQ (filesIn (folder), 1);
          } },
        { "a link into a dotfiles folder stays a link and its target is updated",
          [&]
          {
              folder.createDirectory();
              dotfiles.createDirectory();
              ASSERT_TRUE (kept.replaceWithText (defaultsFile));
              ASSERT_EQ (::chmod (kept.getFullPathName().toRawUTF8(), 0640), 0);
              link (file, kept.getFullPathName());
          },
          [&]
          {
              EXPECT_TRUE (isLinkTo (file, kept.getFullPathName()));
              EXPECT_EQ (kept.loadFileAsString(), written);
              // The target keeps its own mode, though it was reached through a link.
              EXPECT_EQ (modeOf (kept), 0640);
              EXPECT_EQ (filesIn (folder), 1);
              EXPECT_EQ (filesIn (dotfiles), 1);
          } },
        { "a chain of relative links is followed to its end",
          [&]
          {
              folder.createDirectory();
              dotfiles.createDirectory();
              ASSERT_TRUE (kept.replaceWithText (defaultsFile));
              ASSERT_EQ (::chmod (kept.getFullPathName().toRawUTF8(), 0600), 0);
              // A relative target is resolved from the folder that holds the link, so two steps up
              // lead from the settings folder to the home folder. The settings file links to this
              // link, making a chain of two.
              link (folder.getChildFile ("chain.json"), "../../dotfiles/kv637.json");
              link (file, "chain.json");
          },
          [&]
          {
              EXPECT_TRUE (isLinkTo (file, "chain.json"));
              EXPECT_TRUE (isLinkTo (folder.getChildFile ("chain.json"), "../../dotfiles/kv637.json"));
              EXPECT_EQ (kept.loadFileAsString(), written);
              EXPECT_EQ (modeOf (kept), 0600);
              EXPECT_EQ (filesIn (folder), 2);
              EXPECT_EQ (filesIn (dotfiles), 1);
          } },
        { "a dangling link into an existing folder creates its target",
          [&]
          {
              folder.createDirectory();
              dotfiles.createDirectory();
              // The target's folder exists but the target doesn't, so the save has to create it
              // there.
              link (file, kept.getFullPathName());
          },
          [&]
          {
              EXPECT_TRUE (isLinkTo (file, kept.getFullPathName()));
              EXPECT_EQ (kept.loadFileAsString(), written);
              // There was no earlier file to take a mode from, so the default applies.
              EXPECT_EQ (modeOf (kept), newFileMode);
              EXPECT_EQ (filesIn (dotfiles), 1);
          } },
        { "a dangling link into a missing folder writes nothing",
          [&]
          {
              folder.createDirectory();
              // The loop has removed the dotfiles folder and this row doesn't recreate it, so the
              // link points into nothing.
              link (file, kept.getFullPathName());
          },
          [&]
          {
              EXPECT_TRUE (isLinkTo (file, kept.getFullPathName()));
              EXPECT_FALSE (dotfiles.exists());
              EXPECT_EQ (filesIn (folder), 1);
          } },
        { "a link loop writes nothing",
          [&]
          {
              folder.createDirectory();
              // The two links point at each other, so following them has no end and the save must
              // give up with both intact.
              link (folder.getChildFile ("loop.json"), "settings.json");
              link (file, "loop.json");
          },
          [&]
          {
              EXPECT_TRUE (isLinkTo (file, "loop.json"));
              EXPECT_TRUE (isLinkTo (folder.getChildFile ("loop.json"), "settings.json"));
              EXPECT_EQ (filesIn (folder), 2);
          } },
        { "a link to a folder writes nothing",
          [&]
          {
              folder.createDirectory();
              dotfiles.createDirectory();
              link (file, dotfiles.getFullPathName());
          },
          [&]
          {
              EXPECT_TRUE (isLinkTo (file, dotfiles.getFullPathName()));
              EXPECT_EQ (filesIn (dotfiles), 0);
              EXPECT_EQ (filesIn (folder), 1);
          } },
        { "a link into a folder that takes no files writes nothing",
          [&]
          {
              folder.createDirectory();
              // /proc is a kernel file system that accepts no new ordinary files, even from the
              // superuser, so this row holds for every user.
              link (file, "/proc/kv637-settings.json");
          },
          [&]
          {
              EXPECT_TRUE (isLinkTo (file, "/proc/kv637-settings.json"));
              EXPECT_FALSE (juce::File ("/proc/kv637-settings.json").exists());
              EXPECT_EQ (filesIn (folder), 1);
          } },
        { "a folder the user may not write keeps its file (not for the superuser)",
          [&]
          {
              home.writeSettings (defaultsFile);
              // With 0500 the owner can list and enter the folder but can't create, rename or
              // remove entries in it.
              ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0500), 0);
          },
          [&]
          {
              ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
              // Write permission is given back first, whatever the outcome, so that cleaning up
              // can delete the folder.
              if (modesBindUs)
              {
                  EXPECT_EQ (file.loadFileAsString(), defaultsFile);
                  EXPECT_EQ (filesIn (folder), 1);
              }
          } },
    };

    // Stays open for all rows, so saves use the settings in memory, not the text a row prepares.
    // From the second row on the mode is already circular, and the rows rely on a repeated choice
    // still saving.
    openEditor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both folders go before each row, so links, modes and files from one row can't affect the
        // next.
        home.home().getChildFile (".config").deleteRecursively();
        dotfiles.deleteRecursively();

        c.prepare();
        editor->menu.handleMenuResult (VLM::Menu::knobModeCircular);
        // Holds for the rows that can't save too: a failed write doesn't undo the choice.
        EXPECT_EQ (editor->menu.knobMode, VLM::Menu::knobModeCircular);
        c.check();
    }
}

TEST_F (EditorSettings, ModeAndSensitivityReachEveryKnobButModeSparesLinearVerticalOnes)
{
    openEditor();
    // Changed after opening, so the mode choice has to look at the knob's style at that moment.
    editor->knobs[4]->setSliderStyle (juce::Slider::LinearVertical);

    editor->menu.handleMenuResult (VLM::Menu::knobModeCircular);
    editor->menu.handleMenuResult (VLM::Menu::knobSensitivityLow);

    for (int i = 0; i < editor->knobs.size(); ++i)
    {
        // Knob 4 keeps its style but still gets the new drag distance of 370 checked below.
        EXPECT_EQ (editor->knobs[i]->getSliderStyle(), i == 4 ? juce::Slider::LinearVertical : juce::Slider::Rotary) << i;
        EXPECT_EQ (editor->knobs[i]->getMouseDragSensitivity(), 370) << i;
    }
}

TEST_F (EditorSettings, NoChoiceAndUnknownIdsChangeNothing)
{
    openEditor();
    // 0 is what JUCE reports when a menu is closed without a choice, and 17 is one past the last
    // item id.
    for (int id : { 0, -1, 17, 99 })
        editor->menu.handleMenuResult (id);

    // The folder is created by saving, so its absence shows that none of these ids caused a save.
    EXPECT_FALSE (home.settingsFolder().exists());
    expectKnobs (juce::Slider::RotaryHorizontalVerticalDrag, 215);
    EXPECT_EQ (kvtest::findOpenMenuWindow(), nullptr);
}

TEST_F (EditorSettings, ASavedSizeOpensTheNextEditorAtThatSize)
{
    home.writeSettings (defaultsFile);
    openEditor();
    // Applies scale 2.0 and saves it, so the next editor has a size in the file that differs from
    // the default.
    editor->menu.handleMenuResult (VLM::Menu::guiSizeXXL);
    editor.reset();

    // Another instance changed the scale meanwhile; the file decides.
    juce::Desktop::getInstance().setGlobalScaleFactor (0.9f);
    openEditor();
    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f);
}

TEST_F (EditorSettings, MenuListsEveryItemUnderItsId)
{
    openEditor();
    const auto menu = editor->menu.createPopupMenu();

    std::vector<std::pair<int, juce::String>> items;
    // Submenu headings and separators carry id 0, so dropping that id leaves just the items that
    // can be chosen.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().itemID != 0)
            items.emplace_back (it.getItem().itemID, it.getItem().text);

    // Compared as a sequence, so order counts as well as ids and texts. Ids 1 to 11 are settings,
    // in groups starting at 1, 3 and 6; ids 12 to 16 are actions.
    const std::vector<std::pair<int, juce::String>> expected {
        { 1, "Linear" },          { 2, "Circular" },    { 3, "Normal" },
        { 4, "Medium" },          { 5, "Low" },         { 6, "XS (80%)" },
        { 7, "S (90%)" },         { 8, "M (100%)" },    { 9, "L (110%)" },
        { 10, "XL (150%)" },      { 11, "XXL (200%)" }, { 12, "Check for Updates..." },
        { 13, "Open Manual..." }, { 14, "About..." },   { 15, "Plugin/DAW Info..." },
        { 16, "Save Preset..." },
    };
    EXPECT_EQ (items, expected);
}

//==============================================================================
TEST (PluginInfoText, HoldsEveryLineInOrder)
{
    // Filled in by hand, so the text can be checked whole, independent of the machine and the
    // host.
    VLM::Menu::PluginInfo info;
    info.wrapperType = juce::AudioProcessor::wrapperType_VST;
    info.operatingSystem = "Linux";
    info.cpuModel = "Model 9";
    info.cpuVendor = "Vendor";
    info.hostDescription = "Unknown";
    info.numInputs = 2;
    info.numOutputs = 2;
    info.blockSize = 512;
    info.sampleRate = 44100.0;

    EXPECT_EQ (VLM::Menu::createPluginInfoText (info),
               "Plugin: KV-637\nVersion: 3.0.0 BUILD 332\nFormat: VST\n\nOS: Linux (Model 9 Vendor)\n\n"
               "Host: Unknown\n\nChannel Config: 2-2\nBlocksize: 512 Samples\nSamplerate: 44100 Hz");

    // A rate with a fraction is cut, never rounded; no brand text leaves the blank.
    info.sampleRate = 48000.99;
    info.cpuModel = {};
    const auto text = VLM::Menu::createPluginInfoText (info);
    EXPECT_TRUE (text.endsWith ("\nSamplerate: 48000 Hz"));
    EXPECT_TRUE (text.contains ("\n\nOS: Linux ( Vendor)\n\n"));
}

TEST (PluginInfoText, ShowsThePreparedConfigurationAndZerosBefore)
{
    // There is no fixture here, so the test makes this call itself before it constructs the
    // processor.
    kvtest::useJuce();
    VLM::KV637Processor processor;

    auto info = VLM::Menu::collectPluginInfo (processor);
    auto lines = juce::StringArray::fromLines (VLM::Menu::createPluginInfoText (info));
    // Blank lines count too: they fall at 3, 5 and 7, which puts the channel, block size and
    // sample rate lines at 8, 9 and 10.
    ASSERT_EQ (lines.size(), 11);
    EXPECT_EQ (lines[8], "Channel Config: 0-0");
    EXPECT_EQ (lines[9], "Blocksize: 0 Samples");
    EXPECT_EQ (lines[10], "Samplerate: 0 Hz");
    EXPECT_EQ (lines[7], "");
    // Host and system differ between machines, so they are compared with what JUCE reports here.
    EXPECT_EQ (info.hostDescription, juce::PluginHostType().getHostDescription());
    EXPECT_EQ (info.operatingSystem, juce::SystemStats::getOperatingSystemName());

    processor.setPlayConfigDetails (2, 2, 44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    // The information is collected again, because the earlier struct holds the values from before
    // the processor was configured.
    lines = juce::StringArray::fromLines (VLM::Menu::createPluginInfoText (VLM::Menu::collectPluginInfo (processor)));
    EXPECT_EQ (lines[8], "Channel Config: 2-2");
    EXPECT_EQ (lines[9], "Blocksize: 512 Samples");
    EXPECT_EQ (lines[10], "Samplerate: 44100 Hz");
}

// Lifetimes: run under the memory checker as well.
class MemoryCheckInfoBox : public EditorFixture
{
};

TEST_F (MemoryCheckInfoBox, OpensWithoutBlockingAndClosesWithTheEditor)
{
    if (! kvtest::haveDisplay())
        GTEST_SKIP() << "needs an X server";

    openEditor();
    showOnDesktop();
    editor->menu.handleMenuResult (VLM::Menu::pluginInfoItem);

    // Searches the top-level desktop windows and returns the first alert window, or null when
    // there is none.
    auto findBox = []() -> juce::AlertWindow*
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                return box;
        return nullptr;
    };

    // The box may not be there straight after the menu call, so messages are pumped until it
    // appears. ASSERT ends the test if it doesn't, as the pointer is used next.
    ASSERT_TRUE (kvtest::pumpUntil ([&] { return findBox() != nullptr; }));
    auto* box = findBox();
    EXPECT_EQ (box->getName(), "KV-637");
    EXPECT_EQ (box->getNumButtons(), 1);

    const auto expected = VLM::Menu::createPluginInfoText (VLM::Menu::collectPluginInfo (processor));
    bool textShown = false;
    // The full text sits in a child label as the title, a full stop with a blank, and then the
    // information text.
    for (auto* child : box->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            textShown = textShown || label->getText() == "KV-637. " + expected;
    EXPECT_TRUE (textShown);

    // Not modal, so that the editor and the box can go at once, with no message delivered.
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_TRUE (editor->isShowing());

    editor.reset();
    // The old box pointer can't be used any more, so the desktop is searched again: first with no
    // messages delivered, then after pumping, in case one still queued brings a box back.
    EXPECT_EQ (findBox(), nullptr);
    pumpMessages (20);
    EXPECT_EQ (findBox(), nullptr);
}

TEST (ManualAndLinks, TheInstalledManualWinsOverTheDownload)
{
    kvtest::useJuce();
    // Supplies an unused path and creates nothing there. Its own cleanup can't remove a folder
    // with contents, hence the recursive delete further down.
    juce::TemporaryFile applications;
    const auto folder = applications.getFile();
    const auto manual = folder.getChildFile ("Velmoor Audio/Manuals/KV-637.pdf");

    // An empty File is the answer when no manual is installed.
    EXPECT_EQ (VLM::Menu::findInstalledManual (folder), juce::File());

    // Also creates the missing folders above the manual.
    ASSERT_TRUE (manual.create());
    EXPECT_EQ (VLM::Menu::findInstalledManual (folder), manual);

    // A folder under the manual's name counts as present too.
    ASSERT_TRUE (manual.deleteFile());
    ASSERT_TRUE (manual.createDirectory());
    EXPECT_EQ (VLM::Menu::findInstalledManual (folder), manual);
    folder.deleteRecursively();

    EXPECT_EQ (VLM::Links::manualDownloadAddress(),
               juce::String (VLM::Links::siteAddress) + "/files/content/products/sorvane_nx-48/VelmoorAudio_KV-637_Manual.pdf");
    // Checks the form of the address without contacting a server.
    EXPECT_TRUE (juce::URL (VLM::Links::accountPageAddress()).isWellFormed());
    EXPECT_TRUE (VLM::Links::accountPageAddress().startsWith (VLM::Links::siteAddress));
}

} // namespace
