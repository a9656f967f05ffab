#pragma once

#include "PanelTimer.h"
#include "SystemModel.h"

class HalvornInterface;

/** The device's monitor controller: cut, dim, mono, polarity, talkback, speaker choice, cue
    masters and solos, and the function keys. The hardware's own buttons change some of these, so
    the model polls the device every 50 ms (on the panel's clock, less often while the panel is off
    screen) and announces what changed there as well. It also relays the output meters and peak
    flags of the mixes. */
class MonitorControllerModel : public PanelTimer, public SystemModel::Listener
{
public:
    static constexpr int pollIntervalMs = 50;

    enum FunctionKey
    {
        F1 = 0,
        F2 = 1,
        F3 = 2
    };

    /** The device's function-switch codes, 0 to 11 or 255; only these drive on-screen buttons. */
    enum FunctionKeyMode
    {
        FnMono = 2,
        FnPolarity = 5,
        FnTalkback = 8,
        FnAltSpeakers = 9,
        FnNone = 255
    };

    enum Parameter
    {
        MonitorCut = 0,
        Dim,
        MonoSum,
        MonoMode,
        Polarity,
        TalkbackOn,
        TalkbackInput,
        MonitorOutput,
        MainVolume,
        DimAttenuation,
        Cue1Level,
        Cue2Level,
        Cue1Solo,
        Cue2Solo,
        MainMeterLeft,
        MainMeterRight,
        Cue1MeterLeft,
        Cue1MeterRight,
        Cue2MeterLeft,
        Cue2MeterRight,
        MainPeakLeft,
        MainPeakRight,
        Cue1PeakLeft,
        Cue1PeakRight,
        Cue2PeakLeft,
        Cue2PeakRight,
        GlobalSoloStatus,
        AltMonTrim,
        F1Mode,
        F2Mode,
        F3Mode
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void parameterChanged (MonitorControllerModel::Parameter parameter, const juce::var& value) {}
    };

    /** The system model must already exist; nothing is written to the device here. */
    explicit MonitorControllerModel (HalvornInterface* interface);
    ~MonitorControllerModel() override;

    /** Stores and announces; nothing here writes the device. */
    virtual void updateParameter (unsigned int parameter, juce::var value);

    void setCut (bool shouldBeCut);
    void setDim (bool shouldBeDimmed);
    void setMono (bool shouldBeMono);
    void setPolarity (bool shouldBeInverted);
    void setTalkback (bool shouldTalk);
    /** 0 main speakers, 1 alternate speakers. */
    void setMonitorOutput (int output);
    /** The main volume is not a device control: only stored, and announced when in range. */
    void setVolume (double dB);
    void setDimAttenuation (double dB);
    void setCue1Volume (double dB);
    void setCue2Volume (double dB);
    /** Accepted within -15 to +15 dB only. */
    void setAltMonTrim (double dB);
    /** A mixer input, or -1 for none. */
    void setTalkbackInput (int input);
    /** The device's mono modes 0, 1 and 2. */
    void setMonoMode (int newMode);
    void setFunctionKeyModes (FunctionKey key, int newMode);
    /** The two cue solos exclude each other; with exclusive set every input solo is cleared too. */
    void setCue1Solo (bool solo, bool exclusive);
    void setCue2Solo (bool solo, bool exclusive);

    double getVolume() const { return volume; }
    bool getCut() const { return monitorCut; }
    bool getDim() const { return dim; }
    bool getMono() const { return mono; }
    bool getPolarity() const { return polarity; }
    bool getTalkback() const { return talkback; }
    int getMonitorOutput() const { return monitorOutput; }
    double getDimAttenuation() const { return dimAttenuation; }
    double getCue1Volume() const { return cue1Volume; }
    double getCue2Volume() const { return cue2Volume; }
    bool getCue1Solo() const { return cue1Solo; }
    bool getCue2Solo() const { return cue2Solo; }
    double getAltMonTrim() const { return altMonTrim; }
    int getMonoMode() const { return monoMode; }
    int getTalkbackInput() const { return talkbackInput; }
    int getFunctionKeyModes (FunctionKey key) const { return functionKeyModes[key]; }

    /** Replays the current state to the new listener at once (not the talkback input). */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    void sendNotification (unsigned int parameter, const juce::var& value);

    void clearAllPeaks();

    void serialiseSettings (juce::XmlElement* element) const;
    void restoreSerialisedSettings (juce::XmlElement element);

    /** Drops a talkback input that the optical input no longer carries. */
    void parameterChanged (SystemModel::Parameter parameter) override;

    /** Reads the switches the hardware can change and announces those that differ. */
    void timerCallback() override;
    /** While the announcements are of what the device reported itself (its own buttons). */
    bool isReportingDevice() const { return reportingDevice; }

    /** The dim attenuation and the cue masters go up to full level, no further. */
    static constexpr double maximumLevelDB = 0.0;

    /** The device's function-switch codes: 0 to 11, or 255 for none. */
    static bool isValidFunctionKeyMode (int mode) { return (mode >= 0 && mode <= 11) || mode == FnNone; }

private:
    void setCueSolo (int cue, bool solo, bool exclusive);
    /** Writes the mode even when the model already holds it: a restore must leave the device
        agreeing with the panel whatever state it was left in. */
    void writeMonoMode (int newMode);
    void writeFunctionKeyMode (FunctionKey key, int newMode);

    HalvornInterface* interface;
    bool monitorCut = false;
    bool dim = false;
    double volume = 0.0;
    double dimAttenuation = -15.0;
    double cue1Volume = -128.0;
    double cue2Volume = -128.0;
    bool cue1Solo = false;
    bool cue2Solo = false;
    bool polarity = false;
    bool mono = false;
    bool talkback = false;
    int monitorOutput = 0;
    bool reportingDevice = false;
    int talkbackInput = -1;
    double altMonTrim = 0.0;
    juce::Array<int> functionKeyModes;
    // The device's power-on mode; it is never read back.
    int monoMode = 0;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorControllerModel)
};
