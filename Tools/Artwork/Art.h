#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// Drawing pieces shared by every picture of the panel. All pictures are drawn at twice the size at
// which the program shows them.
namespace Art
{
namespace Colours
{
    const juce::Colour panelTop { 0xff3d3e43 };
    const juce::Colour panelMid { 0xff28292d };
    const juce::Colour panelBottom { 0xff1e1f22 };
    const juce::Colour caption { 0xffc9cbd0 };
    const juce::Colour dimCaption { 0xff8b8e95 };
    const juce::Colour well { 0xff131416 };
    const juce::Colour keyTop { 0xff4b4d53 };
    const juce::Colour keyBottom { 0xff2c2d31 };

    const juce::Colour cueA { 0xffe5383b };
    const juce::Colour cueB { 0xff3a7bf0 };
    const juce::Colour mainPan { 0xffb481d0 };

    const juce::Colour mute { 0xffff3b30 };
    const juce::Colour solo { 0xffffd21f };
    const juce::Colour talkback { 0xff3ddc5a };
    const juce::Colour dim { 0xffffa31a };
    const juce::Colour cut { 0xffff3b30 };
    const juce::Colour altSpeakers { 0xff3d8bff };
    const juce::Colour white { 0xfff2f3f5 };
    const juce::Colour radio { 0xff8fe3ff };

    const juce::Colour analogue { 0xff1fb5a0 };
    const juce::Colour optical { 0xff9a6ae0 };
    const juce::Colour daw { 0xfff08a24 };

    const juce::Colour meterGreen { 0xff39d353 };
    const juce::Colour meterAmber { 0xffffb020 };
    const juce::Colour meterRed { 0xffff3030 };
} // namespace Colours

/** The bold extended face that the captions use; set once before anything is drawn. */
void setCaptionTypeface (juce::Typeface::Ptr);
juce::Font captionFont (float height);

/** Dark charcoal with a soft light from above, fine brushing and a bevelled edge. */
void panel (juce::Graphics&, juce::Rectangle<float> area, bool withScrews = true);

/** Text centred on a point; lines split at '\n' are stacked. */
void caption (juce::Graphics&, const juce::String& text, float centreX, float centreY, float height, juce::Colour = Colours::caption);
void captionLeft (juce::Graphics&, const juce::String& text, juce::Rectangle<float> area, float height, juce::Colour = Colours::caption);

/** A recessed well (read-outs, text fields, lists). */
void well (juce::Graphics&, juce::Rectangle<float> area, float cornerSize);

/** A soft blurred shadow of a rounded rectangle. */
void softShadow (juce::Graphics&, juce::Rectangle<float> area, float cornerSize, float spread, float alpha);

/** The slot a linear fader runs in, with tick marks at the given proportions of its travel. */
void faderSlot (juce::Graphics&, float centreX, float top, float bottom, const juce::Array<float>& ticks, float tickWidth, int majorTick = -1);

/** A glowing halo of a colour around a point (lamps, lit keys). */
void glow (juce::Graphics&, juce::Point<float> centre, float radius, juce::Colour, float alpha);

enum class KeyState
{
    normal,
    over,
    down
};

struct Key
{
    juce::String label;
    juce::Colour lit;
    std::function<void (juce::Graphics&, juce::Rectangle<float> face, juce::Colour ink)> icon; // drawn instead of the label
    float labelScale = 1.0f;
};

/** A rubber key: grey when off, lit in its colour when on. */
void rubberKey (juce::Graphics&, juce::Rectangle<float> area, const Key&, bool on, KeyState, juce::Colour overAccent = {});

/** A knob face turned to an angle (radians, 0 pointing up). */
void knobFace (juce::Graphics&, juce::Point<float> centre, float radius, float angle, juce::Colour pointer, bool knurled);

/** Tick marks around a knob over its 270-degree travel. */
void knobScale (juce::Graphics&, juce::Point<float> centre, float innerRadius, float outerRadius, int ticks, float thickness);

constexpr float knobStartAngle = -juce::MathConstants<float>::pi * 0.75f;
constexpr float knobEndAngle = juce::MathConstants<float>::pi * 0.75f;

/** A round lamp lens. */
void lamp (juce::Graphics&, juce::Rectangle<float> area, juce::Colour, bool lit);
} // namespace Art
