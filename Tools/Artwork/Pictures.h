#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

struct Picture
{
    juce::String owner;
    juce::String name; // the resource's name, ending in _png or _png2
    int width = 0, height = 0;
    std::function<void (juce::Graphics&, int width, int height)> paint;
};

/** Every picture the program embeds, by owning class. */
std::vector<Picture> makePictures();
