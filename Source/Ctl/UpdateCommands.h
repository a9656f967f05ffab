#pragma once

#include "Ko40Ctl.h"

namespace Ko40Ctl
{
/** The online update commands: the newest firmware the feed lists, and its image, downloaded
    and checked. They need no device. */
void addUpdateCommands (std::vector<Command>& commands);
} // namespace Ko40Ctl
