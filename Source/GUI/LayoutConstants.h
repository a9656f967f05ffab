#pragma once

// Where the controls of each panel sit, in panel pixels (the artwork is drawn at twice these). The
// artwork generator paints captions, slots and wells at these places, and the screens put their
// controls there, so the two cannot drift apart. Header-only: the generator does not link the program.
namespace Layout
{
struct Box
{
    int x, y, w, h;

    constexpr int right() const { return x + w; }
    constexpr int bottom() const { return y + h; }
    constexpr float centreX() const { return (float) x + (float) w * 0.5f; }
    constexpr float centreY() const { return (float) y + (float) h * 0.5f; }
};

// A linear fader draws its cap at half size, so the cap's centre travels between these insets
// from the slider's top and bottom.
constexpr int cueCapHeight = 30;
constexpr int channelCapHeight = 60;

namespace Strip
{
    constexpr int width = 100, height = 640, headerHeight = 8;
    constexpr Box cue1Level { 12, 12, 25, 96 };
    constexpr Box cue2Level { 12, 123, 25, 96 };
    constexpr Box cue1Pan { 40, 34, 60, 60 };
    constexpr Box cue2Pan { 40, 145, 60, 60 };
    constexpr Box readout { 30, 227, 40, 14 };
    constexpr Box mainPan { 20, 243, 60, 60 };
    constexpr Box solo { 8, 312, 45, 45 };
    constexpr Box mute { 48, 312, 45, 45 };
    constexpr Box fader { 10, 356, 40, 238 };
    constexpr Box meter { 57, 380, 27, 200 };
    constexpr Box scribble { 0, 597, 100, 40 };
} // namespace Strip

namespace StereoStrip
{
    constexpr int width = 200, height = 640;
    constexpr Box cue1Level { 88, 12, 25, 96 };
    constexpr Box cue2Level { 88, 123, 25, 96 };
    constexpr Box cue1Pan[2] { { 20, 34, 60, 60 }, { 120, 34, 60, 60 } };
    constexpr Box cue2Pan[2] { { 20, 145, 60, 60 }, { 120, 145, 60, 60 } };
    constexpr Box readout[2] { { 30, 227, 40, 14 }, { 130, 227, 40, 14 } };
    constexpr Box mainPan[2] { { 20, 243, 60, 60 }, { 120, 243, 60, 60 } };
    constexpr Box solo { 58, 312, 45, 45 };
    constexpr Box mute { 98, 312, 45, 45 };
    constexpr Box link { 83, 217, 35, 35 };
    constexpr Box fader { 80, 356, 40, 238 };
    constexpr Box meter[2] { { 37, 380, 27, 200 }, { 137, 380, 27, 200 } };
    constexpr Box scribble { 0, 597, 200, 40 };
} // namespace StereoStrip

namespace TalkbackStrip
{
    constexpr Box talkback { 28, 256, 45, 45 };
    constexpr Box inputLabel { 10, 328, 80, 14 };
    constexpr Box meter { 37, 380, 27, 200 };
} // namespace TalkbackStrip

namespace Meter
{
    constexpr int width = 27, height = 200;
    constexpr Box bar { 5, 13, 17, 163 };
    constexpr Box peak { 5, 0, 17, 11 };
    constexpr Box readout { 0, 171, 27, 24 };
    constexpr int segmentPitch = 5; // every threshold passed lights one more step of this height
    constexpr int numSegments = 33;

    // The level at which each step lights, from the top of the bar down.
    constexpr double scale[numSegments] { 0, -1, -2, -3, -4, -6, -8, -10, -12, -14, -16, -18, -20, -22, -24, -26, -28, -30, -32, -34, -36, -38, -40, -42, -44, -46, -48, -50, -52, -54, -56, -60, -66 };

    /** The lit height in pixels for a level: one step per threshold at or below it. */
    constexpr int litHeight (double dB)
    {
        for (int i = 0; i < numSegments; ++i)
            if (scale[i] <= dB)
                return (numSegments - i) * segmentPitch < bar.h ? (numSegments - i) * segmentPitch : bar.h;

        return 0;
    }
} // namespace Meter

namespace Master
{
    constexpr int width = 200, height = 640;
    constexpr Box cue1Fader { 112, 42, 25, 96 };
    constexpr Box cue2Fader { 152, 42, 25, 96 };
    constexpr Box cue1Solo { 102, 136, 45, 45 };
    constexpr Box cue2Solo { 142, 136, 45, 45 };
    constexpr Box leftMeter { 27, 81, 27, 200 };
    constexpr Box rightMeter { 47, 81, 27, 200 };
    constexpr Box viewMicLine { 144, 215, 40, 40 };
    constexpr Box viewOptical { 144, 255, 40, 40 };
    constexpr Box viewDaw { 144, 295, 40, 40 };
    constexpr Box system { 20, 320, 60, 25 };
    constexpr Box mono { 28, 370, 45, 45 };
    constexpr Box polarity { 78, 370, 45, 45 };
    constexpr Box talkback { 128, 370, 45, 45 };
    constexpr Box altMon { 28, 550, 45, 45 };
    constexpr Box dim { 78, 550, 45, 45 };
    constexpr Box cut { 128, 550, 45, 45 };
    constexpr Box knobScale { 48, 433, 105, 105 };
    constexpr Box knob { 58, 443, 85, 85 };
    constexpr Box knobShadow { 40, 425, 120, 120 };
} // namespace Master

namespace System
{
    constexpr int width = 500, height = 640;
    constexpr Box opticalInAdat { 58, 44, 25, 25 };
    constexpr Box opticalInSpdif { 58, 70, 25, 25 };
    constexpr Box opticalOutAdat { 58, 114, 25, 25 };
    constexpr Box opticalOutSpdif { 58, 140, 25, 25 };
    constexpr Box clockInternal { 58, 204, 25, 25 };
    constexpr Box clockOptical { 58, 230, 25, 25 };
    constexpr Box clockLamp { 64, 260, 14, 14 };
    constexpr Box talkbackCombo { 8, 318, 85, 24 };
    constexpr Box monoLeft { 12, 392, 25, 25 };
    constexpr Box monoCentre { 38, 392, 25, 25 };
    constexpr Box monoRight { 62, 392, 25, 25 };
    constexpr Box dimFader { 18, 461, 25, 96 };
    constexpr Box trimFader { 58, 461, 25, 96 };
    constexpr Box dimReadout { 15, 567, 30, 16 };
    constexpr Box trimReadout { 55, 567, 30, 16 };
    constexpr Box analogueRouting { 141, 100, 330, 145 };
    constexpr Box digitalRouting { 141, 330, 330, 240 };
    constexpr Box save { 145, 608, 60, 25 };
    constexpr Box load { 295, 608, 60, 25 };
} // namespace System

namespace Routing
{
    constexpr int rowX = 75, rowWidth = 255, rowHeight = 25, rowPitch = 30;
    constexpr int sourceButtonX[5] { 64, 104, 144, 184, 224 }; // inside a row, sources 0 to 4
    constexpr int sourceButtonSize = 25;
    constexpr Box numberBar { 0, 2, 50, 20 };
    constexpr Box lines { 47, 10, 178, 6 };
} // namespace Routing

namespace Dialogue
{
    constexpr int width = 400, height = 300;
    constexpr Box title { 8, 8, 384, 40 };
    constexpr Box message { 40, 88, 320, 112 };
    constexpr int buttonY = height - 84;
    constexpr Box cancel { 43, buttonY, 120, 60 };
    constexpr Box ok { 237, buttonY, 120, 60 };
} // namespace Dialogue

namespace SavePreset
{
    constexpr Box browse { 180, 62, 40, 45 };
    constexpr Box name { 56, 153, 288, 24 };
} // namespace SavePreset

namespace LoadPreset
{
    constexpr int width = 400, height = 600;
    constexpr Box browse { 180, 62, 40, 45 };
    constexpr Box list { 50, 152, 300, 328 };
} // namespace LoadPreset

namespace UpdateSource
{
    constexpr Box webOption { 44, 87, 196, 24 };
    constexpr Box fileOption { 44, 152, 116, 24 };
    constexpr Box webVersion { 242, 88, 100, 24 };
    constexpr Box path { 176, 152, 128, 24 };
    constexpr Box browse { 320, 142, 40, 45 };
} // namespace UpdateSource

namespace ProgramFirmware
{
    constexpr Box progress { 49, 149, 302, 32 };
} // namespace ProgramFirmware
} // namespace Layout
