#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text editor that shows a grey hint until it is focused; focusing it clears the hint. */
class TextEditorWithPlaceholder : public juce::TextEditor
{
public:
    TextEditorWithPlaceholder (const juce::String& componentName, const juce::String& placeholder);

    void focusGained (FocusChangeType) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorWithPlaceholder)
};
