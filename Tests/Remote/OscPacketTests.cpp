/*
 * Tests OscPacket's encoder and decoder against byte strings laid out by hand. The helpers build
 * OSC's four-byte-aligned strings, ints and bundles piece by piece, so each table case can break
 * exactly one rule. A packet must either be taken with the expected number of messages, or refused
 * with an error that begins with the expected reason. The first test checks that encoding followed
 * by decoding returns the same address and arguments for every argument kind the encoder writes.
 */
#include "Remote/OscPacket.h"

#include <gtest/gtest.h>

namespace
{
// Each value becomes one byte, so bytes ({ 0, 0, 0, 1 }) is a big-endian int32 of 1.
std::string bytes (std::initializer_list<int> values)
{
    std::string result;
    for (auto v : values)
        result.push_back ((char) v);
    return result;
}

std::string padded (const std::string& text)
{
    auto result = text;
    // Always appends one to four NULs. "/a" (2 bytes) gets 2 and becomes 4 bytes; "/monitor/dim"
    // (12 bytes) gets 4 and becomes 16. Every string therefore keeps a terminator and ends on a
    // word boundary.
    result.append (4 - text.size() % 4, '\0');
    return result;
}

/** A bundle of these elements, each with its size before it. */
std::string bundle (std::initializer_list<std::string> elements)
{
    // "#bundle" is 7 bytes and pads to 8. Eight 0x01 bytes follow as the time tag, so a bundle
    // header is 16 bytes.
    auto result = padded ("#bundle") + std::string (8, '\1');
    for (const auto& element : elements)
        result += bytes ({ 0, 0, 0, (int) element.size() }) + element;
    return result;
}
} // namespace

TEST (OscPacket, WhatIsEncodedDecodesToItself)
{
    // Covers an int, a float, a string, both bools and an empty string. The empty string still
    // encodes as four NULs.
    const OscPacket::Message message { "/input/3/cue1/level", { (int32_t) -7, -6.5f, std::string ("Drums"), true, false, std::string() } };
    const auto packet = OscPacket::encode (message);
    // An encoded packet must be a whole number of four-byte words.
    EXPECT_EQ (packet.size() % 4, 0u);

    std::string error;
    const auto decoded = OscPacket::decode (packet.data(), packet.size(), error);
    ASSERT_TRUE (decoded.has_value()) << error;
    ASSERT_EQ (decoded->size(), 1u);
    EXPECT_EQ (decoded->front().address, message.address);
    EXPECT_EQ (decoded->front().arguments, message.arguments);
}

TEST (OscPacket, OnlyWholeWellFormedMessagesAreTaken)
{
    struct Case
    {
        const char* what;
        std::string packet;
        const char* error; // the start of the reason; empty when the packet is taken
        size_t messages = 1;
    };

    // 16 bytes of address, 4 of type tags and 4 of int: 24 bytes in all.
    const auto dim = padded ("/monitor/dim") + padded (",i") + bytes ({ 0, 0, 0, 1 });

    // The element running past the end is a 40-byte cut of bundle ({ dim }), which is 16 + 4 + 24
    // = 44 bytes long; its element still claims 24 bytes with only 20 left. Five nested bundles
    // are refused, while a bundle inside a bundle is taken and yields both messages.
    const Case cases[] = {
        { "no type tags", padded ("/monitor/dim"), "" },
        { "an int", padded ("/a") + padded (",i") + bytes ({ 0, 0, 0, 1 }), "" },
        { "empty", "", "an OSC packet is a whole number" },
        { "not whole words", padded ("/a") + "x", "an OSC packet is a whole number" },
        { "address not terminated", "/abc", "the address is not a padded string" },
        { "padding that is not zero", std::string ("/a\0x", 4), "the address is not a padded string" },
        { "no slash", padded ("abc"), "an address starts with /" },
        { "a pattern", padded ("/input/*/level"), "the address has a character" },
        { "a bundle of two", bundle ({ dim, padded ("/monitor/cut") }), "", 2 },
        { "a bundle in a bundle", bundle ({ bundle ({ dim }), dim }), "", 2 },
        { "an empty bundle", bundle ({}), "", 0 },
        { "bundles nested too deep", bundle ({ bundle ({ bundle ({ bundle ({ bundle ({ dim }) }) }) }) }), "bundles are nested too deep" },
        { "a bundle element running past the end", bundle ({ dim }).substr (0, 40), "a bundle element's size runs past" },
        { "a bundle with a bad message", bundle ({ dim, padded ("nothing") }), "an address starts with /" },
        { "a bundle without its time tag", padded ("#bundle"), "a bundle's time tag is cut short" },
        { "tags without a comma", padded ("/a") + padded ("i") + bytes ({ 0, 0, 0, 1 }), "the type tags are not" },
        { "an int cut short", padded ("/a") + padded (",i"), "an int32 argument is cut short" },
        { "a float cut short", padded ("/a") + padded (",ff") + bytes ({ 0, 0, 0, 0 }), "a float32 argument is cut short" },
        { "a string not terminated", padded ("/a") + padded (",s") + "abcd", "a string argument is not" },
        { "a blob", padded ("/a") + padded (",b") + bytes ({ 0, 0, 0, 0 }), "an argument type other than" },
        { "bytes after the arguments", padded ("/a") + padded (",i") + bytes ({ 0, 0, 0, 1, 0, 0, 0, 2 }), "bytes follow the last argument" },
        { "over the size limit", padded ("/a") + padded (",s") + padded (std::string (OscPacket::maximumSize, 'x')), "the packet is larger than" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::string error;
        const auto message = OscPacket::decode (c.packet.data(), c.packet.size(), error);
        // A packet counts as taken exactly when the case expects no reason.
        EXPECT_EQ (message.has_value(), std::string (c.error).empty());
        // rfind at position 0 tests for a prefix. An empty expected reason matches any error text,
        // so taken cases are checked only by their message count.
        EXPECT_EQ (error.rfind (c.error, 0), 0u) << error;
        // Only taken packets have a count to check; the empty bundle yields zero messages.
        if (message)
            EXPECT_EQ (message->size(), c.messages);
    }
}
