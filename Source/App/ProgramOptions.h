#pragma once

#include <optional>
#include <string>
#include <vector>

/** The command line of the Ko40 program. */
struct ProgramOptions
{
    bool checkFirmware = true;
    bool virtualDevice = false;
    bool virtualHeldByDriver = false; // held by the sound driver, as on a Linux desktop
    int virtualRelease = 0x0112;
    int virtualDfuErrorBlock = -1; // none
    std::string virtualSignal = "moving"; // the test signal on the virtual Ko40's inputs: off, steady or moving
    std::string updateFeed; // empty: the build's feed
    std::string usbTracePath;
    bool overLibusb = false; // even where the sound card has the Ko40's mixer controls
    int remoteControlPort = 0; // 0: as the saved setting says
    bool showHelp = false;

    /** Reads the arguments (without the program name). Nothing, with `error` set, when one is
        unknown, lacks its value or has a bad one. */
    static std::optional<ProgramOptions> parse (const std::vector<std::string>& arguments, std::string& error);

    static const char* helpText();
};
