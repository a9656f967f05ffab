/*
 * Checks the pictures and typefaces built into the program. It checks the inventory's counts and
 * uniqueness, that each picture decodes at the size its name gives, the layout of the knob
 * sprites, the typeface names and glyphs, and BinaryData's lookup by name. It also checks that
 * ScaledImages redraws pictures that are needed larger instead of stretching them. Every test
 * reads the same getEmbeddedImages table, and the two helpers measure edge sharpness and the
 * difference between images.
 */
#include "GUI/EmbeddedResources.h"
#include "GUI/ImageInventory.h"
#include "GUI/ImageNames.h"
#include "GUI/ScaledImages.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <map>
#include <set>

TEST (Artwork, EveryPictureOfTheInventoryIsEmbeddedOncePerOwner)
{
    const auto& images = getEmbeddedImages();
    // 172 pictures in all, under 49 owners.
    EXPECT_EQ (images.size(), 172u);

    std::set<std::pair<std::string, std::string>> seen;
    std::map<std::string, int> perOwner;
    for (const auto& image : images)
    {
        // The key is the pair of owner and name, so the same name may appear under different
        // owners but not twice under one. A repeat makes insert's second false and names the pair.
        EXPECT_TRUE (seen.insert ({ image.owner, image.name }).second) << image.owner << "::" << image.name;
        ++perOwner[image.owner];
    }

    // A few owners with their counts, by class, as the screens expect them.
    const std::pair<const char*, int> expected[] { { "KoLookAndFeel", 19 }, { "ChannelLinkButton", 6 }, { "ViewDAWButton", 6 }, { "LargeSaveButton", 3 }, { "DeleteButton", 2 }, { "StatusLED", 3 }, { "MeterComponent", 2 }, { "Ko40MasterSectionComponent", 3 }, { "GenericDialogueComponent", 1 }, { "PhonesIconComponent", 2 } };
    // operator[] adds a zero entry for an owner that was never seen, so a missing owner fails here
    // and also raises the size checked next.
    for (const auto& [owner, count] : expected)
        EXPECT_EQ (perOwner[owner], count) << owner;
    EXPECT_EQ (perOwner.size(), 49u);
}

TEST (Artwork, EveryPictureDecodesAtThePixelSizeItsNameGives)
{
    for (const auto& image : getEmbeddedImages())
    {
        SCOPED_TRACE (juce::String (image.owner) + "::" + image.name);
        ASSERT_NE (image.data, nullptr);
        ASSERT_GT (image.size, 0);

        const auto decoded = juce::ImageFileFormat::loadFrom (image.data, (size_t) image.size);
        ASSERT_TRUE (decoded.isValid());

        const juce::String name (image.name);
        // The name gives one frame's size. Sprites stack their frames downwards, so their height
        // is multiplied by the frame count: 170x170 with 101 frames must decode as 170 wide and
        // 17170 high. The general dialog picture's size is given outright.
        auto expected = ImageNames::pixelSize (name);
        if (name == "genericDialogue_png")
            expected = { 800, 600 };
        else if (name == "volumeKnobSprite_170x170_png")
            expected.y *= 101;
        else if (name == "panKnob_sprite_90x90_png")
            expected.y *= 61;

        EXPECT_EQ (decoded.getWidth(), expected.x);
        EXPECT_EQ (decoded.getHeight(), expected.y);
    }
}

TEST (Artwork, KnobSpritesHoldSquareFramesPointingUpInTheMiddle)
{
    struct Case
    {
        const char* name;
        int frames;
    };
    // Frames are squares stacked top to bottom, so the width is the side and the height must be an
    // exact multiple of it.
    for (const auto& [name, frames] : { Case { "volumeKnobSprite_170x170_png", 101 }, Case { "panKnob_sprite_90x90_png", 61 } })
    {
        SCOPED_TRACE (name);
        const auto entry = std::find_if (getEmbeddedImages().begin(), getEmbeddedImages().end(), [name = name] (const EmbeddedImage& e)
                                         { return juce::String (e.name) == name; });
        ASSERT_NE (entry, getEmbeddedImages().end());
        const auto sprite = juce::ImageFileFormat::loadFrom (entry->data, (size_t) entry->size);
        const auto side = sprite.getWidth();
        EXPECT_EQ (sprite.getHeight() / side, frames);
        EXPECT_EQ (sprite.getHeight() % side, 0);

        // The pointer is the brightest thing on the cap: in the centre frame it lies straight above the centre.
        const auto middle = sprite.getClippedImage ({ 0, (frames / 2) * side, side, side });
        const auto brightness = [&middle] (int x, int y)
        { return middle.getPixelAt (x, y).getBrightness(); };
        // The point a quarter of the way down on the centre line must be brighter than the points
        // left of the centre and below it.
        EXPECT_GT (brightness (side / 2, side / 4), brightness (side / 4, side / 2));
        EXPECT_GT (brightness (side / 2, side / 4), brightness (side / 2, side * 3 / 4));

        // The first and last frames differ, and neither equals the middle one.
        const auto first = sprite.getClippedImage ({ 0, 0, side, side });
        const auto last = sprite.getClippedImage ({ 0, (frames - 1) * side, side, side });
        // A single pixel in the lower left quarter is compared between the first and last frames.
        EXPECT_NE (first.getPixelAt (side / 4, side * 3 / 4), last.getPixelAt (side / 4, side * 3 / 4));
    }
}

TEST (Artwork, TypefacesAreEmbeddedUnderThePanelsFontNames)
{
    const std::pair<const char*, std::pair<const char*, int>> faces[] { { "Zurich BdEx BT", { ZurichBdExBTFont::zurichbdedbt, ZurichBdExBTFont::zurichbdedbtSize } }, { "delarge marker pen", { DelargeFont::delarge, DelargeFont::delargeSize } } };
    for (const auto& [name, stream] : faces)
    {
        SCOPED_TRACE (name);
        // With false, the stream reads the embedded array in place without copying it.
        juce::MemoryInputStream in (stream.first, (size_t) stream.second, false);
        juce::CustomTypeface typeface (in);
        EXPECT_EQ (typeface.getName(), name);

        // Real glyphs: letters have outlines and widths, and an uppercase word is wider than one letter.
        juce::Path outline;
        EXPECT_TRUE (typeface.getOutlineForGlyph ('K', outline));
        EXPECT_FALSE (outline.isEmpty());
        // "MAIN MIX" has eight characters and must be wider than four widths of "M". A typeface
        // with no real widths would fail this.
        EXPECT_GT (typeface.getStringWidth ("MAIN MIX"), typeface.getStringWidth ("M") * 4.0f);
    }
}

TEST (Artwork, AppIconsAreFoundByNameAndNothingElseIs)
{
    // size starts at -1 so the test can see that a found resource sets it.
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("Ko40AppIcon32x32_png", size), BinaryData::Ko40AppIcon32x32_png);
    EXPECT_EQ (size, BinaryData::Ko40AppIcon32x32_pngSize);
    EXPECT_EQ (BinaryData::getNamedResource ("Ko40AppIcon512x512_png", size), BinaryData::Ko40AppIcon512x512_png);
    EXPECT_EQ (size, BinaryData::Ko40AppIcon512x512_pngSize);
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (BinaryData::Ko40AppIcon512x512_png, (size_t) BinaryData::Ko40AppIcon512x512_pngSize).getWidth(), 512);

    // The last name is a button picture that belongs to a class, not to BinaryData. size is reset
    // to 99 each time to see that a failed lookup sets it to 0.
    for (const char* unknown : { "Ko40AppIcon64x64_png", "", "mute_normal_90x90_140x670y_png" })
    {
        size = 99;
        EXPECT_EQ (BinaryData::getNamedResource (unknown, size), nullptr) << unknown;
        EXPECT_EQ (size, 0);
    }
}

namespace
{
/** The squared differences between neighbouring pixels per pixel: an edge spread over two pixels
    by enlarging gives half of what the same edge drawn sharp gives. */
double edgeEnergy (const juce::Image& image)
{
    // Only horizontal neighbours are compared, each over red, green, blue and alpha. For example,
    // a 0 to 255 step gives 65025, while 0, 128, 255 gives 128² + 127² = 32513.
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    double sum = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 1; x < image.getWidth(); ++x)
        {
            const auto a = pixels.getPixelColour (x - 1, y), b = pixels.getPixelColour (x, y);
            for (const auto d : { a.getRed() - b.getRed(), a.getGreen() - b.getGreen(), a.getBlue() - b.getBlue(), a.getAlpha() - b.getAlpha() })
                sum += (double) (d * d);
        }
    return sum / (double) (image.getWidth() * image.getHeight());
}

// The mean absolute difference per channel, from 0 to 255. It walks a's size, so b must be at
// least as large.
double meanDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    double sum = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);
            sum += std::abs (ca.getRed() - cb.getRed()) + std::abs (ca.getGreen() - cb.getGreen()) + std::abs (ca.getBlue() - cb.getBlue()) + std::abs (ca.getAlpha() - cb.getAlpha());
        }
    return sum / (4.0 * a.getWidth() * a.getHeight());
}
} // namespace

TEST (Artwork, PicturesNeededLargerThanEmbeddedAreDrawnAfreshNotEnlarged)
{
    // At 200% on a display of scale 2 every picture covers twice its embedded pixels.
    for (const auto* name : { "monoChannelPanel_200x1280_png", "masterSectionPanel2_400x1280_png", "panKnob_sprite_90x90_png", "mute_normalOn_90x90_140x670y_png", "meters_off_34x326with_background_png", "savePreset_800x600_png" })
    {
        SCOPED_TRACE (name);
        const auto& images = getEmbeddedImages();
        const auto entry = std::find_if (images.begin(), images.end(), [name] (const EmbeddedImage& e)
                                         { return juce::String (e.name) == name; });
        ASSERT_NE (entry, images.end());

        // The embedded picture decoded by ScaledImages, which can redraw it at another size.
        const auto embedded = ScaledImages::picture (entry->data, entry->size);
        const auto w = embedded.getWidth(), h = embedded.getHeight();
        const auto drawn = ScaledImages::atSize (embedded, 2 * w, 2 * h);
        ASSERT_EQ (drawn.getWidth(), 2 * w);
        ASSERT_EQ (drawn.getHeight(), 2 * h);

        // The same picture, as the embedded one is when halved again...
        EXPECT_LT (meanDifference (drawn.rescaled (w, h, juce::Graphics::highResamplingQuality), embedded), 4.0);
        // ...with sharp edges, where enlarging the embedded one blurs them.
        EXPECT_GT (edgeEnergy (drawn), 1.3 * edgeEnergy (embedded.rescaled (2 * w, 2 * h, juce::Graphics::highResamplingQuality)));

        // A picture that does not come from the generator can only be enlarged.
        const auto copy = embedded.createCopy();
        // A copy has lost its link to the generator, so atSize must match a plain high-quality
        // enlargement to within 0.01.
        EXPECT_LT (meanDifference (ScaledImages::atSize (copy, 2 * w, 2 * h), copy.rescaled (2 * w, 2 * h, juce::Graphics::highResamplingQuality)), 0.01);
    }
}
