/*
 * Tests the save and manage preset dialogs, each run modally over a real desktop window against a
 * connected virtual Ko40 from InterfaceTest, with the presets in a per-test temporary folder; a
 * second fixture, PresetCommandTest, drives the program's WindowManager and its open and save
 * commands over a virtual bus. stillOpenAfter schedules the user's actions on a timer so they run
 * inside the dialog's modal loop, then records whether the dialog was still modal and ends it as
 * Cancel would. Clicks go through ScreenMouse and key presses through the dialog window's peer, so
 * events follow their usual path. savePresets gives each preset a distinct main level on input 0,
 * so reading channel 0's volume afterwards shows which preset, if any, was loaded. The final test
 * writes PNG snapshots of both dialogs and checks row colours and the widths of the reason texts.
 */
#include "InterfaceFixture.h"
#include "PanelFixture.h"
#include "ScreenMouse.h"
#include "TestHelpers.h"

#include "App/Commands.h"
#include "App/ConsoleWindow.h"
#include "App/MessageBoxes.h"
#include "App/WindowManager.h"
#include "GUI/Dialogs/PresetDialogs.h"
#include "GUI/KoLookAndFeel.h"
#include "Persistence/SaveRestore.h"

#include <gtest/gtest.h>

#include <map>

namespace juce
{
// Readable failure messages: names, not bytes.
inline void PrintTo (const StringArray& names, std::ostream* os) { *os << "{ " << names.joinIntoString (", ") << " }"; }
} // namespace juce

namespace
{
juce::KeyPress key (int code) { return juce::KeyPress (code); }

/** The preset dialogs run modally over a real window on a connected virtual Ko40, their presets
    in a folder of their own; the test acts inside the dialog's loop, with the mouse and the
    keyboard going through the dialog window's own event path. */
class PresetDialogTest : public InterfaceTest
{
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        // The fixture's own look and feel becomes the default; TearDown clears it again before the
        // member is destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        parent.setSize (800, 700);
        // On the desktop the parent has a peer, which both the modal dialogs and ScreenMouse's
        // clicks need; the pump lets the window appear before any test acts.
        parent.addToDesktop (0);
        parent.setVisible (true);
        TestHelpers::pumpFor (50);
    }

    void TearDown() override
    {
        // Ends whatever a failed test left modal, before the parent window is removed from the
        // desktop.
        endModalState();
        TestHelpers::pumpFor (10);
        parent.removeFromDesktop();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        InterfaceTest::TearDown();
    }

    // A fresh SaveRestore on the test's folder at each call, so each call reads the folder as it
    // is at that moment.
    SaveRestore files() { return SaveRestore (interface.get(), nullptr, folder.getFile()); }
    juce::File presetFolder() const { return folder.getFile().getChildFile ("presets"); }

    /** Saves presets whose main level on input 0 tells them apart: -1 dB for the first, ... */
    void savePresets (const juce::StringArray& names)
    {
        for (int i = 0; i < names.size(); ++i)
        {
            // The first name gets -1 dB, the second -2 dB and so on; for { "Drums", "Keys" },
            // Drums holds -1 and Keys -2, which the load tests rely on.
            channel (0).setVolumeDB (-1.0 - i);
            ASSERT_TRUE (files().savePreset (names[i]));
        }
        // Reset to 0 dB so that a later load shows as a change in level.
        channel (0).setVolumeDB (0.0);
    }

    /** Every preset in the folder: its name for each file (relative path). */
    std::map<juce::String, juce::String> presetFiles()
    {
        std::map<juce::String, juce::String> result;
        for (const auto& entry : files().listPresetEntries())
            result[entry.file.getRelativePathFrom (presetFolder())] = entry.name;
        return result;
    }

    juce::StringArray listedNames()
    {
        juce::Array<juce::String> names;
        files().listPresets (names);
        return juce::StringArray (names);
    }

    /** Runs the dialog; `user` acts inside its loop. Returns whether the dialog was still open
        when the user was done (it is then closed as with Cancel). */
    template <typename Dialog>
    bool stillOpenAfter (Dialog& dialog, std::function<void()> user)
    {
        bool open = false;
        // The timer fires inside the loop that showModalDialog runs, and the reference captures
        // stay valid because showModalDialog does not return until the dialog has ended.
        juce::Timer::callAfterDelay (1, [&]
                                     {
                                         // Held in a SafePointer, so it turns null if the window
                                         // is deleted while the user acts.
                                         dialogWindow = dialog.getContent()->template findParentComponentOfClass<juce::DialogWindow>();
                                         TestHelpers::pumpFor (30); // let the window system place the window
                                         user();
                                         // Passing false counts the dialog as open even when
                                         // another modal component, such as a file chooser, sits
                                         // over it.
                                         open = dialogWindow != nullptr && dialogWindow->isCurrentlyModal (false);
                                         // Closed as Cancel would, with anything left open over it.
                                         if (open)
                                             endModalState(); });
        dialog.showModalDialog (&parent);
        return open;
    }

    /** A press and release (or several, counted as one multiple click) with keys held. */
    void click (juce::Component& target, int keys = 0, int clicks = 1)
    {
        // The target's window must have a peer, that is, be on screen, for a real mouse event to
        // reach it.
        ASSERT_NE (target.getTopLevelComponent()->getPeer(), nullptr);
        mouse.click (target, juce::ModifierKeys::leftButtonModifier, keys, clicks);
    }

    // Goes through the peer like a real key press, so it reaches whichever component holds the
    // keyboard focus.
    void press (const juce::KeyPress& k) { dialogWindow->getPeer()->handleKeyPress (k); }

    void type (const juce::String& text)
    {
        // Each character becomes a key press whose key code and text character are that character.
        for (auto c : text)
            press (juce::KeyPress ((int) c, {}, c));
    }

    /** Clicks a row of the list; the row must be on screen. */
    void clickRow (PresetsListBox& list, int row, int keys = 0, int clicks = 1)
    {
        // getLabelForRow gives null for a row not shown on screen, which fails here with the row
        // number.
        auto* label = list.getLabelForRow (row);
        ASSERT_NE (label, nullptr) << row;
        click (*label, keys, clicks);
    }

    juce::StringArray selectedNames (PresetsListBox& list)
    {
        juce::StringArray names;
        for (int row = 0; row < list.getNumRows(); ++row)
            if (list.isRowSelected (row))
                names.add (list.getPresets()[(size_t) row].name);
        return names;
    }

    juce::StringArray shownNames (PresetsListBox& list)
    {
        juce::StringArray names;
        for (int row = 0; row < list.getNumRows(); ++row)
            if (auto* label = list.getLabelForRow (row))
                names.add (label->getText());
        return names;
    }

    /** Picks a file in the framework's file chooser that Browse opened, as a user would, and
        waits until the dialog has acted on it (closed, or said why not). */
    void chooseFile (const juce::File& file, std::function<juce::String()> problemText)
    {
        juce::FileChooserDialogBox* box = nullptr;
        // Browse opens the chooser asynchronously, so the pump runs until the chooser box is the
        // currently modal component.
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return (box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent())) != nullptr; }));
        TestHelpers::pumpFor (30);

        juce::FileBrowserComponent* browser = nullptr;
        juce::Button* confirm = nullptr;
        // Walks the whole component tree of the box; the confirm button reads "Open" or "Save"
        // according to the mode in which the chooser was opened.
        std::function<void (juce::Component&)> find = [&] (juce::Component& c)
        {
            for (auto* child : c.getChildren())
            {
                if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (child))
                    browser = b;
                if (auto* t = dynamic_cast<juce::TextButton*> (child); t != nullptr && (t->getButtonText() == "Open" || t->getButtonText() == "Save"))
                    confirm = t;
                find (*child);
            }
        };
        find (*box);
        ASSERT_NE (browser, nullptr);
        ASSERT_NE (confirm, nullptr);

        // The folder is chosen as with the folder menu; the name is typed into the name field.
        browser->setRoot (file.getParentDirectory());
        juce::TextEditor* nameField = nullptr;
        // The file-name field is a TextEditor that is a direct child of the browser.
        for (auto* child : browser->getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                nameField = editor;
        ASSERT_NE (nameField, nullptr);
        click (*nameField);
        // Selecting everything first makes the typed name replace any text already in the field.
        nameField->selectAll();
        for (auto c : file.getFileName())
            box->getPeer()->handleKeyPress (juce::KeyPress ((int) c, {}, c));
        // The browser hears of the typed name through the editor's own message.
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return confirm->isEnabled() && browser->getSelectedFile (0) == file; }));
        click (*confirm);
        // Done once the dialog is no longer modal at all (it acted and closed), or is the foremost
        // modal component again showing a reason (the chooser closed and the dialog refused).
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return ! dialogWindow->isCurrentlyModal (false) || (dialogWindow->isCurrentlyModal() && problemText().isNotEmpty()); }));
    }

    KoLookAndFeel lookAndFeel;
    TestHelpers::TemporaryFolder folder;
    juce::Component parent;
    juce::Component::SafePointer<juce::DialogWindow> dialogWindow;
    ScreenMouse mouse;
};
} // namespace

//==============================================================================
TEST_F (PresetDialogTest, ReturnSavesAndEveryRefusalKeepsTheDialogOpenWithItsReason)
{
    enum Gesture
    {
        // Four ways of asking to save: type then Return, type then click Save, click Save without
        // touching the field, and click into the field then press Return with nothing typed.
        typeAndReturn,
        typeAndClickSave,
        clickSaveUntouched,
        focusThenReturn
    };

    struct Case
    {
        const char* what;
        juce::String typed;
        Gesture gesture;
        // When set, a plain file stands where the presets folder should be, so no preset can be
        // written.
        bool blockFolder; // a file where the preset folder should be
        juce::String savedFile; // empty: nothing new is written
        const char* problem;
    };

    // One character more than maximumPresetNameLength, so the name is refused just past the limit.
    const juce::String tooLong = juce::String::repeatedString ("n", SaveRestore::maximumPresetNameLength + 1);

    const Case cases[] = {
        { "Return saves", "Vocal Booth", typeAndReturn, false, "vocalbooth.xml", "" },
        { "the save button saves", "Late Show", typeAndClickSave, false, "lateshow.xml", "" },
        { "an untouched field is an empty name, not its hint", {}, clickSaveUntouched, false, {}, "Type a name" },
        { "a focused, empty field", {}, focusThenReturn, false, {}, "Type a name" },
        { "spaces alone are no name", "   ", typeAndReturn, false, {}, "Type a name" },
        { "an existing name", "Drums", typeAndReturn, false, {}, "already exists" },
        { "a name SaveRestore refuses as too long", tooLong, typeAndReturn, false, {}, "at most 64" },
        { "a preset folder that cannot be written", "Vocal Booth", typeAndReturn, true, {}, "could not be saved" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The whole folder is emptied for each case, so each starts with at most the "Drums"
        // preset.
        folder.getFile().deleteRecursively();
        folder.getFile().createDirectory();
        if (c.blockFolder)
            presetFolder().replaceWithText ("not a folder");
        else
            savePresets ({ "Drums" });

        // With the folder blocked there is nothing to list, so an empty map is expected before and
        // after.
        const auto before = c.blockFolder ? std::map<juce::String, juce::String>() : presetFiles();
        // The contents of drums.xml are kept so that any overwrite of the existing preset shows up
        // later.
        const auto drumsBefore = presetFolder().getChildFile ("drums.xml").loadFileAsString();
        // -12 dB differs from every level savePresets uses, so the preset this dialog saves can be
        // recognised.
        channel (0).setVolumeDB (-12.0);

        SavePresetDialog dialog (interface.get(), nullptr, folder.getFile());
        const bool open = stillOpenAfter (dialog, [&]
                                          {
                                              auto& content = *dialog.getContent();
                                              if (c.gesture != clickSaveUntouched)
                                                  click (content.getNameEditor());
                                              type (c.typed);
                                              if (c.gesture == typeAndClickSave || c.gesture == clickSaveUntouched)
                                                  click (content.getSaveButton());
                                              else
                                                  press (key (juce::KeyPress::returnKey));
                                              // For the cases that save, `problem` is empty, and
                                              // contains("") is always true.
                                              EXPECT_TRUE (content.getProblemText().contains (c.problem)) << content.getProblemText(); });

        // The dialog stays open exactly when nothing was saved.
        EXPECT_EQ (open, c.savedFile.isEmpty());
        auto expected = before;
        if (c.savedFile.isNotEmpty())
            expected[c.savedFile] = c.typed;
        EXPECT_EQ (presetFiles(), expected);
        EXPECT_EQ (presetFolder().getChildFile ("drums.xml").loadFileAsString(), drumsBefore) << "an existing preset is never overwritten";
        EXPECT_FALSE (presetFolder().getChildFile ("name.xml").exists());

        if (c.savedFile.isNotEmpty())
        {
            // Channel 0 is reset to 0 dB and the preset restored by name; getting -12 dB back
            // shows the file holds the levels from when it was saved.
            channel (0).setVolumeDB (0.0);
            files().restorePreset (c.typed);
            EXPECT_EQ (channel (0).getVolumeDB(), -12.0) << "the preset holds the set-up it was saved with";
        }
    }
}

TEST_F (PresetDialogTest, ATypedNameSurvivesFocusGoingElsewhereAndComingBack)
{
    SavePresetDialog dialog (interface.get(), nullptr, folder.getFile());
    const bool open = stillOpenAfter (dialog, [&]
                                      {
                                          auto& editor = dialog.getContent()->getNameEditor();
                                          click (editor);
                                          type ("Live Set");

                                          // Another window takes the focus, as the window system tells it; the user comes
                                          // back and clicks into the field.
                                          dialogWindow->getPeer()->handleFocusLoss();
                                          EXPECT_FALSE (editor.hasKeyboardFocus (false));
                                          dialogWindow->getPeer()->handleFocusGain();
                                          click (editor);
                                          click (editor);
                                          EXPECT_EQ (editor.getText(), "Live Set");

                                          // The caret is moved to the end so " 2" is appended,
                                          // making the saved name "Live Set 2".
                                          editor.moveCaretToEnd();
                                          type (" 2");
                                          press (key (juce::KeyPress::returnKey)); });

    EXPECT_FALSE (open);
    EXPECT_EQ (listedNames(), juce::StringArray ("Live Set 2"));
}

TEST_F (PresetDialogTest, SaveToAChosenFileNamesThePresetAfterTheFile)
{
    // A file outside the presets folder; the preset is expected to take its name from the file
    // name without the extension.
    const auto target = folder.getFile().getChildFile ("elsewhere/Friday Show.xml");
    target.getParentDirectory().createDirectory();
    channel (0).setVolumeDB (-7.0);

    SavePresetDialog dialog (interface.get(), nullptr, folder.getFile());
    const bool open = stillOpenAfter (dialog, [&]
                                      {
                                          click (dialog.getContent()->getBrowseButton());
                                          chooseFile (target, [&]
                                                      { return dialog.getContent()->getProblemText(); }); });

    EXPECT_FALSE (open);
    auto document = SaveRestore::readDocument (target);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getStringAttribute ("name"), "Friday Show");
    // The saved document holds no "gui" element.
    EXPECT_EQ (document->getChildByName ("gui"), nullptr);
}

TEST_F (PresetDialogTest, SaveToAFileInThePresetFolderKeepsOneFileForEachName)
{
    savePresets ({ "Drums" }); // drums.xml
    SavePresetDialog dialog (interface.get(), nullptr, folder.getFile());
    const bool open = stillOpenAfter (dialog, [&]
                                      {
                                          click (dialog.getContent()->getBrowseButton());
                                          // "Drums.xml" differs from the existing drums.xml only
                                          // in letter case, yet the dialog must refuse it as an
                                          // existing name and stay open, leaving a single Drums
                                          // preset.
                                          chooseFile (presetFolder().getChildFile ("Drums.xml"), [&]
                                                      { return dialog.getContent()->getProblemText(); });
                                          EXPECT_TRUE (dialog.getContent()->getProblemText().contains ("already exists")); });

    EXPECT_TRUE (open);
    EXPECT_EQ (listedNames(), juce::StringArray ("Drums"));
}

//==============================================================================
TEST_F (PresetDialogTest, DeleteRemovesExactlyTheSelectedPresetsAndNothingMore)
{
    struct Case
    {
        const char* what;
        // Each pair is a row to click and the modifier keys held during that click.
        std::vector<std::pair<int, int>> clicks; // row, keys
        juce::StringArray remaining;
    };

    const auto command = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;
    // The rows are Alpha to Foxtrot, 0 to 5. Clicking row 1 and then shift-clicking row 3 selects
    // Bravo, Charlie and Delta, which leaves Alpha, Echo and Foxtrot.
    const Case cases[] = {
        { "two rows by command-click", { { 1, 0 }, { 2, command } }, { "Alpha", "Delta", "Echo", "Foxtrot" } },
        { "three rows by shift-click", { { 1, 0 }, { 3, shift } }, { "Alpha", "Echo", "Foxtrot" } },
        { "the first and the last", { { 0, 0 }, { 5, command } }, { "Bravo", "Charlie", "Delta", "Echo" } },
        { "none", {}, { "Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // savePresets writes the six presets again into an emptied folder for each case.
        folder.getFile().deleteRecursively();
        savePresets ({ "Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot" });

        ManagePresetsDialogWindow dialog (interface.get(), nullptr, folder.getFile());
        const bool open = stillOpenAfter (dialog, [&]
                                          {
                                              auto& content = *dialog.getContent();
                                              auto& list = content.getPresetList();
                                              for (auto [row, keys] : c.clicks)
                                                  clickRow (list, row, keys);

                                              click (content.getDeleteButton());
                                              // Deleting clears the selection; the rows that moved
                                              // up into the deleted positions are not selected.
                                              EXPECT_EQ (list.getNumSelectedRows(), 0);
                                              EXPECT_EQ (shownNames (list), c.remaining);

                                              // The presets that moved up are not selected: a second Delete deletes nothing.
                                              click (content.getDeleteButton());
                                              EXPECT_EQ (shownNames (list), c.remaining); });

        EXPECT_TRUE (open) << "deleting keeps the dialog open";
        EXPECT_EQ (listedNames(), c.remaining);
    }
}

TEST_F (PresetDialogTest, DeletingARowDeletesItsOwnFileNotItsNamesakes)
{
    savePresets ({ "Drums", "Keys" });
    // A second file holding a preset of the same name, as a copy made by hand would.
    presetFolder().getChildFile ("sub").createDirectory();
    // The copy keeps the "Drums" name inside it, so two files list the same name; the file in
    // "sub" is listed third.
    presetFolder().getChildFile ("drums.xml").copyFileTo (presetFolder().getChildFile ("sub/drums copy.xml"));
    ASSERT_EQ (listedNames(), juce::StringArray ({ "Drums", "Keys", "Drums" }));

    ManagePresetsDialogWindow dialog (interface.get(), nullptr, folder.getFile());
    stillOpenAfter (dialog, [&]
                    {
                        auto& content = *dialog.getContent();
                        // Row 2 is the copy in "sub"; only that file may go, and the original
                        // drums.xml must stay.
                        clickRow (content.getPresetList(), 2);
                        click (content.getDeleteButton()); });

    EXPECT_EQ (presetFiles(), (std::map<juce::String, juce::String> { { "drums.xml", "Drums" }, { "keys.xml", "Keys" } }));
}

//==============================================================================
TEST_F (PresetDialogTest, RenameInPlaceAndEveryRefusalPutsTheOldNameBack)
{
    struct Case
    {
        const char* what;
        juce::String typed; // replaces the selected name
        juce::KeyPress ending;
        std::map<juce::String, juce::String> files;
        const char* problem;
    };

    const auto returnKey = key (juce::KeyPress::returnKey);
    // Renaming "Keys" to "Late Show" replaces keys.xml with "Late Show.xml", keeping the typed
    // name's spaces and letter case in the file name.
    const std::map<juce::String, juce::String> unchanged { { "drums.xml", "Drums" }, { "keys.xml", "Keys" }, { "notes.xml", "Notes" } };
    auto renamed = unchanged;
    renamed.erase ("keys.xml");
    renamed["Late Show.xml"] = "Late Show";

    const Case cases[] = {
        { "a new name", "Late Show", returnKey, renamed, "" },
        { "the name of another preset", "Drums", returnKey, unchanged, "already exists" },
        { "an empty name", "", returnKey, unchanged, "Type a name" },
        { "a name that would leave the folder", "../Keys", returnKey, unchanged, "cannot hold" },
        { "a name whose file holds something else", "readme", returnKey, unchanged, "already holds a file" },
        { "a name SaveRestore refuses as too long", juce::String::repeatedString ("k", 65), returnKey, unchanged, "at most 64" },
        { "escape", "Late Show", key (juce::KeyPress::escapeKey), unchanged, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.getFile().deleteRecursively();
        savePresets ({ "Drums", "Keys", "Notes" });
        // A file in the presets folder that is not a preset: it is not listed, but a rename to
        // "readme" would collide with it.
        presetFolder().getChildFile ("readme.xml").replaceWithText ("<notes/>");

        ManagePresetsDialogWindow dialog (interface.get(), nullptr, folder.getFile());
        const bool open = stillOpenAfter (dialog, [&]
                                          {
                                              auto& content = *dialog.getContent();
                                              auto& list = content.getPresetList();
                                              ASSERT_EQ (shownNames (list), juce::StringArray ({ "Drums", "Keys", "Notes" }));
                                              // The first click selects the row; a click on the
                                              // already selected row opens its name for editing.
                                              clickRow (list, 1); // selects
                                              clickRow (list, 1); // the selected row: its name opens for editing
                                              ASSERT_TRUE (list.getLabelForRow (1)->isBeingEdited());

                                              // The whole name is highlighted when editing starts,
                                              // so one backspace empties it before typing.
                                              press (key (juce::KeyPress::backspaceKey)); // the whole name is highlighted
                                              type (c.typed);
                                              auto* label = list.getLabelForRow (1);
                                              ASSERT_NE (label->getCurrentTextEditor(), nullptr);
                                              EXPECT_EQ (label->getCurrentTextEditor()->getText(), c.typed);
                                              press (c.ending);
                                              // The editor hands on Return and escape as messages of its own.
                                              EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                                                                   { return ! label->isBeingEdited(); }));

                                              EXPECT_EQ (list.getNumSelectedRows(), 0);
                                              EXPECT_TRUE (content.getProblemText().contains (c.problem)) << content.getProblemText();
                                              juce::StringArray expected;
                                              // The expected rows follow the map's order by file
                                              // name, so the list must show its rows in that same
                                              // order.
                                              for (auto& [file, name] : c.files)
                                                  expected.add (name);
                                              EXPECT_EQ (shownNames (list), expected) << "the rows show the folder as it is"; });

        EXPECT_TRUE (open);
        EXPECT_EQ (presetFiles(), c.files);
    }
}

//==============================================================================
TEST_F (PresetDialogTest, OkLoadsExactlyOneSelectedRowAndADoubleClickLoads)
{
    enum Gesture
    {
        okWithNone,
        okWithOne,
        okWithTwo,
        doubleClick,
        cancelWithOne
    };

    struct Case
    {
        const char* what;
        Gesture gesture;
        // Channel 0 is set to 0 dB before each case, so 0 means no preset was loaded.
        double loadedVolume; // 0: nothing loaded
        bool staysOpen;
        const char* problem;
    };

    // Drums holds -1 dB, Keys -2 dB.
    const Case cases[] = {
        { "OK with no row closes without loading", okWithNone, 0.0, false, "" },
        { "OK with one row loads it", okWithOne, -2.0, false, "" },
        { "OK with two rows loads nothing and says so", okWithTwo, 0.0, true, "Choose one preset" },
        { "a double click loads", doubleClick, -2.0, false, "" },
        { "Cancel loads nothing", cancelWithOne, 0.0, false, "" },
    };

    // The presets are saved once; no case changes the files.
    savePresets ({ "Drums", "Keys" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        channel (0).setVolumeDB (0.0);

        ManagePresetsDialogWindow dialog (interface.get(), nullptr, folder.getFile());
        const bool open = stillOpenAfter (dialog, [&]
                                          {
                                              auto& content = *dialog.getContent();
                                              auto& list = content.getPresetList();
                                              switch (c.gesture)
                                              {
                                                  case okWithNone: click (content.getOkButton()); break;
                                                  case okWithOne: clickRow (list, 1); click (content.getOkButton()); break;
                                                  // Command-clicking the second row adds it to the
                                                  // selection, so two rows are selected when OK is
                                                  // clicked.
                                                  case okWithTwo: clickRow (list, 0); clickRow (list, 1, juce::ModifierKeys::commandModifier); click (content.getOkButton()); break;
                                                  case doubleClick: clickRow (list, 1, 0, 2); break;
                                                  case cancelWithOne: clickRow (list, 1); click (content.getCancelButton()); break;
                                              }
                                              EXPECT_TRUE (content.getProblemText().contains (c.problem)) << content.getProblemText(); });

        EXPECT_EQ (open, c.staysOpen);
        EXPECT_EQ (channel (0).getVolumeDB(), c.loadedVolume);
    }
}

TEST_F (PresetDialogTest, OkOnAPresetGoneBehindTheDialogLoadsNothingAndSaysSo)
{
    // Drums holds -1 dB, Keys -2 dB, Pads -3 dB; the chosen row's file goes before OK.
    for (const int chosen : { 1, 2 })
    {
        SCOPED_TRACE (chosen);
        presetFolder().deleteRecursively();
        savePresets ({ "Drums", "Keys", "Pads" });
        channel (0).setVolumeDB (0.0);

        ManagePresetsDialogWindow dialog (interface.get(), nullptr, folder.getFile());
        const bool open = stillOpenAfter (dialog, [&]
                                          {
                                              auto& content = *dialog.getContent();
                                              auto& list = content.getPresetList();
                                              clickRow (list, chosen);
                                              // A copy of the entry, taken before its file is
                                              // deleted, so its name stays readable afterwards.
                                              const auto gone = list.getPresets()[(size_t) chosen];
                                              ASSERT_TRUE (gone.file.deleteFile());
                                              click (content.getOkButton());
                                              EXPECT_TRUE (content.getProblemText().contains (gone.name) && content.getProblemText().contains ("is no longer there")) << content.getProblemText();
                                              juce::StringArray left { "Drums", "Keys", "Pads" };
                                              left.removeString (gone.name);
                                              EXPECT_EQ (shownNames (list), left);
                                              // After the refusal no row may be selected, so the
                                              // next row cannot be loaded by a second OK.
                                              EXPECT_EQ (list.getNumSelectedRows(), 0) << "no row the user did not choose"; });

        EXPECT_TRUE (open);
        EXPECT_EQ (channel (0).getVolumeDB(), 0.0) << "no other preset loaded in its place";
    }
}

TEST_F (PresetDialogTest, OfTwoFilesWithOneNameTheChosenRowsFileIsLoaded)
{
    // Drums.xml at -1 dB, and a second file that calls itself "Drums" too, at -2 dB.
    savePresets ({ "Drums", "Other" });
    const auto other = presetFolder().getChildFile ("other.xml");
    const auto second = presetFolder().getChildFile ("Drums.xml"); // beside drums.xml
    // The copy differs only in its name attribute, so the second file calls itself "Drums" while
    // holding -2 dB.
    ASSERT_TRUE (second.replaceWithText (other.loadFileAsString().replace ("name=\"Other\"", "name=\"Drums\"")));
    ASSERT_TRUE (other.deleteFile());

    for (int row : { 0, 1 })
    {
        SCOPED_TRACE (row);
        channel (0).setVolumeDB (0.0);
        ManagePresetsDialogWindow dialog (interface.get(), nullptr, folder.getFile());
        double expected = 0.0;
        stillOpenAfter (dialog, [&]
                        {
                            auto& list = dialog.getContent()->getPresetList();
                            ASSERT_EQ (shownNames (list), juce::StringArray ({ "Drums", "Drums" }));
                            // The expected level is taken from the file that the row actually
                            // holds, so the test does not depend on which of the two files is
                            // listed first.
                            expected = list.getPresets()[(size_t) row].file == second ? -2.0 : -1.0;
                            clickRow (list, row);
                            click (dialog.getContent()->getOkButton()); });
        EXPECT_EQ (channel (0).getVolumeDB(), expected);
    }
}

TEST_F (PresetDialogTest, EscapeClearsTheSelectionFirstThenCloses)
{
    savePresets ({ "Drums", "Keys" });

    ManagePresetsDialogWindow dialog (interface.get(), nullptr, folder.getFile());
    bool openAfterFirstEscape = false;
    const bool open = stillOpenAfter (dialog, [&]
                                      {
                                          auto& list = dialog.getContent()->getPresetList();
                                          clickRow (list, 0);
                                          clickRow (list, 1, juce::ModifierKeys::shiftModifier);
                                          press (key (juce::KeyPress::escapeKey));
                                          EXPECT_EQ (list.getNumSelectedRows(), 0);
                                          // Without an argument, this asks whether the dialog is
                                          // the foremost modal component, that is, still open and
                                          // not covered.
                                          openAfterFirstEscape = dialogWindow->isCurrentlyModal();
                                          press (key (juce::KeyPress::escapeKey)); });

    EXPECT_TRUE (openAfterFirstEscape);
    EXPECT_FALSE (open);
    EXPECT_EQ (listedNames(), juce::StringArray ({ "Drums", "Keys" }));
}

TEST_F (PresetDialogTest, OpeningAFileLoadsOnlyAKo40ConfigurationAndSaysWhyNot)
{
    const auto files = folder.getFile().getChildFile ("elsewhere");
    files.createDirectory();

    channel (0).setVolumeDB (-9.0);
    // A valid document named "Show" holding -9 dB, from which the other test files are made.
    ASSERT_TRUE (SaveRestore (interface.get(), nullptr, folder.getFile()).saveToFile (files.getChildFile ("show.xml"), "Show"));
    auto foreign = juce::String (files.getChildFile ("show.xml").loadFileAsString()).replace ("product=\"ko40\"", "product=\"ko41\"");
    files.getChildFile ("other product.xml").replaceWithText (foreign);
    files.getChildFile ("notes.txt").replaceWithText ("not a document");
    // A sparse file of one byte over maximumDocumentSize: large on paper, without writing all its
    // bytes.
    TestHelpers::sparseFile (files.getChildFile ("huge.xml"), SaveRestore::maximumDocumentSize + 1);

    struct Case
    {
        const char* file;
        bool loads;
        const char* problem;
    };

    const Case cases[] = {
        { "other product.xml", false, "is not a Ko40 configuration" },
        { "notes.txt", false, "is not a Ko40 configuration" },
        { "huge.xml", false, "is not a Ko40 configuration" },
        { "show.xml", true, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        channel (0).setVolumeDB (0.0);

        ManagePresetsDialogWindow dialog (interface.get(), nullptr, folder.getFile());
        const bool open = stillOpenAfter (dialog, [&]
                                          {
                                              auto& content = *dialog.getContent();
                                              click (content.getBrowseButton());
                                              chooseFile (files.getChildFile (c.file), [&]
                                                          { return content.getProblemText(); });
                                              EXPECT_TRUE (content.getProblemText().contains (c.problem)) << content.getProblemText(); });

        EXPECT_EQ (open, ! c.loads);
        // Only show.xml changes channel 0; every refused file leaves it at the 0 dB set before the
        // dialog.
        EXPECT_EQ (channel (0).getVolumeDB(), c.loads ? -9.0 : 0.0);
    }
}

//==============================================================================
namespace
{
/** The program's main controller over a virtual bus, its files in a folder of the test's own. */
class PresetCommandTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        // XDG_CONFIG_HOME is redirected before the fixture and WindowManager start, so the
        // program's default folder is inside the test's folder.
        previousConfig = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
        ::setenv ("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
        PanelFixture::SetUp();
        ko40 = bus.plug (std::make_shared<VirtualKo40> (VirtualKo40::Options {}));
        ::testing::internal::CaptureStdout();
        manager = std::make_unique<WindowManager> (true);
        ::testing::internal::GetCapturedStdout();
        // The window manager reaches inUse only after the virtual Ko40 plugged in above has been
        // taken into use.
        ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return manager->getState() == WindowManager::State::inUse; }));
    }

    void TearDown() override
    {
        // The variable is restored only after the fixture has torn down, so nothing still running
        // reads the redirected value.
        PanelFixture::TearDown();
        ::setenv ("XDG_CONFIG_HOME", previousConfig.toRawUTF8(), 1);
    }

    /** The content of the dialog running modally, caught from inside its loop. */
    template <typename Content>
    Content* contentOfOpenDialog()
    {
        // Null when no DialogWindow is modal, or when its content is some other type.
        if (auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent()))
            return dynamic_cast<Content*> (window->getContentComponent());
        return nullptr;
    }

    TestHelpers::TemporaryFolder folder;
    juce::String previousConfig;
    std::shared_ptr<VirtualKo40> ko40;
};
} // namespace

TEST_F (PresetCommandTest, OpenAndSaveRunTheirDialogsOverTheMainWindow)
{
    ASSERT_EQ (SaveRestore::getDefaultFolder(), folder.getFile().getChildFile ("Halvorn/Ko40"));
    // Save by its key in the main window, then Open from the command: the preset saved is listed.
    bool saveShown = false;
    // Command-S opens its dialog modally, so this timer runs inside that dialog's loop; saveShown
    // tells whether it found the dialog.
    juce::Timer::callAfterDelay (1, [&]
                                 {
                                     auto* save = contentOfOpenDialog<SavePresetDialogueComponent>();
                                     saveShown = save != nullptr;
                                     if (save == nullptr)
                                         return;
                                     EXPECT_FALSE (save->findParentComponentOfClass<juce::DialogWindow>()->isResizable());
                                     save->getNameEditor().setText ("From The Menu");
                                     // Return, sent to the content itself, saves under the name
                                     // set just before.
                                     save->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); });
    EXPECT_TRUE (commandManager->getKeyMappings()->keyPressed (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0), manager->getConsoleWindow()));
    EXPECT_TRUE (saveShown);

    juce::StringArray listed;
    juce::Timer::callAfterDelay (1, [&]
                                 {
                                     if (auto* load = contentOfOpenDialog<LoadPresetDialogueComponent>())
                                     {
                                         EXPECT_FALSE (load->findParentComponentOfClass<juce::DialogWindow>()->isResizable());
                                         for (auto& preset : load->getPresetList().getPresets())
                                             listed.add (preset.name);
                                     }
                                     // The modal state is ended whether or not the dialog was
                                     // found, so invokeDirectly always returns.
                                     endModalState(); });
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::open, false));
    EXPECT_EQ (listed, juce::StringArray ("From The Menu"));
}

TEST_F (PresetCommandTest, AnUnplugEndsAnOpenDialogBeforeTheWindowGoes)
{
    struct Case
    {
        juce::CommandID command;
        bool withFileChooser; // the dialog's own file chooser open over it
    };

    // Each of open and save, once with the dialog alone and once with its file chooser open over
    // it.
    for (auto c : { Case { CommandIDs::open, false }, Case { CommandIDs::save, false }, Case { CommandIDs::open, true }, Case { CommandIDs::save, true } })
    {
        SCOPED_TRACE (juce::String (c.command) + (c.withFileChooser ? " with its file chooser" : ""));
        bool dialogWasOpen = false, chooserWasOpen = false;
        juce::Timer::callAfterDelay (1, [&]
                                     {
                                         auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
                                         dialogWasOpen = window != nullptr;
                                         if (window != nullptr && c.withFileChooser)
                                         {
                                             // Clicking the dialog's BrowseButton opens the
                                             // chooser over it; the pump waits for the chooser to
                                             // become modal.
                                             for (auto* child : window->getContentComponent()->getChildren())
                                                 if (auto* browse = dynamic_cast<BrowseButton*> (child))
                                                     browse->triggerClick();
                                             chooserWasOpen = TestHelpers::pumpUntil ([]
                                                                                      { return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()) != nullptr; });
                                         }
                                         ::testing::internal::CaptureStdout();
                                         // The unplug happens from inside the modal loop, so the
                                         // command must end the dialog (and any chooser) for
                                         // invokeDirectly to return; standard output is captured
                                         // around it.
                                         bus.unplug (*ko40); });
        EXPECT_TRUE (commandManager->invokeDirectly (c.command, false));
        ::testing::internal::GetCapturedStdout();

        EXPECT_TRUE (dialogWasOpen);
        EXPECT_EQ (chooserWasOpen, c.withFileChooser);
        // After the unplug, the manager must be waiting with nothing modal left, and the working
        // state must have been written.
        EXPECT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return manager->getState() == WindowManager::State::waiting && ! isInModalState(); }));
        EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("state.xml").existsAsFile());

        // A new virtual device is plugged in and taken into use so the next case starts from the
        // same state.
        ko40 = bus.plug (std::make_shared<VirtualKo40> (VirtualKo40::Options {}));
        ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return manager->getState() == WindowManager::State::inUse; }));
    }
}
//==============================================================================
TEST_F (PresetDialogTest, TheDialogsShowTheirPresetsAndReasonsReadably)
{
    // The pictures go under the working directory so they can be inspected after the run.
    const auto pictures = juce::File::getCurrentWorkingDirectory().getChildFile ("PresetPictures");
    pictures.createDirectory();
    const auto keep = [&pictures] (const juce::Image& image, const char* name)
    {
        const auto file = pictures.getChildFile (name);
        // The old picture is deleted first, because FileOutputStream writes after any content
        // already in the file.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    };

    savePresets ({ "Vocal Booth", "Drums Live", "Friday Show", "Late Show", "Keys and Pads" });
    const juce::String longestName = juce::String::repeatedString ("W", SaveRestore::maximumPresetNameLength);

    SavePresetDialog save (interface.get(), nullptr, folder.getFile());
    stillOpenAfter (save, [&]
                    {
                        auto& content = *save.getContent();
                        // The dialogs have fixed sizes: 400 by 300 for save and 400 by 600 for
                        // manage.
                        EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 400, 300)) << "the pictures fit only this size";
                        EXPECT_FALSE (dialogWindow->isResizable());
                        keep (content.createComponentSnapshot (content.getLocalBounds()), "save-untouched.png");
                        click (content.getNameEditor());
                        type ("Drums Live");
                        press (key (juce::KeyPress::returnKey));
                        EXPECT_TRUE (content.getProblemText().contains ("already exists"));
                        keep (content.createComponentSnapshot (content.getLocalBounds()), "save-refused.png"); });

    ManagePresetsDialogWindow manage (interface.get(), nullptr, folder.getFile());
    stillOpenAfter (manage, [&]
                    {
                        auto& content = *manage.getContent();
                        EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 400, 600));
                        EXPECT_FALSE (dialogWindow->isResizable());
                        auto& list = content.getPresetList();
                        clickRow (list, 1);
                        clickRow (list, 2, juce::ModifierKeys::commandModifier);
                        click (content.getOkButton());
                        EXPECT_TRUE (content.getProblemText().contains ("Choose one preset"));
                        const auto image = content.createComponentSnapshot (content.getLocalBounds());
                        keep (image, "manage-two-selected.png");

                        // Selected rows are filled grey under white names; the others show the dark list.
                        for (int row = 0; row < 5; ++row)
                        {
                            // A point 2 pixels down in each row's label, 20 pixels in from the
                            // list's right edge, converted into the content's coordinates to match
                            // the snapshot.
                            const auto at = content.getLocalPoint (list.getLabelForRow (row), juce::Point<int> (list.getWidth() - 20, 2));
                            // Rows 1 and 2, the two selected ones, must be brighter than 0.4, and
                            // every other row darker.
                            EXPECT_EQ (image.getPixelAt (at.x, at.y).getBrightness() > 0.4f, row == 1 || row == 2) << row;
                        }
                        EXPECT_EQ (list.getLabelForRow (0)->findColour (juce::Label::textColourId), juce::Colours::white); });

    // Every reason fits on its line, even with the longest name in it.
    juce::Label line;
    line.setFont (juce::Font ("Zurich BdEx BT", 12.0f, juce::Font::plain));
    // Each reason, one of them quoting the first 20 characters of the longest allowed name, must
    // fit within 320 pixels in the font set above once its width is scaled by 0.8.
    for (const auto& reason : { juce::String ("A preset named \"") + longestName.substring (0, 20) + "\" already exists.",
                                juce::String ("The preset folder already holds a file named \"Keys and Pads.xml\"."),
                                juce::String ("A preset name has at most 64 characters.") })
        EXPECT_LE (line.getFont().getStringWidthFloat (reason) * 0.8f, 320.0f) << reason;
}
