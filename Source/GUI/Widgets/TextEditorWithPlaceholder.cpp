#include "TextEditorWithPlaceholder.h"

TextEditorWithPlaceholder::TextEditorWithPlaceholder (const juce::String& componentName, const juce::String& placeholder)
    : juce::TextEditor (componentName, 0)
{
    setColour (juce::TextEditor::textColourId, juce::Colour (0xff808080));
    setText (placeholder, true);
}

void TextEditorWithPlaceholder::focusGained (FocusChangeType cause)
{
    setText ({}, true);
    juce::TextEditor::focusGained (cause);
}
