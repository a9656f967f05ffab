/*
 * Builds, once and on first use, a map from every remote address to a Control whose getter and
 * setter read and write the device's models as plain numbers. Channel controls are repeated for
 * each mixer input under "/input/N", and monitor controls sit at fixed addresses. find and
 * checkValue serve incoming requests, and argumentFor turns a value into its outgoing argument.
 * addressOf goes the other way, from a model parameter to the address that shows it.
 */
#include "RemoteAddresses.h"

#include "Model/DecibelConversions.h"
#include "USB/HalvornInterface.h"

#include <cmath>
#include <map>

namespace RemoteAddresses
{
namespace
{
    using Kind = Control::Kind;
    using CS = ChannelStripModel;
    using MC = MonitorControllerModel;

    // The lower end of every level range, for channels and monitor alike.
    constexpr double quietest = DecibelConversions::minimumLevelDB;

    /** One control of a model: where it is (a suffix after /input/N for a channel), the
        parameter its model announces it by, and its getter and setter as numbers. */
    template <typename Model, typename Parameter>
    struct ModelControl
    {
        const char* address;
        Parameter parameter;
        Kind kind;
        std::function<double (const Model&)> get;
        std::function<void (Model&, double)> set;
    };

    // Wraps a pair of member-function pointers in lambdas that capture them, so that every
    // control, whatever its model method, is called the same way through std::function.
    template <typename Model, typename Parameter>
    ModelControl<Model, Parameter> number (const char* address, Parameter parameter, Kind kind, double (Model::*get)() const, void (Model::*set) (double))
    {
        return { address, parameter, kind, [get] (const Model& m)
                 { return (m.*get)(); },
                 [set] (Model& m, double v)
                 { (m.*set) (v); } };
    }

    // Reads the model's bool as 1.0 or 0.0; on a set, any nonzero value means on, so the 0-or-1
    // rule is kept by checkValue, not here.
    template <typename Model, typename Parameter>
    ModelControl<Model, Parameter> onOff (const char* address, Parameter parameter, bool (Model::*get)() const, std::function<void (Model&, bool)> set)
    {
        return { address, parameter, Kind::onOff, [get] (const Model& m)
                 { return (m.*get)() ? 1.0 : 0.0; },
                 [set] (Model& m, double v)
                 { set (m, v != 0); } };
    }

    /** A solo leaves the other solos alone, as a plain click on the panel does. */
    template <typename Model>
    std::function<void (Model&, bool)> notExclusive (void (Model::*set) (bool, bool))
    {
        return [set] (Model& m, bool on)
        { (m.*set) (on, false); };
    }

    // The order matters to addressOf, which returns the first entry whose parameter matches; each
    // suffix is appended to an input's prefix.
    const std::vector<ModelControl<CS, CS::Parameters>>& channelControls()
    {
        static const std::vector<ModelControl<CS, CS::Parameters>> controls {
            number ("/level", CS::Volume, Kind::level, &CS::getVolumeDB, &CS::setVolumeDB),
            number ("/pan", CS::Pan, Kind::pan, &CS::getPan, &CS::setPan),
            number ("/cue1/level", CS::Cue1Volume, Kind::level, &CS::getCue1VolDB, &CS::setCue1VolDB),
            number ("/cue1/pan", CS::Cue1Pan, Kind::pan, &CS::getCue1Pan, &CS::setCue1Pan),
            number ("/cue2/level", CS::Cue2Volume, Kind::level, &CS::getCue2VolDB, &CS::setCue2VolDB),
            number ("/cue2/pan", CS::Cue2Pan, Kind::pan, &CS::getCue2Pan, &CS::setCue2Pan),
            onOff<CS> ("/cut", CS::Cut, &CS::getCut, &CS::setCut),
            onOff<CS> ("/solo", CS::Solo, &CS::getSolo, notExclusive (&CS::setSolo)),
        };
        return controls;
    }

    // Addresses here are whole, so "/cue1/level" cannot clash with a channel's
    // "/input/N/cue1/level". The alternate entry stores the monitor output index as a double and
    // casts it back to int on a set; checked as a switch, it only ever receives 0 or 1.
    const std::vector<ModelControl<MC, MC::Parameter>>& monitorControls()
    {
        static const std::vector<ModelControl<MC, MC::Parameter>> controls {
            onOff<MC> ("/monitor/dim", MC::Dim, &MC::getDim, &MC::setDim),
            number ("/monitor/dim/level", MC::DimAttenuation, Kind::level, &MC::getDimAttenuation, &MC::setDimAttenuation),
            onOff<MC> ("/monitor/cut", MC::MonitorCut, &MC::getCut, &MC::setCut),
            onOff<MC> ("/monitor/mono", MC::MonoSum, &MC::getMono, &MC::setMono),
            onOff<MC> ("/monitor/talkback", MC::TalkbackOn, &MC::getTalkback, &MC::setTalkback),
            { "/monitor/alternate", MC::MonitorOutput, Kind::onOff, [] (const MC& m)
              { return (double) m.getMonitorOutput(); },
              [] (MC& m, double v)
              { m.setMonitorOutput ((int) v); } },
            number ("/cue1/level", MC::Cue1Level, Kind::level, &MC::getCue1Volume, &MC::setCue1Volume),
            number ("/cue2/level", MC::Cue2Level, Kind::level, &MC::getCue2Volume, &MC::setCue2Volume),
            onOff<MC> ("/cue1/solo", MC::Cue1Solo, &MC::getCue1Solo, notExclusive (&MC::setCue1Solo)),
            onOff<MC> ("/cue2/solo", MC::Cue2Solo, &MC::getCue2Solo, notExclusive (&MC::setCue2Solo)),
        };
        return controls;
    }

    /** What the stereo strip shows once for a linked pair, and so sets on both of its inputs:
        a change to one side alone would leave the device holding what the screen does not show. */
    bool isSetForThePair (CS::Parameters parameter)
    {
        // Pans are left out, so each side of a stereo pair keeps its own.
        return parameter == CS::Volume || parameter == CS::Cue1Volume || parameter == CS::Cue2Volume || parameter == CS::Cut || parameter == CS::Solo;
    }

    // Inputs are counted from 0 in code and from 1 on screen, so input 0 becomes "/input/1".
    std::string inputPrefix (unsigned int input) { return "/input/" + std::to_string (input + 1); }

    // Pans and switches both take 0 to 1; only a level's top depends on the model.
    std::pair<double, double> rangeOf (Kind kind, double loudest)
    {
        switch (kind)
        {
            case Kind::level:
                return { quietest, loudest };
            case Kind::pan:
            case Kind::onOff:
                break;
        }
        return { 0.0, 1.0 };
    }

    // Because std::map sorts its keys as strings, "/input/10/..." comes before "/input/2/..." in
    // getAddresses.
    const std::map<std::string, Control>& table()
    {
        static const auto controls = []
        {
            std::map<std::string, Control> result;

            for (unsigned int input = 0; input < HalvornInterface::numMixerInputs; ++input)
            {
                for (const auto& c : channelControls())
                {
                    const auto [minimum, maximum] = rangeOf (c.kind, CS::maximumLevelDB);
                    // The functions are copied into each lambda, so every Control owns its getter
                    // and setter.
                    const auto get = c.get;
                    const auto set = c.set;
                    const auto forThePair = isSetForThePair (c.parameter);
                    result[inputPrefix (input) + c.address] = { c.kind, minimum, maximum, [input, get] (const HalvornInterface& i)
                                                                { return get (*i.getChannelModel (input)); },
                                                                [input, set, forThePair] (HalvornInterface& i, double v)
                                                                {
                                                                    // The stereo mode is read from the addressed input
                                                                    // at the time of the set, not when the table is
                                                                    // built. A pair is an even input and the odd one
                                                                    // after it: input 5 ("/input/6") sets inputs 4 and
                                                                    // 5.
                                                                    if (forThePair && CS::isStereo (i.getChannelModel (input)->getMode()))
                                                                    {
                                                                        set (*i.getChannelModel (input & ~1u), v);
                                                                        set (*i.getChannelModel (input | 1u), v);
                                                                    }
                                                                    else
                                                                    {
                                                                        set (*i.getChannelModel (input), v);
                                                                    }
                                                                } };
                }
            }

            for (const auto& m : monitorControls())
            {
                const auto [minimum, maximum] = rangeOf (m.kind, MC::maximumLevelDB);
                const auto get = m.get;
                const auto set = m.set;
                result[m.address] = { m.kind, minimum, maximum, [get] (const HalvornInterface& i)
                                      { return get (*i.getMonitorControllerModel()); },
                                      [set] (HalvornInterface& i, double v)
                                      { set (*i.getMonitorControllerModel(), v); } };
            }

            return result;
        }();
        return controls;
    }

    // %g drops trailing zeros, so 1.0 prints as "1" and 0.5 as "0.5" in the error text.
    std::string formatNumber (double value)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%g", value);
        return text;
    }
} // namespace

const Control* find (const std::string& address)
{
    const auto& controls = table();
    const auto it = controls.find (address);
    // The pointer refers into the function-local static map, so it stays valid after the call
    // returns.
    return it == controls.end() ? nullptr : &it->second;
}

std::vector<std::string> getAddresses()
{
    std::vector<std::string> addresses;
    // Map order, so the list is the same on every call.
    for (const auto& [address, control] : table())
        addresses.push_back (address);
    return addresses;
}

std::optional<double> checkValue (const Control& control, const std::vector<OscPacket::Argument>& arguments, std::string& error)
{
    // A message with no arguments is an ask; callers only pass one here when they mean a set.
    if (arguments.size() != 1)
    {
        error = "takes one value, or none to ask";
        return std::nullopt;
    }

    const auto& argument = arguments.front();
    std::optional<double> value;

    // A string argument matches none of these, leaves value empty and is refused as not a number.
    if (const auto* b = std::get_if<bool> (&argument))
        value = *b ? 1.0 : 0.0;
    else if (const auto* i = std::get_if<int32_t> (&argument))
        value = (double) *i;
    else if (const auto* f = std::get_if<float> (&argument))
        value = (double) *f;

    const bool isSwitch = control.kind == Control::Kind::onOff;

    // true and false are taken only by switches; a level or pan given a bool is refused like a
    // string.
    if (! value || (std::holds_alternative<bool> (argument) && ! isSwitch))
    {
        error = isSwitch ? "a switch is 0 or 1" : "takes a number";
        return std::nullopt;
    }

    // NaN and infinities fail isfinite before the range is compared. For example, a pan of 1.5
    // gives "a pan is from 0 to 1"; a level error also ends in " dB".
    if (isSwitch ? (*value != 0.0 && *value != 1.0) : ! (std::isfinite (*value) && *value >= control.minimum && *value <= control.maximum))
    {
        error = isSwitch ? "a switch is 0 or 1"
                         : std::string (control.kind == Control::Kind::pan ? "a pan" : "a level") + " is from " + formatNumber (control.minimum) + " to " + formatNumber (control.maximum)
                               + (control.kind == Control::Kind::level ? " dB" : "");
        return std::nullopt;
    }

    return value;
}

std::string addressOf (unsigned int input, ChannelStripModel::Parameters parameter)
{
    // An input past the mixer's count has no address and yields an empty string.
    if (input >= HalvornInterface::numMixerInputs)
        return {};

    // Parameters with no table entry, such as meters, fall through to an empty string.
    for (const auto& c : channelControls())
        if (c.parameter == parameter)
            return inputPrefix (input) + c.address;
    return {};
}

std::string addressOf (MonitorControllerModel::Parameter parameter)
{
    for (const auto& m : monitorControls())
        if (m.parameter == parameter)
            return m.address;
    return {};
}

OscPacket::Argument argumentFor (const Control& control, double value)
{
    // A switch's 1.0 is sent as the int 1; any other kind is narrowed to float.
    if (control.kind == Control::Kind::onOff)
        return (int32_t) value;
    return (float) value;
}
} // namespace RemoteAddresses
