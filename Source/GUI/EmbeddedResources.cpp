/*
 * Exposes resource byte arrays defined elsewhere under the char-pointer names that the font and
 * BinaryData users read. It also provides getNamedResource, which looks up the two app icons by
 * name.
 */
#include "EmbeddedResources.h"

#include <cstdint>

extern const unsigned char resource_DelargeFont_delarge[];
extern const int resource_DelargeFont_delargeSize;
extern const unsigned char resource_ZurichBdExBTFont_zurichbdedbt[];
extern const int resource_ZurichBdExBTFont_zurichbdedbtSize;
extern const unsigned char resource_BinaryData_Ko40AppIcon32x32_png[];
extern const int resource_BinaryData_Ko40AppIcon32x32_pngSize;
extern const unsigned char resource_BinaryData_Ko40AppIcon512x512_png[];
extern const int resource_BinaryData_Ko40AppIcon512x512_pngSize;

// reinterpret_cast changes only the pointer type; the names point at the same bytes.
const char* const DelargeFont::delarge = reinterpret_cast<const char*> (resource_DelargeFont_delarge);
const int DelargeFont::delargeSize = resource_DelargeFont_delargeSize;
const char* const ZurichBdExBTFont::zurichbdedbt = reinterpret_cast<const char*> (resource_ZurichBdExBTFont_zurichbdedbt);
const int ZurichBdExBTFont::zurichbdedbtSize = resource_ZurichBdExBTFont_zurichbdedbtSize;

namespace BinaryData
{
const char* const Ko40AppIcon32x32_png = reinterpret_cast<const char*> (resource_BinaryData_Ko40AppIcon32x32_png);
const int Ko40AppIcon32x32_pngSize = resource_BinaryData_Ko40AppIcon32x32_pngSize;
const char* const Ko40AppIcon512x512_png = reinterpret_cast<const char*> (resource_BinaryData_Ko40AppIcon512x512_png);
const int Ko40AppIcon512x512_pngSize = resource_BinaryData_Ko40AppIcon512x512_pngSize;

namespace
{
    // A base-31 polynomial hash over the name's bytes, read as unsigned and wrapping modulo 2^32.
    std::uint32_t nameHash (const char* name)
    {
        std::uint32_t hash = 0;
        while (*name != 0)
            hash = 31 * hash + static_cast<std::uint32_t> (static_cast<unsigned char> (*name++));
        return hash;
    }
} // namespace

// Hashes the requested name once and returns the first entry whose name hashes to the same value,
// setting dataSizeInBytes. Font resources are not in the table, so they are never found here.
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    struct Entry
    {
        const char* name;
        const char* data;
        int size;
    };
    const Entry entries[] { { "Ko40AppIcon32x32_png", Ko40AppIcon32x32_png, Ko40AppIcon32x32_pngSize },
                            { "Ko40AppIcon512x512_png", Ko40AppIcon512x512_png, Ko40AppIcon512x512_pngSize } };

    // The null check in the loop stops a null name from matching anything, whatever hash stands in
    // for it.
    const auto hash = resourceNameUTF8 != nullptr ? nameHash (resourceNameUTF8) : 0;
    for (const auto& entry : entries)
    {
        if (resourceNameUTF8 != nullptr && nameHash (entry.name) == hash)
        {
            dataSizeInBytes = entry.size;
            return entry.data;
        }
    }

    // With no match or a null name, the size is set to 0 and null is returned.
    dataSizeInBytes = 0;
    return nullptr;
}
} // namespace BinaryData
