/*
 * Decodes OSC packets into messages and encodes one message into a packet. decode hands the bytes
 * to decodeElement, which tells a bundle from a message by its leading #bundle string and recurses
 * into each bundle element with a depth count. Messages go to decodeMessage, which reads the
 * address, the type tag string and the int, float, string and true/false arguments through Reader.
 * Reader is a cursor over one element's bytes; it reads big-endian 32-bit words and NUL-padded
 * strings and fails rather than move past the end. Any error stops the whole packet, so no
 * messages are returned, and leaves the reason in error.
 */
#include "OscPacket.h"

#include <cstring>

namespace OscPacket
{
namespace
{
    class Reader
    {
    public:
        Reader (const char* d, size_t s)
            : data (d)
            , size (s)
        {
        }

        // An element must fill its bytes exactly; the decoders test atEnd to refuse trailing
        // bytes.
        bool atEnd() const { return position == size; }
        size_t remaining() const { return size - position; }
        const char* current() const { return data + position; }
        // No bounds check here: callers skip only sizes they have already checked against
        // remaining().
        void skip (size_t bytes) { position += bytes; }

        /** A NUL-terminated string padded with NULs to a multiple of four bytes. */
        std::optional<std::string> readString()
        {
            const auto* start = data + position;
            // The terminator is searched for only within the bytes left, so a string without one
            // fails instead of reading past the element.
            const auto* end = static_cast<const char*> (std::memchr (start, 0, size - position));
            if (end == nullptr)
                return std::nullopt;

            const auto length = (size_t) (end - start);
            // Rounds the length plus its terminator up to a multiple of four: length 5 gives 8,
            // length 4 gives 8, length 0 gives 4.
            const auto padded = (length + 4) & ~(size_t) 3;
            if (padded > size - position)
                return std::nullopt;

            // Every padding byte must be NUL; anything else is refused.
            for (auto i = length; i < padded; ++i)
                if (start[i] != 0)
                    return std::nullopt;

            position += padded;
            return std::string (start, length);
        }

        std::optional<uint32_t> readWord()
        {
            if (size - position < 4)
                return std::nullopt;

            const auto* bytes = reinterpret_cast<const uint8_t*> (data + position);
            position += 4;
            // Big-endian: the bytes 00 00 01 02 give 258.
            return (uint32_t) bytes[0] << 24 | (uint32_t) bytes[1] << 16 | (uint32_t) bytes[2] << 8 | (uint32_t) bytes[3];
        }

    private:
        const char* data;
        size_t size;
        size_t position = 0;
    };

    void writeString (std::vector<char>& out, const std::string& text)
    {
        out.insert (out.end(), text.begin(), text.end());
        // Always adds at least one NUL: 4 characters get 4, 5 characters get 3, which matches
        // readString's padding.
        out.insert (out.end(), 4 - text.size() % 4, 0);
    }

    void writeWord (std::vector<char>& out, uint32_t word)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back ((char) (word >> shift));
    }

    // Compared together with its terminating NUL, so the check covers the first 8 bytes, the whole
    // padded string.
    const std::string bundleTag = "#bundle";
    // Bundles inside bundles: a real client nests a level or two at most.
    constexpr int maximumNesting = 4;

    bool fail (std::string& error, const char* why)
    {
        error = why;
        return false;
    }

    bool decodeMessage (Reader& reader, std::vector<Message>& messages, std::string& error)
    {
        Message message;

        const auto address = reader.readString();
        if (! address)
            return fail (error, "the address is not a padded string");
        if (address->empty() || address->front() != '/')
            return fail (error, "an address starts with /");
        // Only printable ASCII is allowed, minus the listed pattern and separator characters;
        // bytes at 0x80 and above fail whether char is signed or not.
        for (const auto c : *address)
            if (c < 0x21 || c > 0x7e || c == '#' || c == '*' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',')
                return fail (error, "the address has a character an OSC address may not have, or a pattern");
        message.address = *address;

        // A message without a type tag string is allowed by OSC 1.0: it has no arguments.
        if (! reader.atEnd())
        {
            const auto tags = reader.readString();
            if (! tags || tags->empty() || tags->front() != ',')
                return fail (error, "the type tags are not a padded string that starts with a comma");

            // Starts after the comma; arguments are read in tag order, and each tag consumes its
            // own bytes.
            for (size_t i = 1; i < tags->size(); ++i)
            {
                switch ((*tags)[i])
                {
                    case 'i':
                    {
                        const auto word = reader.readWord();
                        if (! word)
                            return fail (error, "an int32 argument is cut short");
                        message.arguments.emplace_back ((int32_t) *word);
                        break;
                    }
                    case 'f':
                    {
                        const auto word = reader.readWord();
                        if (! word)
                            return fail (error, "a float32 argument is cut short");
                        float value;
                        // The word's bits are copied into the float unchanged.
                        std::memcpy (&value, &*word, sizeof (value));
                        message.arguments.emplace_back (value);
                        break;
                    }
                    case 's':
                    {
                        auto text = reader.readString();
                        if (! text)
                            return fail (error, "a string argument is not a padded string");
                        message.arguments.emplace_back (std::move (*text));
                        break;
                    }
                    // T and F carry no bytes; the tag alone is the value.
                    case 'T':
                        message.arguments.emplace_back (true);
                        break;
                    case 'F':
                        message.arguments.emplace_back (false);
                        break;
                    default:
                        return fail (error, "an argument type other than i, f, s, T or F");
                }
            }

            if (! reader.atEnd())
                return fail (error, "bytes follow the last argument");
        }

        messages.push_back (std::move (message));
        return true;
    }

    bool decodeElement (const char* data, size_t size, int depth, std::vector<Message>& messages, std::string& error)
    {
        // Applies both to the whole packet and to every bundle element, whose size comes from
        // inside the packet.
        if (size == 0 || size % 4 != 0)
            return fail (error, "an OSC packet is a whole number of 4-byte words");

        // Anything shorter than the tag, or not starting with it, is decoded as a message.
        if (size < bundleTag.size() + 1 || std::memcmp (data, bundleTag.c_str(), bundleTag.size() + 1) != 0)
        {
            Reader reader (data, size);
            return decodeMessage (reader, messages, error);
        }

        // depth counts enclosing bundles, starting at 0 for the top, so at most four levels of
        // bundles are decoded.
        if (depth >= maximumNesting)
            return fail (error, "bundles are nested too deep");

        Reader reader (data, size);
        // The tag is already known to match, so its result is not needed; the two words after it
        // are the time tag, which is read and not kept.
        reader.readString();
        if (! reader.readWord() || ! reader.readWord())
            return fail (error, "a bundle's time tag is cut short");

        while (! reader.atEnd())
        {
            const auto elementSize = reader.readWord();
            // Each element's declared size must fit in what is left, so the recursion never reads
            // past this bundle.
            if (! elementSize || *elementSize > reader.remaining())
                return fail (error, "a bundle element's size runs past the packet");

            if (! decodeElement (reader.current(), *elementSize, depth + 1, messages, error))
                return false;
            reader.skip (*elementSize);
        }

        return true;
    }
} // namespace

std::optional<std::vector<Message>> decode (const void* bytes, size_t size, std::string& error)
{
    // Checked before any decoding; the error text names a number, so it must stay in step with
    // maximumSize.
    if (size > maximumSize)
    {
        error = "the packet is larger than 1024 bytes";
        return std::nullopt;
    }

    std::vector<Message> messages;
    // Messages decoded before a failure are dropped together with this local vector.
    if (! decodeElement (static_cast<const char*> (bytes), size, 0, messages, error))
        return std::nullopt;
    return messages;
}

std::vector<char> encode (const Message& message)
{
    std::vector<char> out;
    // Example: address /a with the int 5 gives /a and two NULs, then ,i and two NULs, then 00 00
    // 00 05: 12 bytes in all.
    writeString (out, message.address);

    std::string tags = ",";
    for (const auto& argument : message.arguments)
    {
        // The tag string is built in argument order, so the tags and the payloads written below
        // line up; a bool becomes T or F and has no payload.
        if (std::holds_alternative<int32_t> (argument))
            tags += 'i';
        else if (std::holds_alternative<float> (argument))
            tags += 'f';
        else if (std::holds_alternative<std::string> (argument))
            tags += 's';
        else
            tags += std::get<bool> (argument) ? 'T' : 'F';
    }
    writeString (out, tags);

    for (const auto& argument : message.arguments)
    {
        if (const auto* i = std::get_if<int32_t> (&argument))
        {
            // Two's complement: -1 is sent as FF FF FF FF.
            writeWord (out, (uint32_t) *i);
        }
        else if (const auto* f = std::get_if<float> (&argument))
        {
            uint32_t word;
            std::memcpy (&word, f, sizeof (word));
            writeWord (out, word);
        }
        else if (const auto* s = std::get_if<std::string> (&argument))
        {
            writeString (out, *s);
        }
    }

    return out;
}
} // namespace OscPacket
