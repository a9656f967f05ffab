/*
 * Lists every picture the artwork tool renders, each pairing an owner and a file name with a paint
 * function that draws it into a w-by-h image. makePictures assembles the list from key, knob,
 * fader, meter, lamp, panel and dialog painters, all built as value-capturing lambdas that draw
 * only when later called. It then sets each size from ImageNames::pixelSize of the name and
 * patches the sprite and dialog sizes by hand. Panel painters fill the full-size background first,
 * then scale the context by two, so their content is placed in Layout's half-size coordinates. The
 * caption face must be set before any picture is painted.
 */
#include "Pictures.h"

#include "Art.h"
#include "GUI/ImageNames.h"
#include "GUI/LayoutConstants.h"

using namespace Art;
using juce::Colour;
using juce::Graphics;
using juce::Rectangle;
namespace C = Art::Colours;

namespace
{
using Paint = std::function<void (Graphics&, int, int)>;

// The whole image as a float rectangle from the origin.
Rectangle<float> whole (int w, int h) { return { 0.0f, 0.0f, (float) w, (float) h }; }
// Converts an integer layout box to floats unchanged.
Rectangle<float> box (const Layout::Box& b) { return { (float) b.x, (float) b.y, (float) b.w, (float) b.h }; }

// ----------------------------------------------------------------------------------------------
// Icons drawn on keys.

void polarityIcon (Graphics& g, Rectangle<float> face, Colour ink)
{
    // A ring of radius 16% of the face width, with a slash whose ends lie 1.25 r out on each axis,
    // so the slash pokes past the ring on both sides.
    const auto r = face.getWidth() * 0.16f;
    const auto c = face.getCentre();
    g.setColour (ink);
    g.drawEllipse (Rectangle<float> (r * 2.0f, r * 2.0f).withCentre (c), r * 0.28f);
    g.drawLine (c.x - r * 1.25f, c.y + r * 1.25f, c.x + r * 1.25f, c.y - r * 1.25f, r * 0.28f);
}

void linkIcon (Graphics& g, Rectangle<float> face, Colour ink)
{
    // Two capsules 30% wide and 20% tall, centred 0.3 w either side of the middle. Their centres
    // are 0.6 w apart, so they overlap by 0.4 w like chain links. A corner of half the height
    // makes the ends fully round.
    const auto w = face.getWidth() * 0.3f, h = face.getHeight() * 0.2f;
    const auto c = face.getCentre();
    g.setColour (ink);
    g.drawRoundedRectangle (Rectangle<float> (w, h).withCentre (c.translated (-w * 0.3f, 0.0f)), h * 0.5f, h * 0.22f);
    g.drawRoundedRectangle (Rectangle<float> (w, h).withCentre (c.translated (w * 0.3f, 0.0f)), h * 0.5f, h * 0.22f);
}

void stripsIcon (Graphics& g, Rectangle<float> face, Colour ink)
{
    const auto area = face.withSizeKeepingCentre (face.getWidth() * 0.46f, face.getHeight() * 0.46f);
    // The area is split into thirds, one fader per third.
    const auto pitch = area.getWidth() / 3.0f;
    for (int i = 0; i < 3; ++i)
    {
        // Each fader line is centred in its third.
        const auto x = area.getX() + pitch * ((float) i + 0.5f);
        g.setColour (ink.withMultipliedAlpha (0.55f));
        g.fillRoundedRectangle (x - 1.5f, area.getY(), 3.0f, area.getHeight(), 1.5f);
        // The fader caps step down the strip, at 25%, 50% and 75% of the height from left to
        // right.
        const auto capY = area.getY() + area.getHeight() * (0.25f + 0.25f * (float) i);
        g.setColour (ink);
        g.fillRoundedRectangle (x - pitch * 0.32f, capY - 3.0f, pitch * 0.64f, 6.0f, 1.5f);
    }
}

void trashIcon (Graphics& g, Rectangle<float> face, Colour ink)
{
    const auto area = face.withSizeKeepingCentre (face.getWidth() * 0.36f, face.getHeight() * 0.44f);
    // All strokes scale from t, a tenth of the can's width.
    const auto t = area.getWidth() * 0.1f;
    g.setColour (ink);
    // The lid overhangs the can by t on each side.
    g.fillRoundedRectangle (area.getX() - t, area.getY(), area.getWidth() + 2 * t, t * 1.2f, t * 0.4f);
    // A short handle sits just above the lid.
    g.fillRoundedRectangle (area.getCentreX() - area.getWidth() * 0.2f, area.getY() - t * 1.2f, area.getWidth() * 0.4f, t * 1.6f, t * 0.4f);
    // The can body starts 2 t below the top of the area, under the lid.
    const auto can = area.withTrimmedTop (t * 2.0f);
    g.drawRoundedRectangle (can.reduced (t * 0.5f, 0.0f), t, t * 0.9f);
    // Two ribs at one and two thirds of the can's width.
    for (int i = 1; i <= 2; ++i)
    {
        const auto x = can.getX() + can.getWidth() * (float) i / 3.0f;
        g.drawLine (x, can.getY() + t * 1.5f, x, can.getBottom() - t * 1.5f, t * 0.7f);
    }
}

void folderIcon (Graphics& g, Rectangle<float> face, Colour ink)
{
    const auto area = face.withSizeKeepingCentre (face.getWidth() * 0.5f, face.getHeight() * 0.36f);
    const auto t = area.getHeight() * 0.1f;
    juce::Path p;
    // Traced from the bottom left: up to the top, across a tab 38% wide, down a slope to 16% of
    // the height at 48% of the width, across to the right, and back down.
    p.startNewSubPath (area.getX(), area.getBottom());
    p.lineTo (area.getX(), area.getY());
    p.lineTo (area.getX() + area.getWidth() * 0.38f, area.getY());
    p.lineTo (area.getX() + area.getWidth() * 0.48f, area.getY() + area.getHeight() * 0.16f);
    p.lineTo (area.getRight(), area.getY() + area.getHeight() * 0.16f);
    p.lineTo (area.getRight(), area.getBottom());
    p.closeSubPath();
    g.setColour (ink);
    g.strokePath (p, juce::PathStrokeType (t * 1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // A line at 34% of the height marks the front edge of the folder.
    g.drawLine (area.getX(), area.getY() + area.getHeight() * 0.34f, area.getRight(), area.getY() + area.getHeight() * 0.34f, t);
}

void headphonesPath (Graphics& g, Rectangle<float> area, Colour ink)
{
    const auto t = area.getWidth() * 0.09f;
    juce::Path band;
    // Arc angles count clockwise from 12 o'clock, so −π/2 to π/2 is the headband running from 9
    // o'clock over the top to 3 o'clock.
    band.addCentredArc (area.getCentreX(), area.getCentreY() + area.getHeight() * 0.08f, area.getWidth() * 0.36f, area.getHeight() * 0.36f, 0.0f, -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi, true);
    g.setColour (ink);
    g.strokePath (band, juce::PathStrokeType (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    const auto cupW = area.getWidth() * 0.2f, cupH = area.getHeight() * 0.34f;
    const auto y = area.getCentreY() + area.getHeight() * 0.06f;
    // The ear cups sit 44% of the width either side of centre, hanging from just below the middle.
    g.fillRoundedRectangle (area.getCentreX() - area.getWidth() * 0.44f, y, cupW, cupH, cupW * 0.35f);
    g.fillRoundedRectangle (area.getCentreX() + area.getWidth() * 0.44f - cupW, y, cupW, cupH, cupW * 0.35f);
}

void microphonePath (Graphics& g, juce::Point<float> c, float size, Colour ink)
{
    g.setColour (ink);
    // The capsule, 36% by 60% of size, is centred above the point c.
    g.drawRoundedRectangle (Rectangle<float> (size * 0.36f, size * 0.6f).withCentre (c.translated (0.0f, -size * 0.15f)), size * 0.18f, size * 0.07f);
    juce::Path cradle;
    // This arc runs from 3 o'clock through 6 to 9, a U-shaped cradle under the capsule.
    cradle.addCentredArc (c.x, c.y - size * 0.05f, size * 0.3f, size * 0.3f, 0.0f, juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi * 3.0f, true);
    g.strokePath (cradle, juce::PathStrokeType (size * 0.06f));
    // A stem below the cradle and a base across its foot.
    g.drawLine (c.x, c.y + size * 0.25f, c.x, c.y + size * 0.4f, size * 0.06f);
    g.drawLine (c.x - size * 0.15f, c.y + size * 0.4f, c.x + size * 0.15f, c.y + size * 0.4f, size * 0.06f);
}

// ----------------------------------------------------------------------------------------------
// Keys and buttons.

Paint key (Key k, bool on, KeyState state, Colour overAccent = {})
{
    // The lambda holds its own copy of the Key, so the painter stays usable after the caller's Key
    // is gone.
    return [=] (Graphics& g, int w, int h)
    { rubberKey (g, whole (w, h), k, on, state, overAccent); };
}

/** Four pictures of a two-state key in the order normal, over, normalOn, overOn. */
void addKey (std::vector<Picture>& list, const juce::String& owner, const juce::StringArray& names, const Key& k, Colour overAccent = {})
{
    // Names are taken by index, so names needs at least four entries, in the order keyNames
    // returns them. The accent applies only to the two hovered pictures.
    list.push_back ({ owner, names[0], 0, 0, key (k, false, KeyState::normal) });
    list.push_back ({ owner, names[1], 0, 0, key (k, false, KeyState::over, overAccent) });
    list.push_back ({ owner, names[2], 0, 0, key (k, true, KeyState::normal) });
    list.push_back ({ owner, names[3], 0, 0, key (k, true, KeyState::over, overAccent) });
}

juce::StringArray keyNames (const juce::String& stem, const juce::String& suffix)
{
    // Returns the names in the same order addKey reads them: normal, over, normalOn, overOn.
    return { stem + "_normal_" + suffix, stem + "_over_" + suffix, stem + "_normalOn_" + suffix, stem + "_overOn_" + suffix };
}

Paint radioButton (bool on, bool over)
{
    return [=] (Graphics& g, int w, int h)
    {
        // The button is inset 8% of the width.
        const auto area = whole (w, h).reduced ((float) w * 0.08f);
        // Using half the width as the corner makes the shadow round to match the disc.
        softShadow (g, area.translated (0.0f, 2.0f), area.getWidth() * 0.5f, 3.0f, 0.5f);
        g.setGradientFill (juce::ColourGradient (over ? Colour (0xff63656c) : Colour (0xff505258), area.getX(), area.getY(), Colour (0xff1d1e21), area.getX(), area.getBottom(), false));
        g.fillEllipse (area);
        g.setColour (juce::Colours::black.withAlpha (0.8f));
        g.drawEllipse (area, 1.2f);
        // The lamp lens fills the middle 52% of the button.
        lamp (g, area.withSizeKeepingCentre (area.getWidth() * 0.52f, area.getHeight() * 0.52f), C::radio, on);
    };
}

// ----------------------------------------------------------------------------------------------
// Knobs, faders, meters and lamps.

float frameAngle (int frame, int frames)
{
    // Maps frame 0 to knobStartAngle and the last frame to knobEndAngle. With 101 frames, frame 50
    // gives −135° + 270° × 50/100 = 0, pointing straight up.
    return knobStartAngle + (knobEndAngle - knobStartAngle) * (float) frame / (float) (frames - 1);
}

Paint knobSprite (int frames, bool large)
{
    // Frames are stacked vertically as w-by-w squares, so the image must be frames × w tall.
    // makePictures patches that height because the names do not say it.
    return [=] (Graphics& g, int w, int)
    {
        for (int i = 0; i < frames; ++i)
        {
            // Frame i is centred at y = i × w + w/2.
            const auto c = juce::Point<float> ((float) w * 0.5f, (float) (i * w) + (float) w * 0.5f);
            // Only the large knob gets knurling.
            knobFace (g, c, (float) w * 0.47f, frameAngle (i, frames), C::white, large);
        }
    };
}

/** A ring of light around a knob, between two radii given as fractions of the image size. */
Paint hoverRing (Colour colour, float inner, float outer)
{
    // Radii are fractions of the image width. In the 210-pixel volume ring, 84/210 and 104/210
    // give r0 = 84 and r1 = 104.
    return [=] (Graphics& g, int w, int h)
    {
        const auto c = whole (w, h).getCentre();
        const auto r0 = inner * (float) w, r1 = outer * (float) w;
        juce::ColourGradient ring (colour.withAlpha (0.0f), c.x, c.y, colour.withAlpha (0.0f), c.x + r1, c.y, true);
        // Transparent from the centre out to r0, so the knob itself is not tinted.
        ring.addColour (r0 / r1, colour.withAlpha (0.0f));
        // The peak of 0.85 alpha sits 30% of the way across the band, then fades to zero at r1. In
        // the 210 example, the peak is at 90 pixels, stop 90/104 ≈ 0.87.
        ring.addColour ((r0 + (r1 - r0) * 0.3f) / r1, colour.withAlpha (0.85f));
        g.setGradientFill (ring);
        g.fillEllipse (Rectangle<float> (r1 * 2.0f, r1 * 2.0f).withCentre (c));
    };
}

/** A shadow laid over a knob: dark around its rim, a faint sheen across its top. */
Paint knobShadow (float knobRadius)
{
    return [=] (Graphics& g, int w, int h)
    {
        const auto c = whole (w, h).getCentre();
        // The shadow reaches 1.3 times the knob radius. For 85/240 on 240 pixels, r = 85 and outer
        // = 110.5.
        const auto r = knobRadius * (float) w, outer = r * 1.3f;
        juce::ColourGradient shadow (juce::Colours::black.withAlpha (0.0f), c.x, c.y + r * 0.05f, juce::Colours::black.withAlpha (0.0f), c.x + outer, c.y, true);
        // Clear up to 97% of the radius, so the knob face stays unshaded. It darkens to 0.55 at
        // the rim and fades back to nothing at outer; with r 85 the stops are about 0.75 and 0.77.
        shadow.addColour (r / outer * 0.97, juce::Colours::black.withAlpha (0.0f));
        shadow.addColour (r / outer, juce::Colours::black.withAlpha (0.55f));
        g.setGradientFill (shadow);
        // The shadow is centred 5% of the radius below the knob, as if lit from above.
        g.fillEllipse (Rectangle<float> (outer * 2.0f, outer * 2.0f).withCentre (c.translated (0.0f, r * 0.05f)));
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.1f), c.x, c.y - r, juce::Colours::transparentWhite, c.x, c.y, false));
        // The sheen ellipse sits above the centre, fading from the knob's top down to its middle.
        g.fillEllipse (Rectangle<float> (r * 1.6f, r * 1.1f).withCentre (c.translated (0.0f, -r * 0.42f)));
    };
}

Paint knobScaleRing (float inner, float outer, int ticks, bool leftRight)
{
    return [=] (Graphics& g, int w, int h)
    {
        const auto c = whole (w, h).getCentre();
        // Tick thickness grows with the image width and adds one pixel, so small scales stay
        // visible.
        knobScale (g, c, inner * (float) w, outer * (float) w, ticks, (float) w * 0.012f + 1.0f);
        if (leftRight)
        {
            // The L and R captions sit 0.42 radians beyond each end of travel, at 93% of the outer
            // radius.
            const auto r = outer * (float) w * 0.93f;
            const auto l = c.getPointOnCircumference (r, knobStartAngle - 0.42f);
            const auto rr = c.getPointOnCircumference (r, knobEndAngle + 0.42f);
            caption (g, "L", l.x, l.y, (float) w * 0.13f, C::dimCaption);
            caption (g, "R", rr.x, rr.y, (float) w * 0.13f, C::dimCaption);
        }
    };
}

Paint faderCap (Colour stripe, bool over)
{
    return [=] (Graphics& g, int w, int h)
    {
        // The cap body is inset 6% of the width and 5% of the height.
        const auto body = whole (w, h).reduced ((float) w * 0.06f, (float) h * 0.05f);
        const auto corner = (float) w * 0.08f;
        softShadow (g, body.translated (0.0f, 3.0f), corner, 5.0f, 0.6f);
        const auto top = over ? Colour (0xff7c7f87) : Colour (0xff676a71);
        g.setGradientFill (juce::ColourGradient (top, body.getX(), body.getY(), Colour (0xff25262a), body.getX(), body.getBottom(), false));
        g.fillRoundedRectangle (body, corner);
        // The grip: a darker dish on each half with ridges.
        for (int half = 0; half < 2; ++half)
        {
            // The top dish keeps the upper 45% of the body and the bottom dish the lower 45%,
            // leaving a middle band for the stripe.
            const auto dish = (half == 0 ? body.withTrimmedBottom (body.getHeight() * 0.55f) : body.withTrimmedTop (body.getHeight() * 0.55f)).reduced ((float) w * 0.08f, body.getHeight() * 0.06f);
            g.setGradientFill (juce::ColourGradient (Colour (0xff2c2d31), dish.getX(), dish.getY(), top.darker (0.2f), dish.getX(), dish.getBottom(), false));
            g.fillRoundedRectangle (dish, corner * 0.6f);
            g.setColour (juce::Colours::black.withAlpha (0.35f));
            // Ridges every 4 pixels, starting 3 pixels into each dish and stopping 2 short of its
            // bottom.
            for (float y = dish.getY() + 3.0f; y < dish.getBottom() - 2.0f; y += 4.0f)
                g.fillRect (dish.getX() + 2.0f, y, dish.getWidth() - 4.0f, 1.2f);
        }
        // The stripe is the full body width, centred, and at least 3 pixels or 5% of the height
        // tall.
        const auto line = body.withSizeKeepingCentre (body.getWidth(), juce::jmax (3.0f, (float) h * 0.05f));
        if (over)
            glow (g, line.getCentre(), body.getWidth() * 0.6f, stripe, 0.35f);
        g.setColour (stripe);
        g.fillRect (line);
        g.setColour (juce::Colours::white.withAlpha (0.3f));
        // A one-pixel highlight just under the top edge, kept clear of the rounded corners.
        g.drawHorizontalLine ((int) body.getY() + 1, body.getX() + corner, body.getRight() - corner);
        g.setColour (juce::Colours::black.withAlpha (0.8f));
        g.drawRoundedRectangle (body, corner, 1.2f);
    };
}

Colour segmentColour (int fromBottom)
{
    // Counts from the end of Layout::Meter::scale, so the scale's last threshold belongs to the
    // bottom segment. Above −6 is red and above −18 amber; −6 itself is amber and −18 is green.
    const auto threshold = Layout::Meter::scale[Layout::Meter::numSegments - 1 - fromBottom];
    return threshold > -6.0 ? C::meterRed : threshold > -18.0 ? C::meterAmber
                                                              : C::meterGreen;
}

/** The bar in full: unlit segments on the bezel, or every segment lit. */
Paint meterBar (bool lit)
{
    return [=] (Graphics& g, int w, int h)
    {
        g.fillAll (Colour (0xff0b0b0c));
        // The layout pitch is doubled because the picture is drawn at twice the displayed size.
        const auto pitch = (float) (Layout::Meter::segmentPitch * 2);
        for (int k = 0; k < Layout::Meter::numSegments; ++k)
        {
            // Segment k is stacked upwards from 1.5 pixels above the bottom edge.
            const auto bottom = (float) h - pitch * (float) k - 1.5f;
            // Segments are inset 5 pixels at each side and lose 3 pixels of each pitch, which
            // leaves the gap between them.
            const auto seg = Rectangle<float> (5.0f, bottom - pitch + 3.0f, (float) w - 10.0f, pitch - 3.0f);
            const auto colour = segmentColour (k);
            if (lit)
            {
                // A lit segment gets a 35%-alpha halo slightly larger than itself, then a radial
                // fill brightest at its centre.
                g.setColour (colour.withAlpha (0.35f));
                g.fillRoundedRectangle (seg.expanded (2.0f, 1.0f), 2.0f);
                g.setGradientFill (juce::ColourGradient (colour.brighter (0.5f), seg.getCentreX(), seg.getCentreY(), colour, seg.getX(), seg.getCentreY(), true));
            }
            else
                g.setColour (colour.withSaturation (colour.getSaturation() * 0.45f).withBrightness (0.2f));
            g.fillRoundedRectangle (seg, 1.5f);
        }
        g.setColour (Colour (0xff3a3b40));
        g.drawRect (whole (w, h), 1.5f);
    };
}

Paint peakLamp (bool lit)
{
    return [=] (Graphics& g, int w, int h)
    {
        // The lens is inset 3 pixels inside a dark surround inset by 1.
        const auto lens = whole (w, h).reduced (3.0f, 3.0f);
        g.setColour (Colour (0xff0b0b0c));
        g.fillRoundedRectangle (whole (w, h).reduced (1.0f), 3.0f);
        const auto base = lit ? C::meterRed : Colour (0xff3a1212);
        g.setGradientFill (juce::ColourGradient (base.brighter (lit ? 0.7f : 0.1f), lens.getCentreX(), lens.getCentreY(), base.darker (0.4f), lens.getX(), lens.getY(), true));
        g.fillRoundedRectangle (lens, 2.0f);
        g.setColour (juce::Colours::white.withAlpha (lit ? 0.5f : 0.12f));
        // A highlight across the top 35% of the lens, stronger when lit.
        g.fillRoundedRectangle (lens.withHeight (lens.getHeight() * 0.35f).reduced (2.0f, 1.0f), 1.5f);
    };
}

Paint statusLamp (Colour colour, bool lit)
{
    // The status lamp fills the whole image.
    return [=] (Graphics& g, int w, int h)
    { lamp (g, whole (w, h), colour, lit); };
}

Paint comboBody (bool over, bool down)
{
    return [=] (Graphics& g, int w, int h)
    {
        // The box is drawn as a recessed well inset 2 pixels.
        const auto area = whole (w, h).reduced (2.0f);
        well (g, area, 6.0f);
        // An outline only when hovered or pressed, in the radio colour when pressed.
        if (over || down)
        {
            g.setColour (down ? C::radio : C::caption.withAlpha (0.6f));
            g.drawRoundedRectangle (area, 6.0f, 1.6f);
        }
        // A microphone icon half the height tall, 17 pixels from the left.
        microphonePath (g, { 17.0f, (float) h * 0.5f }, (float) h * 0.5f, down ? C::radio : C::dimCaption);
        juce::Path arrow;
        const auto ax = (float) w - 16.0f, ay = (float) h * 0.5f;
        // A downward arrow 12 pixels wide, 16 pixels from the right edge.
        arrow.addTriangle (ax - 6.0f, ay - 3.5f, ax + 6.0f, ay - 3.5f, ax, ay + 4.5f);
        g.setColour (down ? C::radio : C::caption);
        g.fillPath (arrow);
    };
}

Paint header (Colour colour)
{
    return [=] (Graphics& g, int w, int h)
    {
        // A vertical gradient from a brightened to a darkened version of the colour.
        g.setGradientFill (juce::ColourGradient (colour.brighter (0.35f), 0.0f, 0.0f, colour.darker (0.3f), 0.0f, (float) h, false));
        g.fillAll();
        g.setColour (juce::Colours::white.withAlpha (0.35f));
        // A light top row and a dark bottom row, each 2 pixels, give the header a bevel.
        g.fillRect (0, 0, w, 2);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.fillRect (0, h - 2, w, 2);
    };
}

// ----------------------------------------------------------------------------------------------
// Panels. Each is painted in panel pixels, scaled up to the picture's size.

using PanelPaint = std::function<void (Graphics&)>;

Paint panelPicture (bool screws, PanelPaint content)
{
    return [=] (Graphics& g, int w, int h)
    {
        // The background is filled at full picture size before the transform, then the content
        // draws in half-size units. A 200×1280 strip gives the content 100×640 to work in.
        panel (g, whole (w, h), screws);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        content (g);
    };
}

void groove (Graphics& g, float x0, float x1, float y)
{
    // A dark line with a faint light line one pixel below reads as a groove cut into the panel.
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRect (x0, y, x1 - x0, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.fillRect (x0, y + 1.0f, x1 - x0, 0.5f);
}

void verticalGroove (Graphics& g, float x, float y0, float y1)
{
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRect (x, y0, 1.0f, y1 - y0);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.fillRect (x + 1.0f, y0, 0.5f, y1 - y0);
}

constexpr float captionSize = 7.0f;

/** Travel of a fader's cap centre inside a slider, as (top, bottom). */
std::pair<float, float> capTravel (const Layout::Box& slider, int capHeight)
{
    // The cap centre can go no nearer than half a cap height to the slider's top or bottom(). With
    // y 100, height 200 and a cap of 30, it runs from 115 to 285.
    return { (float) slider.y + (float) capHeight * 0.5f, (float) slider.bottom() - (float) capHeight * 0.5f };
}

void cueSlot (Graphics& g, const Layout::Box& slider)
{
    const auto [top, bottom] = capTravel (slider, Layout::cueCapHeight);
    // Marks at every quarter of the travel, with index 4, the top one, drawn as major.
    faderSlot (g, slider.centreX(), top, bottom, { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f }, 2.5f, 4);
}

void channelSlot (Graphics& g, const Layout::Box& slider)
{
    // Marks at +6, 0, -5, -10, -20, -30, -40, -50 dB and the floor, by the long fader law's steps.
    juce::Array<float> ticks;
    // Each step is divided by 178, so 148 gives about 0.83. Index 1, that 148 mark, is passed
    // below as the major tick.
    for (auto step : { 178, 148, 123, 103, 63, 43, 23, 13, 0 })
        ticks.add ((float) step / 178.0f);
    const auto [top, bottom] = capTravel (slider, Layout::channelCapHeight);
    faderSlot (g, slider.centreX(), top, bottom, ticks, 4.0f, 1);
}

/** Numbers beside a meter bar at some of its thresholds, aligned with the steps they light. */
void meterScale (Graphics& g, const Layout::Box& meter, float textCentreX)
{
    for (auto dB : { 0, -6, -18, -30, -48 })
    {
        // Each number is placed where the bar's lit height for that level ends, measured up from
        // the bar's bottom, and nudged down 2.5 pixels.
        const auto lit = Layout::Meter::litHeight (dB);
        const auto y = (float) (meter.y + Layout::Meter::bar.y + Layout::Meter::bar.h - lit) + 2.5f;
        // Uses the same thresholds as segmentColour: 0 is red, −6 amber, and −18 and below use the
        // caption colour.
        caption (g, juce::String (dB), textCentreX, y, 6.0f, dB > -6 ? C::meterRed : dB > -18 ? C::meterAmber
                                                                                              : C::caption);
    }
}

void readoutWell (Graphics& g, const Layout::Box& b)
{
    // The well is grown 1 pixel sideways and half a pixel vertically around the read-out box.
    well (g, box (b).expanded (1.0f, 0.5f), 2.0f);
}

void cueSection (Graphics& g, const Layout::Box& level, const Layout::Box& pan, const juce::String& name, Colour colour, bool fader)
{
    // The stereo strip passes false and draws its shared slots once itself.
    if (fader)
        cueSlot (g, level);
    // The name sits 7 pixels above the pan box, and the small PAN label 6 pixels below it.
    caption (g, name, pan.centreX(), (float) pan.y - 7.0f, captionSize, colour);
    caption (g, "PAN", pan.centreX(), (float) pan.bottom() + 6.0f, 5.5f, C::dimCaption);
}

void scribbleTape (Graphics& g, const Layout::Box& b)
{
    // The tape is inset 3 by 4 pixels inside its box, on a 2-pixel shadow.
    const auto tape = box (b).reduced (3.0f, 4.0f);
    softShadow (g, tape.translated (0.0f, 1.0f), 2.0f, 2.0f, 0.5f);
    g.setGradientFill (juce::ColourGradient (Colour (0xff2b2c30), 0.0f, tape.getY(), Colour (0xff1b1c1f), 0.0f, tape.getBottom(), false));
    g.fillRoundedRectangle (tape, 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.drawRoundedRectangle (tape.reduced (0.5f), 2.0f, 0.6f);
}

/** The upper half that mono and talkback strips share: both cue sections and the pan read-out. */
void monoCueSections (Graphics& g)
{
    using namespace Layout::Strip;
    // The grooves at 116 and 221 mark the ends of the two cue sections.
    cueSection (g, cue1Level, cue1Pan, "CUE A", C::cueA, true);
    groove (g, 4.0f, 96.0f, 116.0f);
    cueSection (g, cue2Level, cue2Pan, "CUE B", C::cueB, true);
    groove (g, 4.0f, 96.0f, 221.0f);
    readoutWell (g, readout);
}

void monoStrip (Graphics& g)
{
    using namespace Layout::Strip;
    // The mono strip is the shared upper half plus its own fader, meter numbers and tape.
    monoCueSections (g);
    channelSlot (g, fader);
    meterScale (g, meter, 92.0f);
    scribbleTape (g, scribble);
}

void stereoStrip (Graphics& g)
{
    using namespace Layout::StereoStrip;
    // Both sides share one level box per cue, so each slot is drawn once before the per-side loop.
    cueSlot (g, cue1Level);
    cueSlot (g, cue2Level);
    for (int side = 0; side < 2; ++side)
    {
        cueSection (g, cue1Level, cue1Pan[side], "CUE A", C::cueA, false);
        cueSection (g, cue2Level, cue2Pan[side], "CUE B", C::cueB, false);
        readoutWell (g, readout[side]);
        // Each side's meter numbers sit 29 pixels right of that meter's x.
        meterScale (g, meter[side], (float) meter[side].x + 29.0f);
    }
    groove (g, 4.0f, 196.0f, 116.0f);
    groove (g, 4.0f, 196.0f, 221.0f);
    caption (g, "L", 50.0f, 310.0f, 6.0f, C::dimCaption);
    caption (g, "R", 150.0f, 310.0f, 6.0f, C::dimCaption);
    channelSlot (g, fader);
    scribbleTape (g, scribble);
}

void talkbackStrip (Graphics& g)
{
    using namespace Layout::Strip;
    // The same upper half as the mono strip, then the talkback label, input well and meter
    // numbers.
    monoCueSections (g);
    caption (g, "TALKBACK", Layout::TalkbackStrip::talkback.centreX(), 249.0f, captionSize, C::talkback.withAlpha (0.9f));
    readoutWell (g, Layout::TalkbackStrip::inputLabel);
    meterScale (g, Layout::TalkbackStrip::meter, 72.0f);
    // A faded microphone drawn low on the strip.
    microphonePath (g, { 50.0f, 612.0f }, 26.0f, C::dimCaption.withAlpha (0.5f));
}

void masterSection (Graphics& g)
{
    using namespace Layout::Master;
    caption (g, "KO40", 50.0f, 34.0f, 17.0f, C::white);
    caption (g, "HALVORN", 50.0f, 53.0f, 6.0f, C::dimCaption);
    // The section heading is centred midway between the two cue faders.
    caption (g, "CUES", (cue1Fader.centreX() + cue2Fader.centreX()) * 0.5f, 16.0f, captionSize, C::dimCaption);
    caption (g, "A", cue1Fader.centreX(), 31.0f, 9.0f, C::cueA);
    caption (g, "B", cue2Fader.centreX(), 31.0f, 9.0f, C::cueB);
    cueSlot (g, cue1Fader);
    cueSlot (g, cue2Fader);

    meterScale (g, leftMeter, 16.0f);
    caption (g, "L", leftMeter.centreX(), (float) leftMeter.bottom() + 6.0f, 8.0f);
    caption (g, "R", rightMeter.centreX(), (float) rightMeter.bottom() + 6.0f, 8.0f);

    caption (g, "VIEW", viewMicLine.centreX(), (float) viewMicLine.y - 7.0f, captionSize, C::dimCaption);
    // Each entry pairs a view key's box with its label and tab colour.
    const std::pair<Layout::Box, std::pair<const char*, Colour>> views[] { { viewMicLine, { "MIC LINE", C::analogue } }, { viewOptical, { "OPTICAL", C::optical } }, { viewDaw, { "DAW MIXES", C::daw } } };
    for (const auto& [b, text] : views)
    {
        // The label runs from x 78 to 4 pixels short of the key, right-aligned so it ends beside
        // the key.
        const auto area = Rectangle<float> (78.0f, b.centreY() - 5.0f, (float) b.x - 82.0f, 10.0f);
        g.setFont (captionFont (captionSize));
        g.setColour (C::caption);
        g.drawText (text.first, area, juce::Justification::centredRight, false);
        g.setColour (text.second);
        // A 2-by-8 colour tab 3 pixels left of the key, vertically centred on it.
        g.fillRoundedRectangle ((float) b.x - 3.0f, b.centreY() - 4.0f, 2.0f, 8.0f, 1.0f);
    }

    groove (g, 6.0f, 194.0f, 352.0f);
    caption (g, "MONITOR", 100.0f, 360.0f, captionSize, C::dimCaption);
    groove (g, 6.0f, 194.0f, 600.0f);
    caption (g, "MONITOR CONTROLLER", 100.0f, 616.0f, 5.5f, C::dimCaption);
}

void systemPanel (Graphics& g)
{
    using namespace Layout::System;
    // A label spans from x 8 to 2 pixels short of its button and matches the button's height, so
    // it lines up with that row.
    const auto label = [&g] (const char* text, const Layout::Box& button)
    { captionLeft (g, text, { 8.0f, (float) button.y, (float) button.x - 10.0f, (float) button.h }, 6.0f); };
    // Headings are centred on x 50, the middle of the left column.
    const auto heading = [&g] (const char* text, float y)
    { caption (g, text, 50.0f, y, captionSize, C::dimCaption); };

    caption (g, "SYSTEM", 50.0f, 14.0f, 9.0f, C::white);
    heading ("OPTICAL IN", 34.0f);
    label ("ADAT", opticalInAdat);
    label ("S/PDIF", opticalInSpdif);
    groove (g, 6.0f, 100.0f, 99.0f);
    heading ("OPTICAL OUT", 106.0f);
    label ("ADAT", opticalOutAdat);
    label ("S/PDIF", opticalOutSpdif);
    groove (g, 6.0f, 100.0f, 180.0f);
    heading ("CLOCK", 194.0f);
    label ("INTERNAL", clockInternal);
    label ("OPTICAL", clockOptical);
    label ("LOCK", clockLamp);
    groove (g, 6.0f, 100.0f, 290.0f);
    heading ("TALKBACK", 306.0f);
    groove (g, 6.0f, 100.0f, 362.0f);
    heading ("MONO", 376.0f);
    caption (g, "L", monoLeft.centreX(), (float) monoLeft.bottom() + 7.0f, captionSize);
    caption (g, "C", monoCentre.centreX(), (float) monoCentre.bottom() + 7.0f, captionSize);
    caption (g, "R", monoRight.centreX(), (float) monoRight.bottom() + 7.0f, captionSize);
    groove (g, 6.0f, 100.0f, 436.0f);
    caption (g, "DIM", dimFader.centreX(), (float) dimFader.y - 8.0f, captionSize);
    caption (g, "ALT TRIM", trimFader.centreX(), (float) trimFader.y - 8.0f, captionSize);
    cueSlot (g, dimFader);
    cueSlot (g, trimFader);
    readoutWell (g, dimReadout);
    readoutWell (g, trimReadout);

    // This upright groove divides the left column from the routing area.
    verticalGroove (g, 112.0f, 8.0f, 632.0f);

    caption (g, "OUTPUT ROUTING", 306.0f, 14.0f, 9.0f, C::white);
    // Two-line column titles, with colours held in a parallel array by the same index.
    const char* columns[] { "MAIN\nMIX", "ALT\nSPK", "CUE\nA", "CUE\nB", "DAW\nMIX" };
    const Colour columnColours[] { C::caption, C::caption, C::cueA, C::cueB, C::caption };
    // The analogue and digital routing blocks get the same captions, placed relative to each
    // block's position.
    for (const auto& [routing, title] : { std::pair<Layout::Box, const char*> { analogueRouting, "ANALOGUE OUTPUTS" }, { digitalRouting, "DIGITAL OUTPUTS" } })
    {
        // The block's title sits 48 pixels above it.
        captionLeft (g, title, { (float) routing.x, (float) routing.y - 48.0f, 200.0f, 10.0f }, captionSize, C::dimCaption);
        // Column titles sit 15 pixels above the block, with MODE and OUT slightly lower.
        const auto y = (float) routing.y - 15.0f;
        caption (g, "MODE", (float) routing.x + 30.0f, y + 4.0f, 5.0f, C::dimCaption);
        caption (g, "OUT", (float) (routing.x + Layout::Routing::rowX) + 25.0f, y + 4.0f, 5.0f, C::dimCaption);
        for (int i = 0; i < 5; ++i)
        {
            // Each title is centred over its source button: block x, plus row offset, plus button
            // offset, plus half a button.
            const auto x = (float) (routing.x + Layout::Routing::rowX + Layout::Routing::sourceButtonX[i]) + (float) Layout::Routing::sourceButtonSize * 0.5f;
            caption (g, columns[i], x, y, 6.0f, columnColours[i]);
        }
    }
    groove (g, 120.0f, 494.0f, 277.0f);
    groove (g, 120.0f, 494.0f, 592.0f);
    // Centred between the save and load buttons, at the height of the save button's centre.
    caption (g, "PRESETS", (save.centreX() + load.centreX()) * 0.5f, save.centreY(), captionSize, C::dimCaption);
}

// ----------------------------------------------------------------------------------------------
// Dialog backgrounds.

void dialogueTitle (Graphics& g, const juce::String& title, float width)
{
    // A darkened 54-pixel title band with a groove along its bottom edge.
    g.setColour (juce::Colours::black.withAlpha (0.28f));
    g.fillRect (0.0f, 0.0f, width, 54.0f);
    groove (g, 0.0f, width, 54.0f);
    // An empty title leaves just the band.
    if (title.isNotEmpty())
        caption (g, title, width * 0.5f, 28.0f, 13.0f, C::white);
}

void genericDialogue (Graphics& g)
{
    // No title text, and a well padded 6 pixels around the message box.
    dialogueTitle (g, {}, 400.0f);
    well (g, box (Layout::Dialogue::message).expanded (6.0f, 6.0f), 4.0f);
}

/** The preset dialogs: a file key with its caption, then a well for the preset name or list. */
PanelPaint presetDialogue (const char* title, const char* fileCaption, const char* presetCaption, Layout::Box browse, Layout::Box field)
{
    // The lambda copies the two boxes and the text pointers, which point to string literals at the
    // calls in makePictures.
    return [=] (Graphics& g)
    {
        dialogueTitle (g, title, 400.0f);
        // One caption under the file key and one 11 pixels above the field, both centred on the
        // key.
        caption (g, fileCaption, browse.centreX(), (float) browse.bottom() + 8.0f, captionSize, C::dimCaption);
        caption (g, presetCaption, browse.centreX(), (float) field.y - 11.0f, captionSize, C::dimCaption);
        well (g, box (field).expanded (4.0f, 3.5f), 3.5f);
    };
}

void updateSourceDialogue (Graphics& g)
{
    using namespace Layout::UpdateSource;
    dialogueTitle (g, "FIRMWARE UPDATE", 400.0f);
    // The labels start 30 pixels right of each option's x, leaving room for its button.
    captionLeft (g, "LATEST RELEASE", { (float) webOption.x + 30.0f, (float) webOption.y, 150.0f, (float) webOption.h }, 8.0f);
    captionLeft (g, "FROM FILE", { (float) fileOption.x + 30.0f, (float) fileOption.y, 90.0f, (float) fileOption.h }, 8.0f);
    well (g, box (path).expanded (3.0f, 2.0f), 3.0f);
}

void programFirmwareDialogue (Graphics& g)
{
    dialogueTitle (g, "PROGRAM FIRMWARE", 400.0f);
    // The line break stacks the note on two lines.
    caption (g, "KEEP THE KO40 CONNECTED\nUNTIL THE UPDATE IS COMPLETE", 200.0f, 110.0f, 7.0f, C::dimCaption);
    well (g, box (Layout::ProgramFirmware::progress).expanded (3.0f, 3.0f), 6.0f);
}

// ----------------------------------------------------------------------------------------------
// Output routing pieces.

Paint routingLine (bool mono, int thicknessDivisor)
{
    return [=] (Graphics& g, int w, int h)
    {
        // Thickness is the height divided by thicknessDivisor, centred vertically. With h 12 and
        // divisor 3 the line is 4 pixels thick, from y 4.
        const auto t = (float) h / (float) thicknessDivisor;
        const auto y = (float) h * 0.5f - t * 0.5f;
        if (mono)
        {
            // The speaker sources are not offered to a mono row: dotted up to the cue columns.
            const auto solidFrom = (float) w * 0.42f;
            // Dashes 5 pixels long every 10 pixels up to 42% of the width, then solid to the end.
            g.setColour (C::dimCaption.withAlpha (0.6f));
            for (float x = 0.0f; x < solidFrom; x += 10.0f)
                g.fillRoundedRectangle (x, y, 5.0f, t, t * 0.5f);
            g.setColour (C::dimCaption);
            g.fillRoundedRectangle (solidFrom, y, (float) w - solidFrom, t, t * 0.5f);
        }
        else
        {
            g.setColour (C::dimCaption);
            g.fillRoundedRectangle (0.0f, y, (float) w, t, t * 0.5f);
        }
    };
}

void numberBar (Graphics& g, int w, int h)
{
    const auto plate = whole (w, h).reduced (2.0f);
    // Rounded plate inset 2 pixels with a 1.5-pixel drop shadow.
    softShadow (g, plate.translated (0.0f, 1.5f), 8.0f, 3.0f, 0.5f);
    g.setGradientFill (juce::ColourGradient (Colour (0xff45474d), 0.0f, plate.getY(), Colour (0xff1c1d20), 0.0f, plate.getBottom(), false));
    g.fillRoundedRectangle (plate, 8.0f);
    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.drawRoundedRectangle (plate, 8.0f, 1.5f);
}

void linkBar (Graphics& g, int w, int h)
{
    g.setColour (C::dimCaption);
    // A 6-pixel bar centred across the width, the full height.
    g.fillRoundedRectangle ((float) w * 0.5f - 3.0f, 0.0f, 6.0f, (float) h, 3.0f);
}

void appIcon (Graphics& g, int w, int h)
{
    // A 4% margin, with corners 18% of the width.
    const auto area = whole (w, h).reduced ((float) w * 0.04f);
    const auto corner = (float) w * 0.18f;
    g.setGradientFill (juce::ColourGradient (C::panelTop, 0.0f, area.getY(), C::panelBottom, 0.0f, area.getBottom(), false));
    g.fillRoundedRectangle (area, corner);
    // An 11-tick scale ring around a knob turned to 0.9 radians.
    knobScale (g, area.getCentre(), (float) w * 0.34f, (float) w * 0.42f, 11, (float) w * 0.02f);
    // Knurling and the corner lamp appear only above 64 pixels wide, so the 32-pixel icon stays
    // simple.
    knobFace (g, area.getCentre(), (float) w * 0.3f, 0.9f, C::white, w > 64);
    if (w > 64)
        lamp (g, Rectangle<float> ((float) w * 0.1f, (float) w * 0.1f).withCentre ({ (float) w * 0.82f, (float) w * 0.18f }), C::meterGreen, true);
    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.drawRoundedRectangle (area, corner, (float) w * 0.01f + 0.5f);
}
} // namespace

std::vector<Picture> makePictures()
{
    std::vector<Picture> list;
    // Width and height start at zero and are filled in from the names after the list is complete.
    const auto add = [&list] (const juce::String& owner, const juce::String& name, Paint paint)
    { list.push_back ({ owner, name, 0, 0, std::move (paint) }); };

    // Keys reused by several owners.
    const Key mute { "MUTE", C::mute }, solo { "SOLO", C::solo }, talk { "TALK", C::talkback };
    const Key link { {}, C::mainPan, linkIcon }, view { {}, C::caption, stripsIcon };

    add ("StatusLED", "lockLed_error_28x28_140x534y_png", statusLamp (C::meterRed, true));
    add ("StatusLED", "lockLed_off_28x28_140x534y_png", statusLamp (C::meterGreen, false));
    add ("StatusLED", "lockLed_sync_28x28_140x534y_png", statusLamp (C::meterGreen, true));

    // The link key's pictures named "On" show while the pair is not linked, so they are the unlit ones.
    const juce::String linkSuffix = "_70x70_200x468y_png";
    // Only the link key has a down picture for each of its states.
    add ("ChannelLinkButton", "stereoLink_normalOn" + linkSuffix, key (link, false, KeyState::normal));
    add ("ChannelLinkButton", "stereoLink_overOn" + linkSuffix, key (link, false, KeyState::over));
    add ("ChannelLinkButton", "stereoLink_downOn" + linkSuffix, key (link, false, KeyState::down));
    add ("ChannelLinkButton", "stereoLink_normal" + linkSuffix, key (link, true, KeyState::normal));
    add ("ChannelLinkButton", "stereoLink_over" + linkSuffix, key (link, true, KeyState::over));
    add ("ChannelLinkButton", "stereoLink_down" + linkSuffix, key (link, true, KeyState::down));

    // Each call adds four pictures named in addKey's order.
    addKey (list, "ChannelMuteButton", keyNames ("mute", "90x90_140x670y_png"), mute);
    addKey (list, "ChannelSoloButton", keyNames ("solo", "90x90_60x670y_png"), solo);

    // The mono and stereo strips each get a panel picture and three headers. The headers share
    // stems and differ only in their size suffix.
    for (const auto& [owner, suffix] : { std::pair<const char*, const char*> { "Ko40MonoChannelComponent", "200x16_100x8y_png" }, { "Ko40StereoChannelComponent", "400x16_200x8y_png" } })
    {
        if (juce::String (owner) == "Ko40MonoChannelComponent")
            add (owner, "monoChannelPanel_200x1280_png", panelPicture (false, monoStrip));
        else
            add (owner, "stereoChannelPanel_400x1280_png", panelPicture (false, stereoStrip));
        add (owner, juce::String ("analogue_header_") + suffix, header (C::analogue));
        add (owner, juce::String ("daw_header_") + suffix, header (C::daw));
        add (owner, juce::String ("optical_header_") + suffix, header (C::optical));
    }

    // This name carries no size, so the size is set at the end of makePictures.
    add ("GenericDialogueComponent", "genericDialogue_png", panelPicture (true, genericDialogue));
    add ("LoadPresetDialogueComponent", "loadPresetv2_800x1200_png", panelPicture (true, presetDialogue ("PRESETS", "OPEN A FILE", "OR CHOOSE A PRESET", Layout::LoadPreset::browse, Layout::LoadPreset::list)));
    add ("SavePresetDialogueComponent", "savePreset_800x600_png", panelPicture (true, presetDialogue ("SAVE PRESET", "SAVE TO A FILE", "OR NAME A PRESET", Layout::SavePreset::browse, Layout::SavePreset::name)));
    add ("FirmwareUpdateDialogueComponent", "programFirmware_800x600_png", panelPicture (true, programFirmwareDialogue));

    const Key del { {}, C::white, trashIcon }, browse { {}, C::white, folderIcon };
    add ("DeleteButton", "delete_normal_80x80_png", key (del, false, KeyState::normal));
    // Hovering the delete key shows a ring in the cut colour.
    add ("DeleteButton", "delete_over_80x80_png", key (del, false, KeyState::over, C::cut));

    const Key save { "SAVE", C::white }, ok { "OK", C::white }, update { "UPDATE", C::white }, cancel { "CANCEL", C::white }, next { "NEXT", C::white };
    // Here the third picture, despite its name, is the pressed look of an unlit key.
    add ("LargeSaveButton", "save_normal_240x120_png", key (save, false, KeyState::normal));
    add ("LargeSaveButton", "save_over_240x120_png", key (save, false, KeyState::over));
    add ("LargeSaveButton", "save_overOn_240x120_png", key (save, false, KeyState::down));
    addKey (list, "OkButton", keyNames ("ok", "240x120_png"), ok);
    addKey (list, "UpdateButton", keyNames ("update", "240x120_png"), update);
    addKey (list, "TakeOverButton", keyNames ("takeOver", "240x120_png"), Key { "TAKE OVER", C::white });
    addKey (list, "NotNowButton", keyNames ("notNow", "240x120_png"), Key { "NOT NOW", C::white });
    add ("BrowseButton", "browse_normal_80x90_png", key (browse, false, KeyState::normal));
    add ("BrowseButton", "browse_over_80x90_png", key (browse, false, KeyState::over));

    // Rule C's third picture is the pressed or hovered-while-on look, its fourth the idle on look.
    for (const auto& [owner, stem, k] : { std::tuple<const char*, const char*, Key> { "CancelButton", "cancel", cancel }, { "NextButton", "next", next } })
    {
        // Unlike addKey's order, the lit hovered picture is added before the lit idle one.
        add (owner, juce::String (stem) + "_normal_240x120_png", key (k, false, KeyState::normal));
        add (owner, juce::String (stem) + "_over_240x120_png", key (k, false, KeyState::over));
        add (owner, juce::String (stem) + "_overOn_240x120_png", key (k, true, KeyState::over));
        add (owner, juce::String (stem) + "_normalOn_240x120_png", key (k, true, KeyState::normal));
    }

    add ("UpdateSourceComponent", "updateFirmware_800x600_png", panelPicture (true, updateSourceDialogue));

    // 101 and 61 frames must agree with the heights patched at the end of makePictures.
    add ("KoLookAndFeel", "volumeKnobSprite_170x170_png", knobSprite (101, true));
    // The radius fraction puts the shadow rim at 85 pixels in a 240-pixel image.
    add ("KoLookAndFeel", "volumeKnob_shadowLayer_240x240_200x970y_png", knobShadow (85.0f / 240.0f));
    add ("KoLookAndFeel", "volumeKnobScale_210x210_200x970y_png", knobScaleRing (88.0f / 210.0f, 102.0f / 210.0f, 11, false));
    add ("KoLookAndFeel", "volumeKnobOver_210x210_200x970y_png", hoverRing (C::white, 84.0f / 210.0f, 104.0f / 210.0f));
    add ("KoLookAndFeel", "cueAfader_normal_50x60_png", faderCap (C::cueA, false));
    add ("KoLookAndFeel", "cueAfader_over_50x60_png", faderCap (C::cueA, true));
    add ("KoLookAndFeel", "cueBfader_normal_50x60_png", faderCap (C::cueB, false));
    add ("KoLookAndFeel", "cueBfader_over_50x60_png", faderCap (C::cueB, true));
    add ("KoLookAndFeel", "cuePan_dropShadow_120x120_png", knobShadow (44.0f / 120.0f));
    add ("KoLookAndFeel", "panKnob_sprite_90x90_png", knobSprite (61, false));
    add ("KoLookAndFeel", "panScale_120x120_png", knobScaleRing (47.0f / 120.0f, 57.0f / 120.0f, 11, true));
    add ("KoLookAndFeel", "cueApanOver_100x100_png", hoverRing (C::cueA, 42.0f / 100.0f, 50.0f / 100.0f));
    add ("KoLookAndFeel", "cueBpanOver_100x100_png", hoverRing (C::cueB, 42.0f / 100.0f, 50.0f / 100.0f));
    add ("KoLookAndFeel", "mainPanOver_100x100_png", hoverRing (C::mainPan, 42.0f / 100.0f, 50.0f / 100.0f));
    add ("KoLookAndFeel", "mainFader_normal_80x120_png", faderCap (C::white, false));
    add ("KoLookAndFeel", "mainFader_over_80x120_png", faderCap (C::white, true));
    add ("KoLookAndFeel", "talkbackAssign_normal_170x48_100x660y_png", comboBody (false, false));
    add ("KoLookAndFeel", "talkbackAssign_over_170x48_100x660y_png", comboBody (true, false));
    add ("KoLookAndFeel", "talkbackAssign_overOn_170x48_100x660y_png", comboBody (true, true));

    // A single knob face pointing straight up, at angle 0.
    add ("VolumeKnob", "hwvolumeknob_170x170_200x970y_png", [] (Graphics& g, int w, int)
         { knobFace (g, { (float) w * 0.5f, (float) w * 0.5f }, (float) w * 0.47f, 0.0f, C::white, true); });

    addKey (list, "AltMonButton", { "altMonSwitch_off_90x90_100x1145y_png", "altMonSwitch_off_over_90x90_100x1145y_png", "altMonSwitch_on_90x90_100x1145y_png", "altMonSwitch_on_over_90x90_100x1145y_png" }, { "ALT\nSPK", C::altSpeakers });
    // Both cue solo keys reuse the normal and normalOn names. The resource symbol includes the
    // owner, so the repeated names do not clash in ArtworkMain's uniqueness check.
    addKey (list, "Cue1SoloButton", { "cueMasterSolo_normal_90x90_316y_png", "cueAmasterSolo_over_90x90_248x316y_png", "cueMasterSolo_normalOn_90x90_316y_png", "cueAmasterSolo_overOn_90x90_248x316y_png" }, solo, C::cueA);
    addKey (list, "Cue2SoloButton", { "cueMasterSolo_normal_90x90_316y_png", "cueBmasterSolo_over_90x90_328x316y_png", "cueMasterSolo_normalOn_90x90_316y_png", "cueBmasterSolo_overOn_90x90_328x316y_png" }, solo, C::cueB);
    addKey (list, "DimButton", { "dim_off_90x90_200x1144y_png", "dim_off_over_90x90_200x1144y_png", "dim_on_90x90_200x1144y_png", "dim_on_over_90x90_200x1144y_png" }, { "DIM", C::dim });

    add ("Ko40MasterSectionComponent", "masterSectionPanel2_400x1280_png", panelPicture (true, masterSection));
    // The same names and painters appear under a second owner; the owner again keeps their symbols
    // apart.
    add ("Ko40MasterSectionComponent", "volumeKnob_shadowLayer_240x240_200x970y_png", knobShadow (85.0f / 240.0f));
    add ("Ko40MasterSectionComponent", "volumeKnobScale_210x210_200x970y_png", knobScaleRing (88.0f / 210.0f, 102.0f / 210.0f, 11, false));

    addKey (list, "MasterCutButton", keyNames ("masterCut", "90x90_300x1144y_png"), { "CUT", C::cut });
    addKey (list, "MonoSumButton", keyNames ("mono", "90x90_100x786y_png"), { "MONO", C::white });
    addKey (list, "PolarityInvertButton", { "polarity_normal_90x90_200x786y_png", "polarity_over_90x90_200x786y_png", "polarity_normalOn_90x90_200x786y_png2", "polarity_overOn_90x90_200x786y_png2" }, { {}, C::white, polarityIcon });
    // labelScale 1.6 enlarges the text on this wide, low key.
    addKey (list, "SystemButton", keyNames ("system", "120x50_100x664y_png"), { "SYSTEM", C::radio, nullptr, 1.6f });
    addKey (list, "TalkbackButton", keyNames ("tb", "90x90_300x786y_png"), talk);

    for (const auto& [owner, stem, suffix, colour] : { std::tuple<const char*, const char*, const char*, Colour> { "ViewDAWButton", "viewDaw", "630y_png", C::daw }, { "ViewMicLineButton", "viewMicLine", "470y_png", C::analogue }, { "ViewOpticalButton", "viewOptical", "550y_png", C::optical } })
    {
        // Each owner's lit key is a copy of the view key in its own colour. The three unlit
        // pictures share names across owners.
        auto lit = view;
        lit.lit = colour;
        add (owner, "view_normal_80x80_328x_png", key (view, false, KeyState::normal));
        add (owner, "view_over_80x80_328x_png", key (view, false, KeyState::over));
        add (owner, "view_down_80x80_328x_png", key (view, false, KeyState::down));
        add (owner, juce::String (stem) + "_normalOn_80x80_328x" + suffix, key (lit, true, KeyState::normal));
        add (owner, juce::String (stem) + "_overOn_80x80_328x" + suffix, key (lit, true, KeyState::over));
        add (owner, juce::String (stem) + "_downOn_80x80_328x" + suffix, key (lit, true, KeyState::down));
    }

    // One painter draws the off meter with unlit segments and the other the fully lit bar.
    add ("MeterComponent", "meters_off_34x326with_background_png", meterBar (false));
    add ("MeterComponent", "masterMeters_on_34x326_80x350y_png", meterBar (true));
    add ("MeterPeakComponent", "peakHold_off_34x22_png", peakLamp (false));
    add ("MeterPeakComponent", "peakHold_on_34x22_png", peakLamp (true));

    add ("RadioButton", "hwknobRadio_normal_50x50_png", radioButton (false, false));
    add ("RadioButton", "hwknobRadio_over_50x50_png", radioButton (false, true));
    add ("RadioButton", "hwknobRadio_normalOn_50x50_png", radioButton (true, false));
    add ("RadioButton", "hwknobRadio_overOn_50x50_png", radioButton (true, true));

    add ("Ko40OutputRoutingComponent", "numberBar_100x40_png", numberBar);
    add ("Ko40OutputRoutingComponent", "lines_356x12_706x_png", routingLine (false, 3));
    add ("Ko40OutputRoutingComponent", "monoOutputLines_356x12_706x_png", routingLine (true, 3));
    // The same panel painter is listed under two owners.
    add ("Ko40SystemPanel", "systemPanel_1000x1280_png", panelPicture (true, systemPanel));
    add ("Ko40SystemPanelComponent", "systemPanel_1000x1280_png2", panelPicture (true, systemPanel));

    const Key load { "LOAD", C::radio, nullptr, 1.6f }, savePreset { "SAVE", C::radio, nullptr, 1.6f };
    addKey (list, "LoadButton", keyNames ("loadButton", "120x50_650x1240y_png"), load);
    add ("MatrixSmallLineComponent", "smallLine_28x12_png", routingLine (false, 2));
    add ("OutputLinkLineComponent", "verticalLinkBar_28x72_png", linkBar);

    // The mode key carries a black text label of the program's own, so it is a light key.
    const Key modeOff { {}, Colour (0xffb4b7be) }, modeOn { {}, Colour (0xfffff0c2) };
    // Every mode picture is drawn lit. Only the lit colour separates on from off, and the light
    // colours give dark ink.
    add ("OutputModeButton", "stereoFormatButton_normal_120x50_png", key (modeOff, true, KeyState::normal));
    add ("OutputModeButton", "stereoFormatButton_over_120x50_png", key (modeOff, true, KeyState::over));
    add ("OutputModeButton", "stereoFormatButton_normalOn_120x50_png", key (modeOn, true, KeyState::normal));
    add ("OutputModeButton", "stereoFormatButton_overOn_120x50_png", key (modeOn, true, KeyState::over));

    add ("PhonesIconComponent", "phonesSymbol_48x48_330x_png", [] (Graphics& g, int w, int h)
         { headphonesPath (g, whole (w, h).reduced (3.0f), C::caption); });
    add ("PhonesIconComponent", "phonesLine_52x12_png", routingLine (false, 2));
    addKey (list, "SaveButton", keyNames ("saveButton", "120x50_350x1240y_png"), savePreset);
    addKey (list, "ChannelTalkbackButton", keyNames ("tb", "90x90_100x546y_png"), talk);
    add ("Ko40TalkbackChannelComponent", "talkbackPanel_200x1280_png", panelPicture (false, talkbackStrip));

    // The same painter at two sizes. writeAppIcons in ArtworkMain finds the 512 picture by this
    // owner and name.
    add ("BinaryData", "Ko40AppIcon32x32_png", appIcon);
    add ("BinaryData", "Ko40AppIcon512x512_png", appIcon);

    for (auto& picture : list)
    {
        // Width and height come from the name. Entries whose names carry no usable size are
        // patched in the loop below.
        const auto size = ImageNames::pixelSize (picture.name);
        picture.width = size.x;
        picture.height = size.y;
    }

    // Sizes the names do not tell: the knob strips and the message box.
    for (auto& picture : list)
    {
        // Sprite heights are frame size times frame count: 170 × 101 = 17170 and 90 × 61 = 5490.
        if (picture.name == "volumeKnobSprite_170x170_png")
            picture.height = 170 * 101;
        else if (picture.name == "panKnob_sprite_90x90_png")
            picture.height = 90 * 61;
        else if (picture.name == "genericDialogue_png")
            std::tie (picture.width, picture.height) = std::pair (800, 600);
    }

    return list;
}
