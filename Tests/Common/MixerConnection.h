#pragma once

#include "USB/DeviceIds.h"
#include "USB/UsbMixer.h"
#include "USB/UsbTakeOver.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

/** This process's mixer connection as the take-over tests drive it: made with the take-over
    allowed or not, what it said on standard error, and the markers kept in a state folder of the
    test's while a Ko40 is taken over. Disconnected, with nothing allowed, when it goes. */
class MixerConnection
{
public:
    explicit MixerConnection (const juce::File& configFolder)
        : marker (configFolder.getChildFile ("Halvorn/Ko40/taken-over"))
    {
        usb_set_take_over_marker (marker.getFullPathName().toStdString());
    }

    ~MixerConnection()
    {
        usb_mixer_disconnect();
        usb_mixer_allow_take_over (false);
        usb_set_take_over_marker ({});
    }

    int connect (bool allowTakeOver)
    {
        usb_mixer_allow_take_over (allowTakeOver);
        ::testing::internal::CaptureStderr();
        const int result = usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId);
        errors = ::testing::internal::GetCapturedStderr();
        return result;
    }

    void disconnect()
    {
        ::testing::internal::CaptureStderr();
        usb_mixer_disconnect();
        errors = ::testing::internal::GetCapturedStderr();
    }

    /** Every program's marker: this path, then its owner. */
    juce::Array<juce::File> markers() const
    {
        return marker.getParentDirectory().findChildFiles (juce::File::findFiles, false, marker.getFileName() + "*");
    }

    const juce::File marker;
    /** What the last connect or disconnect printed on standard error. */
    std::string errors;
};
