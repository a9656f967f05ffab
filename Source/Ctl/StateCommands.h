#pragma once

#include "Ko40Ctl.h"

namespace Ko40Ctl
{
/** The model-level commands: state and preset documents applied and saved through the mixer
    models, as the panel does. */
void addStateCommands (std::vector<Command>& commands);
} // namespace Ko40Ctl
