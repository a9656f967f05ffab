/*
 * Hands argc and argv to UsbIpProgram::run and exits with its result.
 */
#include "VirtualDevice/UsbIpProgram.h"

int main (int argc, char** argv)
{
    return UsbIpProgram::run (argc, argv);
}
