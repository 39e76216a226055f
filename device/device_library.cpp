/*
 * Keeps the library in one owning slot that installing and lookup share.
 */
#include "device/device_library.h"

#include <utility>

namespace device {

namespace {
std::unique_ptr<FtdiLibrary>& Installed() {
  static std::unique_ptr<FtdiLibrary> library;
  return library;
}
}  // namespace

void InstallFtdiLibrary(std::unique_ptr<FtdiLibrary> library) {
  // Raw pointers InstalledFtdiLibrary() returned earlier dangle after this assignment.
  Installed() = std::move(library);
}

FtdiLibrary* InstalledFtdiLibrary() {
  return Installed().get();
}

}  // namespace device
