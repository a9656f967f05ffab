/*
 * Groups the embedded pictures by the strip, panel or dialog that draws them. Each struct holds
 * only KO40_IMAGE entries from GUI/EmbeddedResources.h, and a class picks up its pictures by
 * inheriting the struct named after it. The mono and stereo strip sets each hold a panel and three
 * header pictures. The mono strip code below draws the panel and picks one header by the input's
 * type.
 */
#pragma once

#include "GUI/EmbeddedResources.h"

// The pictures of the screens, panels and dialogs that draw them. Each screen class inherits its
// set, so that the pictures are its own static members (Ko40MonoChannelComponent::monoChannelPanel_...).

struct Ko40MonoChannelComponentImages
{
    KO40_IMAGE (monoChannelPanel_200x1280_png)
    KO40_IMAGE (analogue_header_200x16_100x8y_png)
    KO40_IMAGE (daw_header_200x16_100x8y_png)
    KO40_IMAGE (optical_header_200x16_100x8y_png)
};

struct Ko40StereoChannelComponentImages
{
    KO40_IMAGE (stereoChannelPanel_400x1280_png)
    KO40_IMAGE (analogue_header_400x16_200x8y_png)
    KO40_IMAGE (daw_header_400x16_200x8y_png)
    KO40_IMAGE (optical_header_400x16_200x8y_png)
};

struct Ko40TalkbackChannelComponentImages
{
    KO40_IMAGE (talkbackPanel_200x1280_png)
};

struct LoadPresetDialogueComponentImages
{
    KO40_IMAGE (loadPresetv2_800x1200_png)
};

struct SavePresetDialogueComponentImages
{
    KO40_IMAGE (savePreset_800x600_png)
};

struct FirmwareUpdateDialogueComponentImages
{
    KO40_IMAGE (programFirmware_800x600_png)
};

struct UpdateSourceComponentImages
{
    KO40_IMAGE (updateFirmware_800x600_png)
};

// The hardware knob picture has its own set, apart from the master section's shadow and scale
// layers below, so it can be inherited on its own.
struct VolumeKnobImages
{
    KO40_IMAGE (hwvolumeknob_170x170_200x970y_png)
};

struct Ko40MasterSectionComponentImages
{
    KO40_IMAGE (masterSectionPanel2_400x1280_png)
    KO40_IMAGE (volumeKnob_shadowLayer_240x240_200x970y_png)
    KO40_IMAGE (volumeKnobScale_210x210_200x970y_png)
};

struct Ko40OutputRoutingComponentImages
{
    KO40_IMAGE (numberBar_100x40_png)
    KO40_IMAGE (lines_356x12_706x_png)
    KO40_IMAGE (monoOutputLines_356x12_706x_png)
};

struct Ko40SystemPanelImages
{
    KO40_IMAGE (systemPanel_1000x1280_png)
};

// This is not the same set as Ko40SystemPanelImages above. Its one entry has a different name, so
// a class inheriting both gets two separate members.
struct Ko40SystemPanelComponentImages
{
    KO40_IMAGE (systemPanel_1000x1280_png2)
};

struct MatrixSmallLineComponentImages
{
    KO40_IMAGE (smallLine_28x12_png)
};

struct OutputLinkLineComponentImages
{
    KO40_IMAGE (verticalLinkBar_28x72_png)
};

struct PhonesIconComponentImages
{
    KO40_IMAGE (phonesSymbol_48x48_330x_png)
    KO40_IMAGE (phonesLine_52x12_png)
};
