#pragma once

#include <string>
#include <vector>

class HalvornInterface;

/*  Whatever a document or a device reply makes the panel do, every value it sends and every
    value its models keep stays within the range of its control. These checks list what does
    not, one line each; an empty list means everything was in range.
*/
namespace DeviceRanges
{
/** The writes among these trace records that the device refused, that no panel control
    makes, or whose value lies outside its control's range. */
std::vector<std::string> badWrites (const std::vector<std::string>& transferRecords);

/** The model values that are not finite or lie outside their range. */
std::vector<std::string> badModelValues (const HalvornInterface& interface);
} // namespace DeviceRanges
