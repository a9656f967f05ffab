/*
 * Typed text and the empty-field hint share one grey. A password character of 0 shows text as
 * typed.
 */
#include "TextEditorWithPlaceholder.h"

TextEditorWithPlaceholder::TextEditorWithPlaceholder (const juce::String& componentName, const juce::String& placeholder)
    : juce::TextEditor (componentName, 0)
{
    setColour (juce::TextEditor::textColourId, hintColour);
    setTextToShowWhenEmpty (placeholder, hintColour);
}
