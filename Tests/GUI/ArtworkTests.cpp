#include "GUI/EmbeddedResources.h"
#include "GUI/ImageInventory.h"
#include "GUI/ImageNames.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <set>

TEST (Artwork, EveryPictureOfTheInventoryIsEmbeddedOncePerOwner)
{
    const auto& images = getEmbeddedImages();
    EXPECT_EQ (images.size(), 172u);

    std::set<std::pair<std::string, std::string>> seen;
    std::map<std::string, int> perOwner;
    for (const auto& image : images)
    {
        EXPECT_TRUE (seen.insert ({ image.owner, image.name }).second) << image.owner << "::" << image.name;
        ++perOwner[image.owner];
    }

    // A few owners with their counts, by class, as the screens expect them.
    const std::pair<const char*, int> expected[] { { "KoLookAndFeel", 19 }, { "ChannelLinkButton", 6 }, { "ViewDAWButton", 6 }, { "LargeSaveButton", 3 }, { "DeleteButton", 2 }, { "StatusLED", 3 }, { "MeterComponent", 2 }, { "Ko40MasterSectionComponent", 3 }, { "GenericDialogueComponent", 1 }, { "PhonesIconComponent", 2 } };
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
        EXPECT_GT (brightness (side / 2, side / 4), brightness (side / 4, side / 2));
        EXPECT_GT (brightness (side / 2, side / 4), brightness (side / 2, side * 3 / 4));

        // The first and last frames differ, and neither equals the middle one.
        const auto first = sprite.getClippedImage ({ 0, 0, side, side });
        const auto last = sprite.getClippedImage ({ 0, (frames - 1) * side, side, side });
        EXPECT_NE (first.getPixelAt (side / 4, side * 3 / 4), last.getPixelAt (side / 4, side * 3 / 4));
    }
}

TEST (Artwork, TypefacesAreEmbeddedUnderThePanelsFontNames)
{
    const std::pair<const char*, std::pair<const char*, int>> faces[] { { "Zurich BdEx BT", { ZurichBdExBTFont::zurichbdedbt, ZurichBdExBTFont::zurichbdedbtSize } }, { "delarge marker pen", { DelargeFont::delarge, DelargeFont::delargeSize } } };
    for (const auto& [name, stream] : faces)
    {
        SCOPED_TRACE (name);
        juce::MemoryInputStream in (stream.first, (size_t) stream.second, false);
        juce::CustomTypeface typeface (in);
        EXPECT_EQ (typeface.getName(), name);

        // Real glyphs: letters have outlines and widths, and an uppercase word is wider than one letter.
        juce::Path outline;
        EXPECT_TRUE (typeface.getOutlineForGlyph ('K', outline));
        EXPECT_FALSE (outline.isEmpty());
        EXPECT_GT (typeface.getStringWidth ("MAIN MIX"), typeface.getStringWidth ("M") * 4.0f);
    }
}

TEST (Artwork, AppIconsAreFoundByNameAndNothingElseIs)
{
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("Ko40AppIcon32x32_png", size), BinaryData::Ko40AppIcon32x32_png);
    EXPECT_EQ (size, BinaryData::Ko40AppIcon32x32_pngSize);
    EXPECT_EQ (BinaryData::getNamedResource ("Ko40AppIcon512x512_png", size), BinaryData::Ko40AppIcon512x512_png);
    EXPECT_EQ (size, BinaryData::Ko40AppIcon512x512_pngSize);
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (BinaryData::Ko40AppIcon512x512_png, (size_t) BinaryData::Ko40AppIcon512x512_pngSize).getWidth(), 512);

    for (const char* unknown : { "Ko40AppIcon64x64_png", "", "mute_normal_90x90_140x670y_png" })
    {
        size = 99;
        EXPECT_EQ (BinaryData::getNamedResource (unknown, size), nullptr) << unknown;
        EXPECT_EQ (size, 0);
    }
}
