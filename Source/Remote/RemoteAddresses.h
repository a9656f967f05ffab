#pragma once

#include "Model/ChannelStripModel.h"
#include "Model/MonitorControllerModel.h"
#include "OscPacket.h"

#include <functional>
#include <string>

class HalvornInterface;

/*  The remote control's address space, in the panel's words: inputs numbered from 1 as on screen
    (1 and 2 Mic, 3 to 10 Digi, 11 to 16 DAW), levels in dB, pans 0 (left) to 1 (right) as the
    files keep them, switches 0 or 1. Every value is checked against the range a file or the
    panel's own control takes, and one outside it is refused, not clamped.
*/
namespace RemoteAddresses
{
struct Control
{
    enum class Kind
    {
        level,
        pan,
        onOff
    };

    Kind kind;
    double minimum, maximum;
    std::function<double (const HalvornInterface&)> get;
    /** Goes through the same model setter as the panel's control. */
    std::function<void (HalvornInterface&, double)> set;
};

/** Loads a preset by name (a string); asked, it answers with every preset's name. */
inline const char* const presetAddress = "/preset";

/** The control at this address; null for none. */
const Control* find (const std::string& address);

/** Every control's address, in a fixed order. */
std::vector<std::string> getAddresses();

/** The value a set carries when it is one argument of the right type within the range; nothing,
    with `error` saying why, otherwise. A switch takes an int 0 or 1, a float 0 or 1, or true or
    false; a level or a pan an int or a float. */
std::optional<double> checkValue (const Control& control, const std::vector<OscPacket::Argument>& arguments, std::string& error);

/** The address that shows this model parameter; empty for one that has none (meters, names). */
std::string addressOf (unsigned int input, ChannelStripModel::Parameters parameter);
std::string addressOf (MonitorControllerModel::Parameter parameter);

/** What is sent for a control's value: a switch as an int, anything else as a float. */
OscPacket::Argument argumentFor (const Control& control, double value);
} // namespace RemoteAddresses
