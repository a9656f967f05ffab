/*
 * Declares the lamp: a status enumeration fixed at 0, 1 and 2, which starts at off, and the three
 * pictures it holds. resized is empty because paint always draws at 14 x 14 from the origin.
 */
#pragma once

#include "GUI/EmbeddedResources.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A 14 x 14 lamp: off, locked (sync) or in error. */
class StatusLED : public juce::Component
{
public:
    enum Status
    {
        off = 0,
        sync = 1,
        error = 2
    };

    StatusLED();

    void setStatus (Status);
    Status getStatus() const { return status; }

    void paint (juce::Graphics&) override;
    void resized() override {}

    KO40_IMAGE (lockLed_error_28x28_140x534y_png)
    KO40_IMAGE (lockLed_off_28x28_140x534y_png)
    KO40_IMAGE (lockLed_sync_28x28_140x534y_png)

private:
    juce::Image errorImage, offImage, syncImage;
    Status status = off;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusLED)
};
