#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string_view>

/** The pictures are stored at twice the size they are drawn at. Resampling them on every paint
    was most of what painting the console cost, so each picture is resampled once to the pixels it
    covers (its size times the zoom and the display's scale) and then only copied. Where that is
    more pixels than a picture has (zoom on a high-resolution display), a picture loaded with
    picture() is drawn afresh by the artwork generator's painting code instead.

    What is made is kept while a window of the program paints at the scale it was made for: a
    zoom left behind, a snapshot at another scale, a layer used only to compose a picture, a
    frame of a knob strip and a picture composed over a backdrop are let go within two seconds
    once no paint uses them. Message thread
    only, as all painting is. */
namespace ScaledImages
{
/** The embedded picture of these bytes (as juce::ImageCache gives it), known to atSize() as the
    generator's. */
juce::Image picture (const char* data, int size);

/** The picture resampled to width x height; the same picture and size give the same image while
    it is kept. */
juce::Image atSize (const juce::Image& source, int width, int height);

/** Draws the whole picture into the rectangle. */
void drawWhole (juce::Graphics& g, const juce::Image& source, int x, int y, int width, int height);

/** Layers that always appear together, width x height, as one picture for paints at the scale of
    `g`: `paintLayers` paints them over `base` once per size. An opaque base makes an opaque
    picture, which is copied instead of blended. Every different set of layers has its own kind (a
    string literal, kept as it is) and variant: the key costs nothing to make on every paint. */
juce::Image composed (juce::Graphics& g, std::string_view kind, int variant, int width, int height, juce::Colour base, const std::function<void (juce::Graphics&)>& paintLayers);

/** Draws the picture composed() makes into the rectangle, in one go. */
void drawComposed (juce::Graphics& g, std::string_view kind, int variant, int x, int y, int width, int height, juce::Colour base, const std::function<void (juce::Graphics&)>& paintLayers);

/** A component that paints nothing but one opaque picture (made by composed()) over its whole
    bounds: the pictures its children draw with drawOnBackdrop() are composed over it. */
class Backdrop
{
public:
    virtual ~Backdrop() = default;

    /** The picture, for paints at the scale of `g`. */
    virtual juce::Image getBackdrop (juce::Graphics& g) = 0;
};

/** As drawWhole(), at `opacity`, for a picture that `component` draws over its parent. Where the
    parent is a Backdrop and no sibling below paints under the rectangle, the picture is composed
    once with the backdrop's pixels under it, and each paint copies that opaque picture instead of
    blending the picture's transparent edges; elsewhere it is blended as drawWhole() does. */
void drawOnBackdrop (juce::Graphics& g, const juce::Component& component, const juce::Image& source, int x, int y, int width, int height, float opacity = 1.0f);

/** An image of pixelWidth x pixelHeight for paints at the scale of `g`, made by `make` once and
    kept as above: every different image has its own kind (a string literal) and variant. */
juce::Image made (juce::Graphics& g, std::string_view kind, int variant, int pixelWidth, int pixelHeight, const std::function<juce::Image()>& make);

/** Draws square frame `frame` of a vertical strip of frames into the rectangle. */
void drawFrame (juce::Graphics& g, const juce::Image& strip, int frame, int x, int y, int width, int height);

/** The pixels of every image kept, in bytes. */
size_t getKeptBytes();
} // namespace ScaledImages
