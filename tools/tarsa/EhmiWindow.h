// The eHMI window of an opened card. The library's discovery maps only the card's
// DeviceWindow and takes the eHMI window from its caller (Card::attach_ehmi), so the
// tool maps it itself: the function's second memory BAR of 16 KB, after the window's.
// It is the one thing the tool reads from the sysfs tree; it goes once the library
// offers the eHMI window of a card it found.
#pragma once

#include <string>

namespace tarsa::tool {

// Maps the eHMI window of the function at `pciAddress`, read and write. Throws RunError
// (-6) when the card has none or it cannot be mapped.
void* MapEhmiWindow(const std::string& pciAddress);
void UnmapEhmiWindow(void* window);

}  // namespace tarsa::tool
