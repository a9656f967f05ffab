#pragma once

#include <cstdint>
#include <string>
#include <vector>

/*  The controls our USB audio driver gives the Ko40's sound card, each with the class request of
    the protocol it stands for: what the program reads and writes through the card, and what the
    virtual Ko40's card in user space presents. The rig checks the names against the driver's.
*/
struct Ko40CardControl
{
    enum class Kind
    {
        level, // signed 1/256 dB, as on the wire
        integer, // a number the Ko40 reports, such as a clock's rate
        boolean,
        enumerated,
        meter, // the four meter blocks of the mixer unit, one value each
    };

    std::string name;
    Kind kind = Kind::level;
    bool cardInterface = false; // ALSA's CARD interface rather than MIXER
    uint16_t unit = 0;
    uint8_t readCs = 0;
    uint8_t writeCs = 0;
    uint8_t cn = 0;
    int key = -1; // a write that carries the key number before the value
    bool readable = true;
    bool writable = true;
    uint16_t readSize = 1; // bytes of the value on the wire
    uint16_t writeSize = 1;
    long minimum = 0, maximum = 1;
    std::vector<std::string> items; // enumerated
    std::vector<int> wire; // enumerated: each item's wire value; empty: firstWire + the item number
    int firstWire = 0;

    int count() const;
    /** The item of a wire value, or -1 when the control has none for it. */
    int itemOf (int wireValue) const;
    int wireOf (unsigned item) const;
};

/** Every control, in the driver's order. */
const std::vector<Ko40CardControl>& ko40CardControls();

/** The generic driver names the clock selector after the Ko40's string for it, with this end. */
constexpr char ko40ClockSelectorSuffix[] = " Clock Source";

/** The meter blocks: mixer inputs' levels, mixes' levels, then their peak flags. */
constexpr int ko40MeterCounts[] = { 16, 6, 16, 6 };
