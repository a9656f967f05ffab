#pragma once

/*  ko40-usbip: puts a virtual Ko40 on this machine's USB bus through the kernel's vhci_hcd, so that
    the kernel's own drivers (snd-usb-audio, usbfs) and the programs above them drive it.
*/
namespace UsbIpProgram
{
/** Attaches the Ko40 and keeps it attached, taking commands on standard input, until SIGTERM,
    SIGINT, SIGHUP or "quit". Returns the exit status. */
int run (int argc, char** argv);
} // namespace UsbIpProgram
