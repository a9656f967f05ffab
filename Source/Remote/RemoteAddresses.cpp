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

    constexpr double quietest = DecibelConversions::minimumLevelDB;

    struct ChannelControl
    {
        const char* suffix;
        CS::Parameters parameter;
        Kind kind;
        std::function<double (const CS&)> get;
        std::function<void (CS&, double)> set;
    };

    const std::vector<ChannelControl>& channelControls()
    {
        const auto level = [] (const char* suffix, CS::Parameters parameter, Kind kind, double (CS::*get)() const, void (CS::*set) (double))
        {
            return ChannelControl { suffix, parameter, kind, [get] (const CS& c)
                                    { return (c.*get)(); },
                                    [set] (CS& c, double v)
                                    { (c.*set) (v); } };
        };

        static const std::vector<ChannelControl> controls {
            level ("/level", CS::Volume, Kind::level, &CS::getVolumeDB, &CS::setVolumeDB),
            level ("/pan", CS::Pan, Kind::pan, &CS::getPan, &CS::setPan),
            level ("/cue1/level", CS::Cue1Volume, Kind::level, &CS::getCue1VolDB, &CS::setCue1VolDB),
            level ("/cue1/pan", CS::Cue1Pan, Kind::pan, &CS::getCue1Pan, &CS::setCue1Pan),
            level ("/cue2/level", CS::Cue2Volume, Kind::level, &CS::getCue2VolDB, &CS::setCue2VolDB),
            level ("/cue2/pan", CS::Cue2Pan, Kind::pan, &CS::getCue2Pan, &CS::setCue2Pan),
            { "/cut", CS::Cut, Kind::onOff, [] (const CS& c)
              { return c.getCut() ? 1.0 : 0.0; },
              [] (CS& c, double v)
              { c.setCut (v != 0); } },
            { "/solo", CS::Solo, Kind::onOff, [] (const CS& c)
              { return c.getSolo() ? 1.0 : 0.0; },
              [] (CS& c, double v)
              { c.setSolo (v != 0, false); } },
        };
        return controls;
    }

    struct MonitorControl
    {
        const char* address;
        MC::Parameter parameter;
        Kind kind;
        std::function<double (const MC&)> get;
        std::function<void (MC&, double)> set;
    };

    const std::vector<MonitorControl>& monitorControls()
    {
        const auto onOff = [] (const char* address, MC::Parameter parameter, bool (MC::*get)() const, void (MC::*set) (bool))
        {
            return MonitorControl { address, parameter, Kind::onOff, [get] (const MC& m)
                                    { return (m.*get)() ? 1.0 : 0.0; },
                                    [set] (MC& m, double v)
                                    { (m.*set) (v != 0); } };
        };
        const auto level = [] (const char* address, MC::Parameter parameter, double (MC::*get)() const, void (MC::*set) (double))
        {
            return MonitorControl { address, parameter, Kind::level, [get] (const MC& m)
                                    { return (m.*get)(); },
                                    [set] (MC& m, double v)
                                    { (m.*set) (v); } };
        };

        static const std::vector<MonitorControl> controls {
            onOff ("/monitor/dim", MC::Dim, &MC::getDim, &MC::setDim),
            level ("/monitor/dim/level", MC::DimAttenuation, &MC::getDimAttenuation, &MC::setDimAttenuation),
            onOff ("/monitor/cut", MC::MonitorCut, &MC::getCut, &MC::setCut),
            onOff ("/monitor/mono", MC::MonoSum, &MC::getMono, &MC::setMono),
            onOff ("/monitor/talkback", MC::TalkbackOn, &MC::getTalkback, &MC::setTalkback),
            { "/monitor/alternate", MC::MonitorOutput, Kind::onOff, [] (const MC& m)
              { return (double) m.getMonitorOutput(); },
              [] (MC& m, double v)
              { m.setMonitorOutput ((int) v); } },
            level ("/cue1/level", MC::Cue1Level, &MC::getCue1Volume, &MC::setCue1Volume),
            level ("/cue2/level", MC::Cue2Level, &MC::getCue2Volume, &MC::setCue2Volume),
            { "/cue1/solo", MC::Cue1Solo, Kind::onOff, [] (const MC& m)
              { return m.getCue1Solo() ? 1.0 : 0.0; },
              [] (MC& m, double v)
              { m.setCue1Solo (v != 0, false); } },
            { "/cue2/solo", MC::Cue2Solo, Kind::onOff, [] (const MC& m)
              { return m.getCue2Solo() ? 1.0 : 0.0; },
              [] (MC& m, double v)
              { m.setCue2Solo (v != 0, false); } },
        };
        return controls;
    }

    std::string inputPrefix (unsigned int input) { return "/input/" + std::to_string (input + 1); }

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
                    const auto get = c.get;
                    const auto set = c.set;
                    result[inputPrefix (input) + c.suffix] = { c.kind, minimum, maximum, [input, get] (const HalvornInterface& i)
                                                               { return get (*i.getChannelModel (input)); },
                                                               [input, set] (HalvornInterface& i, double v)
                                                               { set (*i.getChannelModel (input), v); } };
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
    return it == controls.end() ? nullptr : &it->second;
}

std::vector<std::string> getAddresses()
{
    std::vector<std::string> addresses;
    for (const auto& [address, control] : table())
        addresses.push_back (address);
    return addresses;
}

std::optional<double> checkValue (const Control& control, const std::vector<OscPacket::Argument>& arguments, std::string& error)
{
    if (arguments.size() != 1)
    {
        error = "takes one value, or none to ask";
        return std::nullopt;
    }

    const auto& argument = arguments.front();
    std::optional<double> value;

    if (const auto* b = std::get_if<bool> (&argument))
        value = *b ? 1.0 : 0.0;
    else if (const auto* i = std::get_if<int32_t> (&argument))
        value = (double) *i;
    else if (const auto* f = std::get_if<float> (&argument))
        value = (double) *f;

    const bool isSwitch = control.kind == Control::Kind::onOff;

    if (! value || (std::holds_alternative<bool> (argument) && ! isSwitch))
    {
        error = isSwitch ? "a switch is 0 or 1" : "takes a number";
        return std::nullopt;
    }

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
    if (input >= HalvornInterface::numMixerInputs)
        return {};

    for (const auto& c : channelControls())
        if (c.parameter == parameter)
            return inputPrefix (input) + c.suffix;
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
    if (control.kind == Control::Kind::onOff)
        return (int32_t) value;
    return (float) value;
}
} // namespace RemoteAddresses
