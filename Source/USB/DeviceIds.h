#pragma once

/** The Ko40's USB identity, the same in application and DFU mode. */
namespace Ko40Ids
{
constexpr unsigned vendorId = 0x1209;
constexpr unsigned productId = 0x4b40;
/** Releases below this need a firmware update before the panel can connect (1.1.2). */
constexpr int minimumRelease = 0x0112;
} // namespace Ko40Ids
