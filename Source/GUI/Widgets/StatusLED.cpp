/*
 * Draws one of three embedded pictures at a fixed 14 x 14 size, chosen by the current status. The
 * constructor loads the pictures once through ScaledImages::picture. setStatus only stores the
 * value and repaints, and paint picks the picture again on every call.
 */
#include "StatusLED.h"

#include "GUI/ScaledImages.h"

KO40_EMBEDDED_IMAGE (StatusLED, lockLed_error_28x28_140x534y_png)
KO40_EMBEDDED_IMAGE (StatusLED, lockLed_off_28x28_140x534y_png)
KO40_EMBEDDED_IMAGE (StatusLED, lockLed_sync_28x28_140x534y_png)

StatusLED::StatusLED()
    : juce::Component ("Status LED")
    , errorImage (ScaledImages::picture (lockLed_error_28x28_140x534y_png, lockLed_error_28x28_140x534y_pngSize))
    , offImage (ScaledImages::picture (lockLed_off_28x28_140x534y_png, lockLed_off_28x28_140x534y_pngSize))
    , syncImage (ScaledImages::picture (lockLed_sync_28x28_140x534y_png, lockLed_sync_28x28_140x534y_pngSize))
{
    setSize (14, 14);
}

void StatusLED::setStatus (Status newStatus)
{
    status = newStatus;
    repaint();
}

void StatusLED::paint (juce::Graphics& g)
{
    // A status outside the three enumerators leaves image null, so paint draws nothing.
    const juce::Image* image = status == off ? &offImage : status == sync ? &syncImage
                                                       : status == error  ? &errorImage
                                                                          : nullptr;
    if (image != nullptr)
        ScaledImages::drawWhole (g, *image, 0, 0, 14, 14);
}
