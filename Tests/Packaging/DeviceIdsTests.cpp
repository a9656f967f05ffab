#include "USB/DeviceIds.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>
#include <regex>

// The files outside the program that name the Ko40's USB identity must name the IDs the program
// opens it by: the installed udev rule that gives the user the device, the AppStream modalias, and
// the package scripts that re-apply the rule to a Ko40 plugged in already.
namespace
{
juce::File fromEnvironment (const char* variable, const char* path)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable (variable, {});
    EXPECT_TRUE (juce::File::isAbsolutePath (folder)) << variable << " is not set";
    return juce::File (folder).getChildFile (path);
}

/** Four hex digits, as sysfs prints an ID (lower case) or a modalias holds it (upper case). */
juce::String hex4 (unsigned value) { return juce::String::toHexString ((int) value).paddedLeft ('0', 4); }

/** One rule's matches and assignments, KEY or KEY{attribute} to operator and value; empty when
    the line is not a rule udev can read. */
std::map<std::string, std::pair<std::string, std::string>> parseRule (const std::string& line)
{
    static const std::regex pair (R"rule(\s*([A-Z_]+(\{[^}]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))rule");
    std::map<std::string, std::pair<std::string, std::string>> rule;
    auto position = line.cbegin();
    for (std::smatch m; position != line.cend(); position = m[0].second)
        if (! std::regex_search (position, line.cend(), m, pair, std::regex_constants::match_continuous)
            || ! rule.emplace (m[1].str(), std::make_pair (m[3].str(), m[4].str())).second)
            return {};
    return rule;
}
} // namespace

TEST (InstalledDeviceIds, UdevRuleGivesTheSeatUserTheKo40InBothModes)
{
    const auto file = fromEnvironment ("KO40_INSTALL_ROOT", "usr/lib/udev/rules.d/70-ko40.rules");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    // logind acts on the uaccess tag in 73-seat-late.rules: a rule sorting after it tags too late.
    EXPECT_LT (file.getFileName().getIntValue(), 73);

    const std::pair<std::string, std::string> vendor { "==", hex4 (Ko40Ids::vendorId).toStdString() },
        product { "==", hex4 (Ko40Ids::productId).toStdString() };
    int rulesForTheKo40 = 0;
    juce::StringArray lines;
    file.readLines (lines);
    for (const auto& line : lines)
    {
        if (line.trim().isEmpty() || line.trim().startsWithChar ('#'))
            continue;

        const auto rule = parseRule (line.toStdString());
        ASSERT_FALSE (rule.empty()) << "not a udev rule: " << line;
        if (rule.count ("ATTR{idVendor}") == 0 || rule.at ("ATTR{idVendor}") != vendor)
            continue;

        ++rulesForTheKo40;
        EXPECT_EQ (rule.at ("ATTR{idProduct}"), product);
        EXPECT_EQ (rule.at ("SUBSYSTEM"), std::make_pair (std::string ("=="), std::string ("usb")));
        EXPECT_EQ (rule.at ("TAG"), std::make_pair (std::string ("+="), std::string ("uaccess")));
    }
    // The Ko40 keeps its IDs in DFU mode, so one rule covers the firmware update too.
    EXPECT_EQ (rulesForTheKo40, 1);
}

TEST (InstalledDeviceIds, MetadataAndPackageScriptsNameTheSameDevice)
{
    const auto metadata = fromEnvironment ("KO40_INSTALL_ROOT", "usr/share/metainfo/com.halvorn.Ko40.metainfo.xml").loadFileAsString();
    EXPECT_TRUE (metadata.contains ("<modalias>usb:v" + hex4 (Ko40Ids::vendorId).toUpperCase() + "p" + hex4 (Ko40Ids::productId).toUpperCase() + "d*</modalias>"))
        << metadata;

    const auto trigger = "--attr-match=idVendor=" + hex4 (Ko40Ids::vendorId) + " --attr-match=idProduct=" + hex4 (Ko40Ids::productId);
    for (const auto* script : { "postinst", "postrm" })
        EXPECT_TRUE (fromEnvironment ("KO40_PACKAGE_SCRIPTS", script).loadFileAsString().contains (trigger)) << script;
}
