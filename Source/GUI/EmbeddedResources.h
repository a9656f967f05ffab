#pragma once

// Every picture and typeface of the program is compiled in by the artwork generator as a byte array
// named resource_<owner>_<name> with a byte count resource_<owner>_<name>Size. A class that draws
// a picture owns it as a pair of static members named after it: the bytes and their count.

/** Declares, inside a class, the static members of one embedded picture. */
#define KO40_IMAGE(name)           \
    static const char* const name; \
    static const int name##Size;

/** Defines the members of a picture at namespace scope, from the resource generated for an owner. */
#define KO40_EMBEDDED_IMAGE_OF(Class, owner, name)                                             \
    extern const unsigned char resource_##owner##_##name[];                                    \
    extern const int resource_##owner##_##name##Size;                                          \
    const char* const Class::name = reinterpret_cast<const char*> (resource_##owner##_##name); \
    const int Class::name##Size = resource_##owner##_##name##Size;

/** The same, for a picture whose owner is the class itself. */
#define KO40_EMBEDDED_IMAGE(Class, name) KO40_EMBEDDED_IMAGE_OF (Class, Class, name)

/** The typeface stream of the scribble strips, serialised as a juce::CustomTypeface named "delarge marker pen". */
struct DelargeFont
{
    static const char* const delarge;
    static const int delargeSize;
};

/** The typeface stream of every other text, serialised as a juce::CustomTypeface named "Zurich BdEx BT". */
struct ZurichBdExBTFont
{
    static const char* const zurichbdedbt;
    static const int zurichbdedbtSize;
};

namespace BinaryData
{
extern const char* const Ko40AppIcon32x32_png;
extern const int Ko40AppIcon32x32_pngSize;
extern const char* const Ko40AppIcon512x512_png;
extern const int Ko40AppIcon512x512_pngSize;

/** The resource of this name, and its size; null and 0 when there is none. */
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
} // namespace BinaryData
