#include <juce_gui_basics/juce_gui_basics.h>

// The floor of the idle figures: a JUCE window of the panel's size with nothing in it.
class EmptyWindowApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "EmptyJuceWindow"; }
    const juce::String getApplicationVersion() override { return "1"; }

    void initialise (const juce::String& arguments) override
    {
        // --zoom PERCENT: the same window as the panel's at that zoom.
        if (const auto zoom = arguments.fromFirstOccurrenceOf ("--zoom", false, false).trim().getIntValue(); zoom > 0)
            juce::Desktop::getInstance().setGlobalScaleFactor ((float) zoom / 100.0f);

        window = std::make_unique<juce::DocumentWindow> ("EmptyJuceWindow", juce::Colours::darkgrey, juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar (true);
        window->centreWithSize (1200, 679);
        window->setVisible (true);
    }

    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};

START_JUCE_APPLICATION (EmptyWindowApplication)
