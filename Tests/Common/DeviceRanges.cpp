/*
 * Checks a device's USB traffic and model state against allowed value ranges. badWrites parses
 * recorded transfer lines, keeps the class OUT requests, splits wValue and wIndex into control,
 * channel and unit, and reports any write that fails to parse, returned a negative result or
 * carries a payload outside the range for its unit and control. badModelValues reads the channel,
 * monitor-controller and system models of an interface and reports each checked value outside its
 * range as "name = value". Both return an empty vector when nothing is out of range.
 */
#include "DeviceRanges.h"

#include "Model/MonitorControllerModel.h"
#include "Model/SystemModel.h"
#include "USB/HalvornInterface.h"

#include <cmath>
#include <cstdint>
#include <sstream>

namespace DeviceRanges
{
namespace
{
    // One decoded class write; data stays empty when the record has no payload.
    struct Write
    {
        // Unit is the high byte of wIndex, control the high byte of wValue and channel its low
        // byte.
        int unit = 0, control = 0, channel = 0;
        std::vector<uint8_t> data;
        int result = 0;
    };

    /** "OUT 21 01 wValue wIndex wLength data result", the class writes of the trace. */
    bool parseClassWrite (const std::string& record, Write& write)
    {
        std::istringstream fields (record);
        std::string direction, requestType, request, wValue, wIndex, length, data, result;
        // A record with fewer than eight whitespace-separated fields fails here, so badWrites
        // reports it.
        if (! (fields >> direction >> requestType >> request >> wValue >> wIndex >> length >> data >> result))
            return false;

        if (direction != "OUT" || requestType != "21" || request != "01")
            return false;

        // Both fields are hex: wValue "0605" gives control 6 and channel 5, wIndex "3200" gives
        // unit 0x32 = 50. Text with no leading number makes std::stoi throw instead of returning
        // false.
        const auto value = std::stoi (wValue, nullptr, 16), index = std::stoi (wIndex, nullptr, 16);
        write.control = value >> 8;
        write.channel = value & 0xFF;
        write.unit = index >> 8;
        write.result = std::stoi (result);

        // "-" means no payload. Otherwise each pair of hex digits becomes a byte, so "00FA" gives
        // {0x00, 0xFA}. An odd trailing digit is dropped.
        for (size_t i = 0; data != "-" && i + 1 < data.size(); i += 2)
            write.data.push_back ((uint8_t) std::stoi (data.substr (i, 2), nullptr, 16));
        return true;
    }

    // The payload must be exactly one byte, so an empty or longer payload fails.
    bool byteIn (const Write& w, int low, int high) { return w.data.size() == 1 && w.data[0] >= low && w.data[0] <= high; }

    bool levelIn (const Write& w, double low, double high)
    {
        if (w.data.size() != 2)
            return false;
        // Reads two bytes little-endian as signed 8.8 fixed-point dB. Bytes 00 FA make 0xFA00 =
        // -1536, and -1536 / 256 = -6.0 dB.
        const auto dB = (int16_t) (uint16_t) (w.data[0] | (w.data[1] << 8)) / 256.0;
        return dB >= low && dB <= high;
    }

    // Source byte 30 is outside both ranges and fails.
    bool isAudioMapSource (const Write& w) { return byteIn (w, 0, 29) || byteIn (w, 31, 38); }

    // Checks for unit 54, chosen by control number. Any control not listed fails.
    bool monitorWriteInRange (const Write& w)
    {
        switch (w.control)
        {
            case 0: // mono
            case 3: // polarity
            case 4: // cut
            case 5: // dim
            case 7: // talkback
                return byteIn (w, 0, 1);
            case 1:
                return byteIn (w, 0, 2); // mono mode
            case 6:
                return levelIn (w, -128.0, 0.0); // dim attenuation
            case 8:
                // Accepts one byte in 14 to 29, or 0xFF alone.
                return byteIn (w, 14, 14 + 15) || byteIn (w, 0xFF, 0xFF); // talkback input, or none
            case 11:
                return levelIn (w, -15.0, 15.0); // alternate-speaker trim
            case 12:
                return byteIn (w, 0, 1); // main or alternate speakers
            case 16:
                // Two bytes: the first must be 0 to 2 and the second 0 to 11, or 255.
                return w.data.size() == 2 && w.data[0] <= 2 && (w.data[1] <= 11 || w.data[1] == 255); // key, mode
            case 18:
            case 19:
            case 20:
                return levelIn (w, -128.0, 0.0); // main and cue volumes
            case 21:
                return byteIn (w, 0, 2); // no cue solo, cue 1 or cue 2
            default:
                return false;
        }
    }

    // Picks the unit first, then checks the control, the channel limit and the payload. Any unit
    // not listed counts as out of range.
    bool writeInRange (const Write& w)
    {
        switch (w.unit)
        {
            case 60:
                return w.control == 1 && w.channel < 96 && levelIn (w, -128.0, 6.0); // mixer nodes
            case 50:
                return w.control == 6 && w.channel < 16 && byteIn (w, 0, 23); // mixer-input selector
            case 10:
                return w.control == 2 && w.channel < 14 && levelIn (w, -128.0, 0.0); // output volumes
            case 11:
                return (w.control == 1 || w.control == 3) && w.channel < 16 && byteIn (w, 0, 1); // input cut, solo
            case 51:
                return w.control == 0 && w.channel < 14 && isAudioMapSource (w);
            case 52:
                return w.control == 0 && w.channel < 10 && byteIn (w, 0, 29); // record channels
            case 54:
                return w.channel == 0 && monitorWriteInRange (w);
            case 20:
                return (w.control == 0 || w.control == 1) && w.channel == 0 && byteIn (w, 0, 1); // optical modes
            case 40:
                return w.control == 1 && w.channel == 0 && byteIn (w, 1, 3); // clock pin
            default:
                return false;
        }
    }

    // NaN and infinity fail through std::isfinite, because comparisons with NaN alone would never
    // fail.
    void checkLevel (std::vector<std::string>& bad, const std::string& what, double value, double low, double high)
    {
        if (! (std::isfinite (value) && value >= low && value <= high))
            bad.push_back (what + " = " + std::to_string (value));
    }

    void checkWhole (std::vector<std::string>& bad, const std::string& what, int value, int low, int high)
    {
        if (value < low || value > high)
            bad.push_back (what + " = " + std::to_string (value));
    }
} // namespace

std::vector<std::string> badWrites (const std::vector<std::string>& transferRecords)
{
    std::vector<std::string> bad;

    for (const auto& record : transferRecords)
    {
        // Records that do not start with "OUT" are skipped, not reported.
        if (record.rfind ("OUT", 0) != 0)
            continue;

        Write write;
        // OUT records with another request type or request are reported, because parseClassWrite
        // returns false for them.
        if (! parseClassWrite (record, write) || write.result < 0 || ! writeInRange (write))
            bad.push_back (record);
    }

    return bad;
}

std::vector<std::string> badModelValues (const HalvornInterface& interface)
{
    std::vector<std::string> bad;

    for (int i = 0; i < interface.getNumChannels(); ++i)
    {
        const auto& c = *interface.getChannelModel ((unsigned int) i);
        const auto name = "channel " + std::to_string (i) + " ";
        checkLevel (bad, name + "volume", c.getVolumeDB(), -128.0, 6.0);
        checkLevel (bad, name + "cue 1 level", c.getCue1VolDB(), -128.0, 6.0);
        checkLevel (bad, name + "cue 2 level", c.getCue2VolDB(), -128.0, 6.0);
        checkLevel (bad, name + "pan", c.getPan(), 0.0, 1.0);
        checkLevel (bad, name + "cue 1 pan", c.getCue1Pan(), 0.0, 1.0);
        checkLevel (bad, name + "cue 2 pan", c.getCue2Pan(), 0.0, 1.0);
        checkLevel (bad, name + "meter", c.getMeterValue(), -128.0, 0.0);
        // The mode is compared as an int between the integer values of the Mono and Talkback
        // enumerators.
        checkWhole (bad, name + "mode", (int) c.getMode(), ChannelStripModel::Mono, ChannelStripModel::Talkback);
        checkWhole (bad, name + "name length", c.getName().length(), 0, ChannelStripModel::maximumNameLength);
    }

    if (const auto* m = interface.getMonitorControllerModel())
    {
        checkLevel (bad, "main volume", m->getVolume(), -128.0, 0.0);
        checkLevel (bad, "dim attenuation", m->getDimAttenuation(), -128.0, 0.0);
        checkLevel (bad, "cue 1 volume", m->getCue1Volume(), -128.0, 0.0);
        checkLevel (bad, "cue 2 volume", m->getCue2Volume(), -128.0, 0.0);
        checkLevel (bad, "alternate-speaker trim", m->getAltMonTrim(), -15.0, 15.0);
        checkWhole (bad, "monitor output", m->getMonitorOutput(), 0, 1);
        checkWhole (bad, "mono mode", m->getMonoMode(), 0, 2);
        // -1 is inside the allowed range, alongside inputs 0 to 15.
        checkWhole (bad, "talkback input", m->getTalkbackInput(), -1, 15);

        for (auto key : { MonitorControllerModel::F1, MonitorControllerModel::F2, MonitorControllerModel::F3 })
        {
            const auto mode = m->getFunctionKeyModes (key);
            // FnNone is skipped. Any other mode must be between 0 and 11.
            if (mode != MonitorControllerModel::FnNone)
                checkWhole (bad, "function key " + std::to_string (key + 1), mode, 0, 11);
        }
    }

    if (const auto* s = interface.getSystemModel())
    {
        checkWhole (bad, "optical input mode", s->getOpticalInputMode(), SystemModel::Unknown, SystemModel::Spdif);
        checkWhole (bad, "optical output mode", s->getOpticalOutputMode(), SystemModel::Unknown, SystemModel::Spdif);

        // Checks seven routings, at destinations 0, 2, and so on up to 12. Odd destinations are
        // not read.
        for (int pair = 0; pair < 7; ++pair)
        {
            const auto* r = s->getRoutingModel ((HalvornInterface::OUTPUT_DESTINATION) (pair * 2));
            const auto name = "routing " + std::to_string (pair) + " ";
            checkWhole (bad, name + "mode", (int) r->getMode(), RoutingModel::Mono, RoutingModel::Stereo);
            checkWhole (bad, name + "left source", (int) r->getLeftSource(), RoutingModel::MainSpeakers, RoutingModel::Direct);
            checkWhole (bad, name + "right source", (int) r->getRightSource(), RoutingModel::MainSpeakers, RoutingModel::Direct);
        }
    }

    return bad;
}
} // namespace DeviceRanges
