/*
 * Decides whether bytes are strict UTF-8 by decoding each sequence and checking its value, and
 * turns only bytes that pass into a juce::String.
 */
#include "OutsideText.h"

namespace OutsideText
{
bool isValidUtf8 (const char* bytes, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const auto* end = p + length;

    while (p < end)
    {
        const unsigned char lead = *p++;

        if (lead == 0)
            return false;

        if (lead < 0x80)
            continue;

        int continuation = 0;
        uint32_t codePoint = 0, smallest = 0;

        // The lead's high bits give the count of continuation bytes; a lone continuation byte
        // (10xxxxxx), or a lead of 0xF8 and up, reaches the else and fails.
        if ((lead & 0xE0) == 0xC0)
        {
            continuation = 1;
            codePoint = lead & 0x1Fu;
            smallest = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            continuation = 2;
            codePoint = lead & 0x0Fu;
            smallest = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            continuation = 3;
            codePoint = lead & 0x07u;
            smallest = 0x10000;
        }
        else
        {
            return false;
        }

        // Checked before reading on, so a sequence cut off by the end fails instead of being read
        // past it.
        if (end - p < continuation)
            return false;

        for (int i = 0; i < continuation; ++i)
        {
            const unsigned char next = *p++;
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }

        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), surrogates (ED A0 80 is 0xD800)
        // and values past U+10FFFF (F4 90 80 80 is 0x110000).
        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
    }

    return true;
}

std::optional<juce::String> toString (const std::string& bytes)
{
    if (! isValidUtf8 (bytes))
        return std::nullopt;

    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}
} // namespace OutsideText
