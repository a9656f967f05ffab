#pragma once

#include <juce_core/juce_core.h>

/** Opens a document or a web address with the desktop's own handler (xdg-open), started
    directly with its arguments: no shell ever sees the text. Returns whether it started. */
bool openWithDesktop (const juce::String& documentOrAddress);
