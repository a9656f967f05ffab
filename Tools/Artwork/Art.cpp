/*
 * Paints the reusable parts of the panel artwork onto a juce::Graphics: brushed panels, captions,
 * recessed wells, soft shadows, fader slots, glows, rubber keys, knob faces and scales, and lamps.
 * One file-scope typeface pointer holds the caption face, and all text drawing here goes through
 * it. setCaptionTypeface must therefore be given a face before any caption, captionLeft or
 * labelled rubberKey is painted. Several pieces are built from the others: rubberKey uses
 * softShadow, glow and captionFont, and lamp uses glow. Each function leaves the context with
 * whatever colour, fill or font it set last, so callers set their own before drawing.
 */
#include "Art.h"

namespace Art
{
namespace
{
    // Shared by every caption and key label. The reference-counted pointer keeps the face alive
    // until it is replaced or reset to nullptr.
    juce::Typeface::Ptr captionFace;
}

void setCaptionTypeface (juce::Typeface::Ptr face)
{
    // Replacing the pointer drops this file's reference to the previous face, and passing nullptr
    // releases it altogether.
    captionFace = face;
}

juce::Font captionFont (float height)
{
    // Debug builds stop here when no face has been set yet.
    jassert (captionFace != nullptr);
    return juce::Font (captionFace).withHeight (height);
}

void panel (juce::Graphics& g, juce::Rectangle<float> area, bool withScrews)
{
    const auto h = area.getHeight();
    // A vertical fill running from panelTop at the top edge to panelBottom at the bottom edge.
    juce::ColourGradient body (Colours::panelTop, area.getX(), area.getY(), Colours::panelBottom, area.getX(), area.getBottom(), false);
    // Places the middle colour about 160 pixels below the top, as a proportion capped at 0.35. For
    // h = 1280 the stop is at 0.125. For h = 300, 160/300 ≈ 0.53 is capped to 0.35. A zero height
    // gives an infinite ratio, which is also capped to 0.35.
    body.addColour (juce::jmin (0.35, 160.0 / h), Colours::panelMid);
    g.setGradientFill (body);
    g.fillRect (area);

    // The soft top light.
    juce::ColourGradient light (juce::Colours::white.withAlpha (0.07f), area.getCentreX(), area.getY(), juce::Colours::transparentWhite, area.getCentreX(), area.getY() + juce::jmin (h * 0.5f, 420.0f), true);
    // A radial gradient centred on the top middle, fading to transparent at half the height but
    // never more than 420 pixels down. A 1280-pixel panel therefore fades out at 420.
    g.setGradientFill (light);
    g.fillRect (area);

    // Fine horizontal brushing, the same on every panel so that panels side by side match.
    juce::Random random (40);
    // One 1-pixel row per step. The fixed seed yields the same sequence of shades on every call,
    // so the brushing repeats exactly row for row.
    for (float y = area.getY(); y < area.getBottom(); y += 1.0f)
    {
        const auto shade = random.nextFloat();
        // A shade above 0.5 lightens the row and one below darkens it, with alpha ranging from
        // 0.012 up to 0.021. For example, shade 0.9 draws white at 0.012 + 0.018 × 0.4 = 0.0192.
        g.setColour ((shade > 0.5f ? juce::Colours::white : juce::Colours::black).withAlpha (0.012f + 0.018f * std::abs (shade - 0.5f)));
        g.fillRect (area.getX(), y, area.getWidth(), 1.0f);
    }

    // Bevelled edges.
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    // The light top and left edges come first. The dark right and bottom edges are drawn after
    // them, so they cover the light bevel where the two meet at the top-right and bottom-left
    // corners.
    g.fillRect (area.getX(), area.getY(), area.getWidth(), 2.0f);
    g.fillRect (area.getX(), area.getY(), 2.0f, h);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillRect (area.getRight() - 2.0f, area.getY(), 2.0f, h);
    g.fillRect (area.getX(), area.getBottom() - 2.0f, area.getWidth(), 2.0f);

    if (withScrews)
    {
        // One screw near each corner, inset 10 pixels from the sides, 24 from the top and 12 from
        // the bottom.
        for (auto p : { juce::Point<float> (area.getX() + 10, area.getY() + 24), juce::Point<float> (area.getRight() - 10, area.getY() + 24), juce::Point<float> (area.getX() + 10, area.getBottom() - 12), juce::Point<float> (area.getRight() - 10, area.getBottom() - 12) })
        {
            // A 9-pixel disc centred on the corner point.
            const auto screw = juce::Rectangle<float> (9.0f, 9.0f).withCentre (p);
            juce::ColourGradient metal (juce::Colour (0xff6a6c72), screw.getX(), screw.getY(), juce::Colour (0xff202124), screw.getRight(), screw.getBottom(), false);
            g.setGradientFill (metal);
            g.fillEllipse (screw);
            g.setColour (juce::Colours::black.withAlpha (0.6f));
            g.drawEllipse (screw, 1.0f);
            // The screw slot is a 6-pixel stroke tilted from lower left to upper right through the
            // centre.
            g.drawLine (p.x - 3.0f, p.y + 1.5f, p.x + 3.0f, p.y - 1.5f, 1.4f);
        }
    }
}

void caption (juce::Graphics& g, const juce::String& text, float centreX, float centreY, float height, juce::Colour colour)
{
    // Each line separated by a line break in the text becomes its own row.
    const auto lines = juce::StringArray::fromLines (text);
    const auto font = captionFont (height);
    const auto lineHeight = height * 1.05f;
    // Starts the stack half its total height above centreY, so the block's middle sits on that
    // point. For two lines at height 10, lineHeight is 10.5 and the first row starts 10.5 above
    // centreY.
    auto y = centreY - lineHeight * (float) lines.size() * 0.5f;
    g.setFont (font);

    for (const auto& line : lines)
    {
        // The box is the measured width plus 4 pixels, so centred text is not cut short. drawText
        // is told not to add ellipses.
        const auto w = font.getStringWidthFloat (line) + 4.0f;
        const auto box = juce::Rectangle<float> (centreX - w * 0.5f, y, w, lineHeight);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        // A half-black copy is drawn one pixel lower first, and the coloured text goes over it as
        // a drop shadow.
        g.drawText (line, box.translated (0.0f, 1.0f), juce::Justification::centred, false);
        g.setColour (colour);
        g.drawText (line, box, juce::Justification::centred, false);
        y += lineHeight;
    }
}

void captionLeft (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height, juce::Colour colour)
{
    // Unlike caption, this does not split lines; the whole text is drawn once, left-aligned and
    // vertically centred in the area, with the same one-pixel shadow.
    g.setFont (captionFont (height));
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawText (text, area.translated (0.0f, 1.0f), juce::Justification::centredLeft, false);
    g.setColour (colour);
    g.drawText (text, area, juce::Justification::centredLeft, false);
}

void well (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
{
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    // A faint light lip 1.5 pixels below the well reads as the lower rim catching light.
    g.fillRoundedRectangle (area.translated (0.0f, 1.5f), cornerSize);
    g.setColour (Colours::well);
    g.fillRoundedRectangle (area, cornerSize);
    // An inner shadow fading down from the top edge over 10 pixels, or over 40% of the height when
    // that is less. A 20-pixel-high well fades over 8 pixels.
    juce::ColourGradient inner (juce::Colours::black.withAlpha (0.6f), area.getX(), area.getY(), juce::Colours::transparentBlack, area.getX(), area.getY() + juce::jmin (10.0f, area.getHeight() * 0.4f), false);
    g.setGradientFill (inner);
    g.fillRoundedRectangle (area, cornerSize);
    g.setColour (juce::Colours::black.withAlpha (0.8f));
    // A dark outline closes the recess over the fill and the shadow.
    g.drawRoundedRectangle (area, cornerSize, 1.2f);
}

void softShadow (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float spread, float alpha)
{
    // One ring per whole pixel of spread, at least one. A spread of 3 draws rings grown by 3, 2
    // and 1 pixels, outermost first.
    const int steps = juce::jmax (1, (int) spread);
    for (int i = steps; i > 0; --i)
    {
        const auto grow = (float) i;
        // Each ring's alpha is alpha / steps × 1.6 × (1 − i/(steps+1)), so outer rings are
        // fainter. With spread 3 and alpha 0.5, the rings get about 0.067, 0.133 and 0.2, and
        // their overlap deepens the shadow towards the shape.
        g.setColour (juce::Colours::black.withAlpha (alpha / (float) steps * 1.6f * (1.0f - (float) i / (float) (steps + 1))));
        // The corner grows with the ring, so each ring stays concentric with the shape.
        g.fillRoundedRectangle (area.expanded (grow), cornerSize + grow);
    }
}

void faderSlot (juce::Graphics& g, float centreX, float top, float bottom, const juce::Array<float>& ticks, float tickWidth, int majorTick)
{
    // Tick values are proportions of the travel: 0 lands at bottom and 1 at top.
    for (int i = 0; i < ticks.size(); ++i)
    {
        // With top 100, bottom 300 and a tick of 0.25, the mark lands at y = 300 − 0.25 × 200 =
        // 250.
        const auto y = bottom - ticks[i] * (bottom - top);
        // The default majorTick of −1 matches no index, so every tick is then drawn minor.
        const auto major = i == majorTick;
        g.setColour (major ? Colours::caption : Colours::dimCaption.withAlpha (0.8f));
        const auto w = major ? tickWidth * 1.25f : tickWidth;
        // Marks sit on both sides, starting 4 pixels from the centre line, which leaves a gap
        // beside the 6-pixel slot. Major marks are 25% longer and half a pixel thicker.
        g.fillRect (centreX - 4.0f - w, y - 1.0f, w, major ? 2.5f : 2.0f);
        g.fillRect (centreX + 4.0f, y - 1.0f, w, major ? 2.5f : 2.0f);
    }

    // The slot extends 4 pixels beyond the travel at each end, so a cap centred at either end
    // still sits over it.
    const auto slot = juce::Rectangle<float> (centreX - 3.0f, top - 4.0f, 6.0f, bottom - top + 8.0f);
    g.setColour (juce::Colours::white.withAlpha (0.1f));
    g.fillRoundedRectangle (slot.translated (0.0f, 1.5f), 3.0f);
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (slot, 3.0f);
}

void glow (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour, float alpha)
{
    // Radial from full alpha at the centre to zero at the given radius.
    juce::ColourGradient halo (colour.withAlpha (alpha), centre.x, centre.y, colour.withAlpha (0.0f), centre.x + radius, centre.y, true);
    g.setGradientFill (halo);
    // The filled circle has the same radius as the gradient, so the halo ends exactly where it
    // fades out.
    g.fillEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
}

void rubberKey (juce::Graphics& g, juce::Rectangle<float> area, const Key& key, bool on, KeyState state, juce::Colour overAccent)
{
    // Everything scales from the shorter side. On a 90×90 key: size 90, corner 14.4, and the face
    // is inset 9 pixels to 72×72.
    const auto size = juce::jmin (area.getWidth(), area.getHeight());
    const auto corner = size * 0.16f;
    const auto down = state == KeyState::down;
    // over is true for the down state too, so a pressed key also gets the hover brightening before
    // it is darkened.
    const auto over = state != KeyState::normal;
    auto face = area.reduced (size * 0.1f);

    // A raised key casts a shadow 3 pixels low with an 8% spread; a pressed one casts it 1 pixel
    // low with 5%. For size 90 that is 7 shadow rings versus 4.
    softShadow (g, face.translated (0.0f, down ? 1.0f : 3.0f), corner, size * (down ? 0.05f : 0.08f), 0.55f);
    if (on)
        glow (g, face.getCentre(), face.getWidth() * 0.75f, key.lit, over ? 0.5f : 0.38f);

    if (down)
        face = face.translated (0.0f, 1.5f);

    // Skirt, then the face.
    g.setColour (juce::Colour (0xff141518));
    g.fillRoundedRectangle (face, corner);
    // The top surface is inset 2.5% and trimmed a further 2% at the bottom, so a strip of the dark
    // skirt shows below it. For size 90 that is a 2.25-pixel inset with 1.8 pixels more off the
    // bottom.
    const auto top = face.reduced (size * 0.025f).withTrimmedBottom (size * 0.02f);
    juce::Colour upper = on ? key.lit.brighter (0.25f) : Colours::keyTop;
    juce::Colour lower = on ? key.lit.darker (0.45f) : Colours::keyBottom;
    // Hover brightening comes first and press darkening after it. A pressed key, being also
    // "over", ends up brightened and then darkened.
    if (over)
    {
        upper = upper.brighter (0.18f);
        lower = lower.brighter (0.15f);
    }
    if (down)
    {
        upper = upper.darker (0.2f);
        lower = lower.darker (0.15f);
    }
    g.setGradientFill (juce::ColourGradient (upper, top.getX(), top.getY(), lower, top.getX(), top.getBottom(), false));
    g.fillRoundedRectangle (top, corner * 0.85f);

    if (on)
    {
        // Light from inside the rubber.
        juce::ColourGradient inner (juce::Colours::white.withAlpha (0.45f), top.getCentreX(), top.getCentreY(), juce::Colours::transparentWhite, top.getCentreX(), top.getY() - top.getHeight() * 0.1f, true);
        // Radial from the face centre to just above its top edge, so the inner light fills most of
        // a lit key.
        g.setGradientFill (inner);
        g.fillRoundedRectangle (top, corner * 0.85f);
    }

    // Gloss along the top edge.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (on ? 0.35f : 0.16f), top.getX(), top.getY(), juce::Colours::transparentWhite, top.getX(), top.getY() + top.getHeight() * 0.45f, false));
    // The gloss covers only the upper 45% of the face, fading out within that band.
    g.fillRoundedRectangle (top.withHeight (top.getHeight() * 0.45f), corner * 0.85f);

    // overAccent defaults to an empty Colour, which is transparent, so this ring appears only when
    // a caller passes an accent.
    if (over && ! overAccent.isTransparent())
    {
        g.setColour (overAccent);
        // The accent ring is at least 2 pixels wide, or 3% of size on larger keys.
        g.drawRoundedRectangle (top.reduced (1.0f), corner * 0.8f, juce::jmax (2.0f, size * 0.03f));
    }

    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.drawRoundedRectangle (face, corner, 1.2f);

    // On a lit key, the ink is dark when the lit colour's perceived brightness is above 0.62,
    // otherwise white. On an unlit key, it is white when hovered and the caption colour otherwise.
    const auto ink = on ? (key.lit.getPerceivedBrightness() > 0.62f ? juce::Colour (0xff1b1b1d) : juce::Colours::white)
                        : (over ? juce::Colours::white : Colours::caption);
    // An icon replaces the label entirely, and the early return skips all text layout.
    if (key.icon != nullptr)
    {
        key.icon (g, top, ink);
        return;
    }

    const auto lines = juce::StringArray::fromLines (key.label);
    // The height is the lesser of 22% of the face height and 60% shared among the lines, then
    // scaled by labelScale. On a 70-pixel face one line gets 15.4; three lines get min(15.4, 14) =
    // 14.
    const auto height = juce::jmin (top.getHeight() * 0.22f, top.getHeight() * 0.6f / (float) lines.size()) * key.labelScale;
    auto font = captionFont (height);
    auto widest = 0.0f;
    for (const auto& line : lines)
        widest = juce::jmax (widest, font.getStringWidthFloat (line));
    // If the widest line exceeds 84% of the face width, the font is squeezed horizontally instead
    // of shrunk. A 100-pixel line on a 100-pixel face gets a scale of 0.84.
    if (widest > top.getWidth() * 0.84f)
        font = font.withHorizontalScale (top.getWidth() * 0.84f / widest);

    g.setFont (font);
    // The text block is centred on the face, with each line taking 1.1 × height.
    auto textArea = top.withSizeKeepingCentre (top.getWidth(), height * 1.1f * (float) lines.size());
    for (const auto& line : lines)
    {
        const auto lineArea = textArea.removeFromTop (height * 1.1f);
        // Only unlit keys get the dark one-pixel shadow under their text.
        if (! on)
        {
            g.setColour (juce::Colours::black.withAlpha (0.6f));
            g.drawText (line, lineArea.translated (0.0f, 1.0f), juce::Justification::centred, false);
        }
        g.setColour (ink);
        g.drawText (line, lineArea, juce::Justification::centred, false);
    }
}

void knobFace (juce::Graphics& g, juce::Point<float> centre, float radius, float angle, juce::Colour pointer, bool knurled)
{
    const auto body = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);

    // Skirt with knurling.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5c5e64), body.getX(), body.getY(), juce::Colour (0xff141517), body.getRight(), body.getBottom(), false));
    // The knurled ring and the cap are painted over this skirt disc.
    g.fillEllipse (body);
    if (knurled)
    {
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        // 72 ridges, one every 5 degrees, running from 86% to 99% of the radius.
        for (int i = 0; i < 72; ++i)
        {
            const auto a = (float) i * juce::MathConstants<float>::twoPi / 72.0f;
            g.drawLine (juce::Line<float> (centre.getPointOnCircumference (radius * 0.86f, a), centre.getPointOnCircumference (radius * 0.99f, a)), radius * 0.025f);
        }
    }

    // Cap, lit from above.
    const auto cap = body.reduced (radius * (knurled ? 0.16f : 0.1f));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff55575d), cap.getCentreX(), cap.getY(), juce::Colour (0xff202124), cap.getCentreX(), cap.getBottom(), false));
    g.fillEllipse (cap);
    // The cap is inset 16% on knurled knobs to leave room for the ridges, and 10% otherwise.
    juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.22f), cap.getCentreX(), cap.getY() + cap.getHeight() * 0.2f, juce::Colours::transparentWhite, cap.getCentreX(), cap.getY() + cap.getHeight() * 0.75f, true);
    g.setGradientFill (sheen);
    g.fillEllipse (cap);
    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.drawEllipse (cap, radius * 0.03f);
    // Outlines both the cap and, half a pixel inside its edge, the body.
    g.drawEllipse (body.reduced (0.5f), radius * 0.03f);

    // Pointer line from near the centre to the edge of the cap.
    const auto from = centre.getPointOnCircumference (cap.getWidth() * 0.16f, angle);
    const auto to = centre.getPointOnCircumference (cap.getWidth() * 0.46f, angle);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    // A wider dark line, lengthened one pixel at its inner end by the negative shortening, is
    // drawn first as an outline under the pointer.
    g.drawLine (juce::Line<float> (from, to).withShortenedStart (-1.0f), radius * 0.11f);
    g.setColour (pointer);
    g.drawLine (juce::Line<float> (from, to), radius * 0.07f);
}

void knobScale (juce::Graphics& g, juce::Point<float> centre, float innerRadius, float outerRadius, int ticks, float thickness)
{
    for (int i = 0; i < ticks; ++i)
    {
        // Ticks are spread evenly from knobStartAngle to knobEndAngle, using ticks − 1 as the
        // divisor. With 11 ticks over the 270-degree travel, they sit 27 degrees apart.
        const auto a = knobStartAngle + (knobEndAngle - knobStartAngle) * (float) i / (float) (ticks - 1);
        // The ends are major, and so is the middle tick when the count is odd: with 11 ticks,
        // indices 0, 5 and 10. An even count has no middle index for which i × 2 equals ticks − 1.
        const auto major = i == 0 || i == ticks - 1 || i * 2 == ticks - 1;
        // Minor ticks start 35% of the way from the inner to the outer radius, so they are shorter
        // than the major ones.
        const auto r0 = major ? innerRadius : innerRadius + (outerRadius - innerRadius) * 0.35f;
        g.setColour (major ? Colours::caption : Colours::dimCaption);
        g.drawLine (juce::Line<float> (centre.getPointOnCircumference (r0, a), centre.getPointOnCircumference (outerRadius, a)), major ? thickness * 1.3f : thickness);
    }
}

void lamp (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, bool lit)
{
    // The lens is inset 12% of the area width on every side.
    const auto lens = area.reduced (area.getWidth() * 0.12f);
    if (lit)
        glow (g, lens.getCentre(), area.getWidth() * 0.5f, colour, 0.55f);
    g.setColour (juce::Colour (0xff0c0c0d));
    // A dark bezel 6% of the width wider than the lens.
    g.fillEllipse (lens.expanded (area.getWidth() * 0.06f));
    // An unlit lamp keeps a hint of its hue: saturation cut to 35% and the colour darkened.
    const auto base = lit ? colour : colour.withSaturation (colour.getSaturation() * 0.35f).darker (1.6f);
    // Radial gradient with its bright centre 20% above the lens middle, reaching the darker tone
    // just below the lens.
    g.setGradientFill (juce::ColourGradient (base.brighter (lit ? 0.6f : 0.2f), lens.getCentreX(), lens.getCentreY() - lens.getHeight() * 0.2f, base.darker (0.5f), lens.getCentreX(), lens.getBottom() + lens.getHeight() * 0.2f, true));
    g.fillEllipse (lens);
    g.setColour (juce::Colours::white.withAlpha (lit ? 0.7f : 0.25f));
    // A highlight 40% wide and 25% high, raised 22% of the lens height above centre, brighter when
    // lit.
    g.fillEllipse (lens.withSizeKeepingCentre (lens.getWidth() * 0.4f, lens.getHeight() * 0.25f).translated (0.0f, -lens.getHeight() * 0.22f));
}
} // namespace Art
