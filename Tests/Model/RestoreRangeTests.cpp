/*
 * Restores settings documents holding one bad attribute and checks three things: the model ends up
 * exactly as if the attribute were missing, every record written carries a non-negative last
 * field, and a save followed by a restore reads back the same. Also checks that a channel element
 * naming an input outside the mixer restores nothing, and that decimals are written with a point
 * even under a decimal-comma locale.
 */
#include "InterfaceFixture.h"
#include "TestHelpers.h"

#include "Model/SettingsAttributes.h"

#include <functional>

using Strip = ChannelStripModel;
using MC = MonitorControllerModel;

namespace
{
/** A device element holding one channel (input 4) and one monitor-control element, each with
    one attribute set. */
juce::XmlElement documentWith (const char* element, const char* attribute, const char* value)
{
    // Both elements are always created, so every restore runs the channel and the monitor parts,
    // and the one left without the attribute keeps its defaults.
    juce::XmlElement device ("device");
    auto* channel = device.createNewChildElement ("channel");
    channel->setAttribute ("input", 4);
    auto* monitor = device.createNewChildElement ("monitor-control");
    (juce::String (element) == "channel" ? channel : monitor)->setAttribute (attribute, value);
    return device;
}
} // namespace

using RestoreRangeTest = InterfaceTest;

TEST_F (RestoreRangeTest, ValuesOutsideTheirRangeCountAsMissing)
{
    struct Case
    {
        const char* element;
        const char* attribute;
        std::vector<const char*> values;
        std::function<double (HalvornInterface&)> read;
        double missing; // what the model holds when the attribute is absent
    };

    // Turns a channel getter into a reader for input 4, so every case reads through the same
    // double-returning signature.
    const auto strip = [] (double (Strip::*getter)() const)
    { return [getter] (HalvornInterface& i)
      { return (i.getChannelModel (4)->*getter)(); }; };
    // Integer getters are widened to double to fit Case::read.
    const auto monitorInt = [] (int (MC::*getter)() const)
    { return [getter] (HalvornInterface& i)
      { return (double) (i.getMonitorControllerModel()->*getter)(); }; };
    const auto monitorLevel = [] (double (MC::*getter)() const)
    { return [getter] (HalvornInterface& i)
      { return (i.getMonitorControllerModel()->*getter)(); }; };

    // JUCE's number reader let the exponents of the last two overflow its counter.
    const std::vector<const char*> notNumbers { "", "abc", "2abc", "nan", "inf", "-inf", "1e400", "0x10", "1e99999999999", "-1e-99999999999" };
    // Each list holds numeric values just outside the range; the non-numbers are appended at the
    // loop below. For example, mode "1.5" is not an integer and "2147483648" overflows int, so
    // both count as missing.
    const Case cases[] = {
        { "channel", "mode", { "4", "7", "255", "2147483647", "2147483648", "-1", "1.5" }, [] (HalvornInterface& i)
          { return (double) i.getChannelModel (4)->getMode(); },
          0 },
        { "channel", "volume", { "6.01", "10", "-128.5", "-1e9" }, strip (&Strip::getVolumeDB), -128 },
        { "channel", "pan", { "-0.1", "1.01", "2" }, strip (&Strip::getPan), 0.5 },
        { "channel", "cue1Vol", { "7", "-200" }, strip (&Strip::getCue1VolDB), -128 },
        { "channel", "cue2Pan", { "-5" }, strip (&Strip::getCue2Pan), 0.5 },
        { "monitor-control", "active-monitor-output", { "-5", "2", "4", "255" }, monitorInt (&MC::getMonitorOutput), 0 },
        { "monitor-control", "talkback-input", { "-2", "16", "99" }, monitorInt (&MC::getTalkbackInput), -1 },
        { "monitor-control", "mono-mode", { "-1", "3", "255" }, monitorInt (&MC::getMonoMode), 0 },
        { "monitor-control", "f1-mode", { "-5", "12", "254", "256", "100000" }, [] (HalvornInterface& i)
          { return (double) i.getMonitorControllerModel()->getFunctionKeyModes (MC::F1); },
          MC::FnMono },
        { "monitor-control", "dim-attenuation", { "0.5", "5", "-129" }, monitorLevel (&MC::getDimAttenuation), -15 },
        { "monitor-control", "cue1-volume", { "1", "-128.01" }, monitorLevel (&MC::getCue1Volume), -15 },
        { "monitor-control", "alternate-monitor-trim", { "15.5", "-16", "20" }, monitorLevel (&MC::getAltMonTrim), 0 },
    };

    for (const auto& c : cases)
    {
        auto values = c.values;
        // Every attribute is also tried with every non-numeric string.
        values.insert (values.end(), notNumbers.begin(), notNumbers.end());

        for (const auto* value : values)
        {
            SCOPED_TRACE (std::string (c.attribute) + "=\"" + value + "\"");
            reconnect();
            // One attribute is restored on a freshly reconnected device, so the defaults come from
            // that device rather than from the previous value.
            interface->restoreSerialisedSettings (documentWith (c.element, c.attribute, value));
            EXPECT_EQ (c.read (*interface), c.missing);

            // The device refuses values outside its range: every write was taken.
            for (const auto& record : writes())
                EXPECT_GE (std::stoi (record.substr (record.rfind (' ') + 1)), 0) << record;

            // And what is saved again reads back the same.
            juce::XmlElement saved ("device");
            // The defaults are saved and restored on another fresh device; the saved form must not
            // carry a value that reads back differently.
            interface->serialiseSettings (&saved);
            reconnect();
            interface->restoreSerialisedSettings (saved);
            EXPECT_EQ (c.read (*interface), c.missing);
        }
    }
}

// None of these inputs names a mixer channel ("4294967296" overflows 32 bits, "x" is not a
// number). The restore must write nothing and print nothing to stdout, which is captured for this
// check.
TEST_F (RestoreRangeTest, AChannelOutsideTheMixerIsNotRestored)
{
    for (const char* input : { "16", "-1", "4294967296", "x" })
    {
        SCOPED_TRACE (input);
        juce::XmlElement device ("device");
        auto* element = device.createNewChildElement ("channel");
        element->setAttribute ("input", input);
        element->setAttribute ("volume", "-6");

        clearWire();
        ::testing::internal::CaptureStdout();
        interface->restoreSerialisedSettings (device);
        EXPECT_EQ (::testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE (writes().empty());
    }
}

TEST_F (RestoreRangeTest, DecimalsAreWrittenTheSameInEveryLocale)
{
    TestHelpers::ScopedDecimalCommaLocale comma;
    // Without an active comma locale the checks below would prove nothing, so the test stops here.
    ASSERT_TRUE (comma.isActive());

    // Expected output: up to nine significant digits (1/3 becomes "0.333333333"), exponent form
    // for small values ("1e-05"), and no point for whole numbers ("-128", "6", "0").
    const std::pair<double, const char*> cases[] = { { 0.5, "0.5" }, { -128.0, "-128" }, { -3.3, "-3.3" }, { -9.66, "-9.66" }, { 1.0 / 3.0, "0.333333333" }, { 1e-5, "1e-05" }, { 6.0, "6" }, { 0.0, "0" } };
    for (auto [value, text] : cases)
        EXPECT_EQ (SettingsAttributes::formatDecimal (value), text);

    channel (2).setVolumeDB (-3.3);
    juce::XmlElement saved ("channel");
    channel (2).serialiseSettings (&saved);
    EXPECT_EQ (saved.getStringAttribute ("volume"), "-3.3");
    channel (2).restoreSerialisedSettings (saved);
    // The saved text must parse back to exactly the same double.
    EXPECT_EQ (channel (2).getVolumeDB(), -3.3);
}
