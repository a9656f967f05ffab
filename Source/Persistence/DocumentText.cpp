#include "DocumentText.h"

#include <cstdint>
#include <unordered_set>

namespace DocumentText
{
namespace
{
    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // Non-ASCII bytes count as name characters: where JUCE disagrees it opens fewer elements
    // than counted here, never more.
    bool isNameStart (char c)
    {
        const auto u = (unsigned char) c;
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
    }

    bool isNameChar (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    int digitValue (char c, bool hex)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (hex && c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    /** Accepts only what JUCE's parser reads the same way; the depth it counts is then the
        depth of the parser's recursion. */
    class Scanner
    {
    public:
        Scanner (std::string_view t, int maximum)
            : text (t), maximumDepth (maximum) {}

        bool scan()
        {
            int depth = 0;

            while (pos < text.size())
            {
                const char c = text[pos];

                if (c == '<')
                {
                    if (! markup (depth))
                        return false;
                }
                else if (c == '&')
                {
                    if (depth == 0 || afterInstruction || ! entity())
                        return false;
                }
                else
                {
                    // Outside the root, and after a processing instruction inside it, only white space.
                    if ((depth == 0 || afterInstruction) && ! isSpace (c))
                        return false;
                    ++pos;
                }
            }

            return depth == 0;
        }

    private:
        bool startsWith (std::string_view s) const { return text.substr (pos, s.size()) == s; }

        bool skipPast (std::string_view end)
        {
            const auto found = text.find (end, pos);
            if (found == std::string_view::npos)
                return false;
            pos = found + end.size();
            return true;
        }

        bool skipSpaces()
        {
            const auto start = pos;
            while (pos < text.size() && isSpace (text[pos]))
                ++pos;
            return pos != start;
        }

        bool name()
        {
            if (pos >= text.size() || ! isNameStart (text[pos]))
                return false;
            while (pos < text.size() && isNameChar (text[pos]))
                ++pos;
            return true;
        }

        bool expect (char c)
        {
            if (pos >= text.size() || text[pos] != c)
                return false;
            ++pos;
            return true;
        }

        bool markup (int& depth)
        {
            if (startsWith ("<!--"))
            {
                pos += 4;
                return skipPast ("-->");
            }

            if (startsWith ("<?"))
            {
                // Inside an element, JUCE's parser goes round for ever on text that follows a
                // processing instruction: only markup may come next.
                afterInstruction = depth > 0;
                pos += 2;
                return skipPast ("?>");
            }

            afterInstruction = false;

            if (startsWith ("<![CDATA["))
            {
                pos += 9;
                return depth > 0 && skipPast ("]]>");
            }

            if (startsWith ("<!"))
                return false; // a DTD: its entities could expand without bound

            if (startsWith ("</"))
            {
                pos += 2;
                if (! name())
                    return false;
                skipSpaces();
                return expect ('>') && --depth >= 0;
            }

            // One root: JUCE would read the first and drop whatever element follows it.
            if (depth == 0 && rootSeen)
                return false;
            rootSeen = true;

            ++pos;
            if (! name())
                return false;

            // JUCE keeps the first of two attributes of one name; other readers keep the last.
            std::unordered_set<std::string_view> attributeNames;

            for (;;)
            {
                const bool spaced = skipSpaces();

                if (startsWith ("/>"))
                {
                    pos += 2;
                    return true;
                }

                if (expect ('>'))
                    return ++depth <= maximumDepth;

                if (! spaced || ! attribute (attributeNames))
                    return false;
            }
        }

        bool attribute (std::unordered_set<std::string_view>& namesSoFar)
        {
            const auto start = pos;
            if (! name() || ! namesSoFar.insert (text.substr (start, pos - start)).second)
                return false;
            skipSpaces();
            if (! expect ('='))
                return false;
            skipSpaces();

            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
                return false;

            const char quote = text[pos++];

            while (pos < text.size() && text[pos] != quote)
            {
                if (text[pos] == '<')
                    return false;

                if (text[pos] == '&')
                {
                    if (! entity())
                        return false;
                }
                else
                {
                    ++pos;
                }
            }

            return expect (quote);
        }

        bool entity()
        {
            ++pos;

            for (std::string_view named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                if (startsWith (named))
                {
                    pos += named.size();
                    return true;
                }
            }

            if (! expect ('#'))
                return false;

            const bool hex = expect ('x');
            const size_t maximumDigits = hex ? 8 : 12; // as many as JUCE reads before it gives up
            uint64_t code = 0;
            size_t digits = 0;

            for (; pos < text.size() && digitValue (text[pos], hex) >= 0; ++pos)
            {
                if (++digits > maximumDigits)
                    return false;
                code = code * (hex ? 16 : 10) + (uint64_t) digitValue (text[pos], hex);
            }

            // JUCE would put anything it read into its string, even a value that is no character.
            const bool isCharacter = code > 0 && code <= 0x10FFFF && ! (code >= 0xD800 && code <= 0xDFFF);
            return digits > 0 && isCharacter && expect (';');
        }

        std::string_view text;
        const int maximumDepth;
        size_t pos = 0;
        bool rootSeen = false;
        bool afterInstruction = false; // inside an element, with no markup since a processing instruction
    };
} // namespace

bool isPlainXml (std::string_view text, int maximumDepth)
{
    return Scanner (text, maximumDepth).scan();
}
} // namespace DocumentText
