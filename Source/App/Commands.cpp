/*
 * Holds the program-wide command manager pointer, null until the application's initialise sets it.
 */
#include "Commands.h"

juce::ApplicationCommandManager* commandManager = nullptr;
