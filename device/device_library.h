#pragma once

#include <memory>

#include "device/ftdi_library.h"

namespace device {

// The one place that decides which USB library the device link talks to. The application
// installs the libftdi1 implementation at start; tests install a fake before the scan runs.
// Installing replaces (and destroys) the previous implementation.
void InstallFtdiLibrary(std::unique_ptr<FtdiLibrary> library);

// The installed implementation, or nullptr when none is installed.
FtdiLibrary* InstalledFtdiLibrary();

}  // namespace device
