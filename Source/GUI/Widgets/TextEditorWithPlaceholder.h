#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text editor with a grey hint that shows only while the field is empty. The hint is never
    the editor's text, so an untouched field reads as empty and focus never erases what was typed. */
class TextEditorWithPlaceholder : public juce::TextEditor
{
public:
    TextEditorWithPlaceholder (const juce::String& componentName, const juce::String& placeholder);

    static inline const juce::Colour hintColour { 0xff808080 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorWithPlaceholder)
};
