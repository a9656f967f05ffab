#pragma once

/* The two computers the take-over cases run on; LinuxComputer::create() picks one. */

#include "LinuxComputer.h"

std::unique_ptr<LinuxComputer> createModelComputer (const VirtualKo40::Options& options);
std::unique_ptr<LinuxComputer> createKernelComputer (const VirtualKo40::Options& options);
