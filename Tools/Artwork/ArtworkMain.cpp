// Draws every picture of the control panel, converts the two typefaces to the framework's own glyph
// streams, and writes both as PNG files and as one C++ source that embeds them all.

#include "Art.h"
#include "Pictures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <iostream>
#include <set>

namespace
{
/** The glyphs of a font file, renamed, as the framework's serialised typeface stream. */
juce::MemoryBlock makeTypefaceStream (const juce::File& fontFile, const juce::String& name, const juce::String& style)
{
    juce::MemoryBlock fontData;
    if (! fontFile.loadFileAsData (fontData) || fontData.isEmpty())
        return {};

    auto native = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());
    if (native == nullptr)
        return {};

    juce::CustomTypeface custom;
    custom.setCharacteristics (name, style, native->getAscent(), ' ');
    custom.addGlyphsFromOtherTypeface (*native, 32, 95); // printable ASCII
    custom.addGlyphsFromOtherTypeface (*native, 160, 96); // Latin-1
    custom.addGlyphsFromOtherTypeface (*native, 0x2013, 2); // dashes
    custom.addGlyphsFromOtherTypeface (*native, 0x2018, 6); // quotes
    custom.addGlyphsFromOtherTypeface (*native, 0x2026, 1); // the ellipsis of truncated text

    juce::MemoryOutputStream out;
    custom.writeToStream (out);
    return out.getMemoryBlock();
}

/** A byte array as adjacent string literals: far cheaper for the compiler than a list of numbers. */
void writeArray (juce::OutputStream& out, const juce::String& symbol, const void* data, size_t size)
{
    out << "extern const unsigned char " << symbol << "[] =\n\"";
    const auto* bytes = static_cast<const unsigned char*> (data);
    int column = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const auto b = bytes[i];
        if (b >= 32 && b < 127 && b != '"' && b != '\\' && b != '?')
        {
            out.writeByte ((char) b);
            column += 1;
        }
        else
        {
            char escape[5] = { '\\', (char) ('0' + (b >> 6)), (char) ('0' + ((b >> 3) & 7)), (char) ('0' + (b & 7)), 0 };
            out.write (escape, 4);
            column += 4;
        }
        if (column >= 120)
        {
            out << "\"\n\"";
            column = 0;
        }
    }
    out << "\";\nextern const int " << symbol << "Size = " << (int) size << ";\n\n";
}

bool writePng (const juce::Image& image, const juce::File& file, juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream out (bytes, false);
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, out))
        return false;
    out.flush();
    return file.getParentDirectory().createDirectory() && file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** The program's icon at the sizes desktops look for, each drawn afresh by the picture the program
    embeds (scaling one bitmap down would blur the small ones). */
int writeAppIcons (const juce::File& folder, const juce::StringArray& sizes)
{
    const auto pictures = makePictures();
    const auto icon = std::find_if (pictures.begin(), pictures.end(), [] (const Picture& p)
                                    { return p.owner == "BinaryData" && p.name == "Ko40AppIcon512x512_png"; });
    if (icon == pictures.end())
    {
        std::cerr << "ko40_artwork: the app-icon picture is missing\n";
        return 1;
    }

    for (const auto& text : sizes)
    {
        const auto size = text.getIntValue();
        if (size <= 0 || size > 1024 || juce::String (size) != text)
        {
            std::cerr << "ko40_artwork: not an icon size: " << text << "\n";
            return 2;
        }

        juce::Image image (juce::Image::ARGB, size, size, true);
        {
            juce::Graphics g (image);
            icon->paint (g, size, size);
        }

        juce::MemoryBlock png;
        const auto file = folder.getChildFile (text + "x" + text + ".png");
        if (! writePng (image, file, png))
        {
            std::cerr << "ko40_artwork: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}

/** The work of main(), with JUCE running. */
int run (int argc, char** argv)
{
    if (argc >= 3 && juce::String (argv[1]) == "--app-icons")
        return writeAppIcons (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), juce::StringArray (argv + 3, argc - 3));

    if (argc != 4)
    {
        std::cerr << "usage: ko40_artwork OUTPUT_FOLDER BOLD_EXTENDED_FONT MARKER_FONT\n"
                     "       ko40_artwork --app-icons OUTPUT_FOLDER SIZE...\n";
        return 2;
    }

    const juce::File outFolder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto zurich = makeTypefaceStream (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), "Zurich BdEx BT", "Bold");
    const auto delarge = makeTypefaceStream (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]), "delarge marker pen", "Regular");
    if (zurich.isEmpty() || delarge.isEmpty())
    {
        std::cerr << "ko40_artwork: cannot read the fonts " << argv[2] << " and " << argv[3] << "\n";
        return 1;
    }

    // The captions use the very glyphs that the program embeds.
    juce::MemoryInputStream zurichStream (zurich, false);
    Art::setCaptionTypeface (new juce::CustomTypeface (zurichStream));

    juce::MemoryOutputStream source;
    source << "// Generated by ko40_artwork from Tools/Artwork: every embedded picture and typeface.\n\n";
    writeArray (source, "resource_ZurichBdExBTFont_zurichbdedbt", zurich.getData(), zurich.getSize());
    writeArray (source, "resource_DelargeFont_delarge", delarge.getData(), delarge.getSize());

    std::set<juce::String> symbols;
    for (const auto& picture : makePictures())
    {
        const auto symbol = "resource_" + picture.owner + "_" + picture.name;
        if (! symbols.insert (symbol).second || picture.width <= 0 || picture.height <= 0)
        {
            std::cerr << "ko40_artwork: picture listed twice or without a size: " << symbol << "\n";
            return 1;
        }

        juce::Image image (juce::Image::ARGB, picture.width, picture.height, true);
        {
            juce::Graphics g (image);
            picture.paint (g, picture.width, picture.height);
        }

        juce::MemoryBlock png;
        const auto file = outFolder.getChildFile ("images").getChildFile (picture.owner).getChildFile (picture.name + ".png");
        if (! writePng (image, file, png))
        {
            std::cerr << "ko40_artwork: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        writeArray (source, symbol, png.getData(), png.getSize());
    }

    const auto sourceFile = outFolder.getChildFile ("KoEmbeddedResources.cpp");
    if (! sourceFile.replaceWithData (source.getData(), source.getDataSize()))
    {
        std::cerr << "ko40_artwork: cannot write " << sourceFile.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // JUCE lets go of its typefaces and glyph caches when it shuts down, before its leak check at
    // exit; so must the painting code of its caption face.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto status = run (argc, argv);
    Art::setCaptionTypeface (nullptr);
    return status;
}
