/*
 * Checks the system model through the interface fixture and a virtual device. Optical modes must
 * reach the device as set records and be announced to listeners. Clock source requests travel as
 * USB control transfers, and a failed transfer keeps the model's source. The timer-driven poll
 * announces each change of lock, rate and clock once. A restore applies optical modes and routing
 * elements by their order in the document. A SystemRecorder listener gathers announced parameters,
 * while writes(), wire() and clearWire() read and reset the traffic the model sent.
 */
#include "InterfaceFixture.h"
#include "Recorders.h"
#include "TestHelpers.h"

using Sys = SystemModel;

using SystemModelTest = InterfaceTest;

TEST_F (SystemModelTest, OpticalModesGoToTheDeviceAndAreAnnounced)
{
    SystemRecorder recorder;
    // Adding a listener announces five parameters straight away, in this order, so the recorder is
    // cleared before the calls under test are counted.
    system().addListener (&recorder);
    EXPECT_EQ (recorder.heard, (std::vector<Sys::Parameter> { Sys::OpticalInputMode, Sys::OpticalOutputMode, Sys::AdatClockValidity, Sys::SpdifClockValidity, Sys::CurrentClockSource }));
    recorder.heard.clear();
    // With the timer stopped, only the setters below produce traffic and announcements.
    system().stopTimer();

    system().setOpticalInputMode (Sys::Spdif);
    system().setOpticalOutputMode (Sys::Spdif);
    // One set record per setter, in call order; input and output differ only in the record's first
    // argument, and both carry the single byte 1.
    EXPECT_EQ (writes(), (std::vector<std::string> { setRecord (0, 0, 20, { 1 }), setRecord (1, 0, 20, { 1 }) }));
    EXPECT_EQ (device->getState().opticalInputMode, 1);

    // Not a mode the device knows: nothing is sent, but it is stored and announced.
    clearWire();
    system().setOpticalOutputMode (2);
    EXPECT_TRUE (wire().empty());
    EXPECT_EQ (system().getOpticalOutputMode(), 2);
    // Three announcements: both setters above and the unknown output mode, so storing a value
    // announces it whether or not anything was sent.
    EXPECT_EQ (recorder.heard, (std::vector<Sys::Parameter> { Sys::OpticalInputMode, Sys::OpticalOutputMode, Sys::OpticalOutputMode }));

    juce::XmlElement element ("system");
    system().serialiseSettings (&element);
    // Although the getter now reports 2, the saved attribute still names the mode last sent,
    // "spdif".
    EXPECT_EQ (element.getStringAttribute ("optical-output-mode"), "spdif");

    system().removeListener (&recorder);
}

TEST_F (SystemModelTest, WithoutAnOperatingSystemDeviceTheClockIsSetOverUsb)
{
    // One row per request: the optical input mode and lock the device is given first, the payload
    // expected in the single control transfer, and the source getClockSource must report
    // afterwards.
    struct Case
    {
        const char* what;
        int opticalInput;
        bool locked;
        int request;
        std::vector<uint8_t> sent;
        int stored;
    };

    const Case cases[] = {
        { "internal", Sys::Adat, false, Sys::InternalClock, { 1 }, 41 },
        { "optical in ADAT mode", Sys::Adat, true, Sys::OpticalClock, { 3 }, 43 },
        { "optical in S/PDIF mode", Sys::Spdif, true, Sys::OpticalClock, { 2 }, 42 },
        { "S/PDIF refused", Sys::Spdif, true, Sys::OpticalClock, { 2 }, 41 },
    };

    for (const auto& c : cases)
    {
        // Each row starts on a fresh connection with the timer stopped, so no earlier row's source
        // or poll traffic reaches the comparison.
        reconnect();
        system().stopTimer();
        system().setOpticalInputMode (c.opticalInput);
        device->setOpticalLock (c.locked);
        clearWire();

        // The refused row is the one that stores 41 after an optical request; one transfer then
        // fails with a pipe error, and the model must not take the requested source.
        if (c.stored == 41 && c.request == Sys::OpticalClock)
            device->failTransfers (LIBUSB_ERROR_PIPE, 1);

        system().setClockSource (c.request);

        // For the refused row the recorded transfer carries the pipe error where the others carry
        // the length 1.
        EXPECT_EQ (wire(), (std::vector<std::string> { usb::formatTransfer (0x21, 1, 0x0100, 40 << 8, 1, c.sent.data(), c.stored == 41 && c.request == Sys::OpticalClock ? LIBUSB_ERROR_PIPE : 1) })) << c.what;
        EXPECT_EQ (system().getClockSource(), c.stored) << c.what;
    }
}

TEST_F (SystemModelTest, PollSeesLockRateAndClockChangesOnce)
{
    SystemRecorder recorder;
    system().addListener (&recorder);
    // Waiting for the first rate read keeps the initial announcements out of the counts below.
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return system().getSampleRate() == 48000; }));
    recorder.heard.clear();

    system().setOpticalInputMode (Sys::Adat);
    system().setClockSource (Sys::OpticalClock);
    device->setOpticalLock (true);
    // Lock and rate change on the device side only, so the model can learn them only from its
    // poll.
    device->setSampleRate (96000);

    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return system().getClockStatus (Sys::AdatClock) && system().getSampleRate() == 96000; }));
    // Later polls in this time must not announce unchanged values again, which the counts of one
    // below check.
    TestHelpers::pumpFor (450);

    EXPECT_EQ (recorder.count (Sys::AdatClockValidity), 1);
    EXPECT_EQ (recorder.count (Sys::SpdifClockValidity), 0);
    EXPECT_EQ (recorder.count (Sys::SampleRate), 1);
    EXPECT_FALSE (system().getClockStatus (Sys::SpdifClock));
    EXPECT_FALSE (system().getClockStatus (Sys::InternalClock));
    // 43 is what the ADAT row of the clock test above stores for an optical clock in ADAT mode.
    EXPECT_EQ (system().getClockSource(), 43);

    // A clock chosen elsewhere is learnt from the poll.
    device->setOpticalLock (false);
    uint8_t internalPin = 1;
    // The same transfer and payload the internal-clock row sends, given to the device directly so
    // that the model never made the request.
    device->handleControlTransfer (0x21, 1, 0x0100, 40 << 8, &internalPin, 1);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return system().getClockSource() == 41; }));
    EXPECT_EQ (recorder.count (Sys::CurrentClockSource), 1);

    system().removeListener (&recorder);
}

TEST_F (SystemModelTest, RestoreAppliesModesAndRoutingByOrder)
{
    // The document below holds only three routing elements, so this output pair must keep the
    // source set here.
    system().getRoutingModel (HalvornInterface::DigitalOut1)->setSource (RoutingModel::CueA);

    auto element = juce::parseXML (R"(<system><routing mode="stereo" source="alt-speakers"/><routing mode="mono" left-source="direct" right-source="cueb"/><routing/></system>)");
    system().restoreSerialisedSettings (*element);

    // The document has no optical attributes, yet afterwards the output mode is Spdif and the
    // input mode Adat.
    EXPECT_EQ (system().getOpticalOutputMode(), Sys::Spdif);
    EXPECT_EQ (system().getOpticalInputMode(), Sys::Adat);
    EXPECT_EQ (system().getRoutingModel (HalvornInterface::AnalogueOut1)->getLeftSource(), RoutingModel::AltSpeakers);
    EXPECT_EQ (system().getRoutingModel (HalvornInterface::AnalogueOut3)->getRightSource(), RoutingModel::CueB);
    // The third, empty routing element gives the default main speakers.
    EXPECT_EQ (system().getRoutingModel (HalvornInterface::AnalogueOut5)->getLeftSource(), RoutingModel::MainSpeakers);
    EXPECT_EQ (system().getRoutingModel (HalvornInterface::DigitalOut1)->getLeftSource(), RoutingModel::CueA);

    const auto state = device->getState();
    EXPECT_EQ (state.opticalOutputMode, 1);
    // The restored routing reached the device's audio map, not only the routing models.
    EXPECT_EQ (state.audioMap[0], 35);
    EXPECT_EQ (state.audioMap[3], 32);
    EXPECT_EQ (state.audioMap[6], 26);

    // An unknown word leaves the mode as it is.
    auto odd = juce::parseXML (R"(<system optical-output-mode="toslink" optical-input-mode="spdif"/>)");
    system().restoreSerialisedSettings (*odd);
    EXPECT_EQ (system().getOpticalOutputMode(), Sys::Spdif);
    // The known word in the same element still applies, so one unknown attribute does not stop the
    // other.
    EXPECT_EQ (system().getOpticalInputMode(), Sys::Spdif);
}
