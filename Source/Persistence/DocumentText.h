#pragma once

#include <string_view>

/** The plain XML that state and preset documents are written in, checked before
    juce::XmlDocument sees a document: that parser recurses once per element level (a deep file
    overflows the stack) and expands DTD entities (a small file can ask for gigabytes). */
namespace DocumentText
{
/** True for plain XML nested at most maximumDepth elements deep: elements, attributes in
    quotes, the five named entities, character references to real characters, comments, CDATA
    and processing instructions, and nothing else (no DTD, no other entities). The bytes must
    already be valid UTF-8. One pass, linear in the length. */
bool isPlainXml (std::string_view text, int maximumDepth);
} // namespace DocumentText
