#pragma once

#include <string_view>

/** The plain XML that state and preset documents are written in, checked before
    juce::XmlDocument sees a document: that parser recurses once per element level (a deep file
    overflows the stack), expands DTD entities (a small file can ask for gigabytes) and loops for
    ever on some text after a processing instruction. */
namespace DocumentText
{
/** True for plain XML nested at most maximumDepth elements deep: one root element, attributes
    in quotes with no name twice in one element, the five named entities, character references
    to real characters, comments, CDATA and processing instructions (inside an element, followed
    by markup, not text), and nothing else (no DTD, no other entities). The bytes must already be
    valid UTF-8. One pass, linear in the length. */
bool isPlainXml (std::string_view text, int maximumDepth);
} // namespace DocumentText
