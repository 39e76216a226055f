#include "device/port_commands.h"

#include <cstdint>

#include "device/device_library.h"
#include "device/device_scan.h"
#include "selection/port_codes.h"
#include "selection/receiver.h"
#include "selection/slot_table.h"

namespace device {

namespace {

// Merges the receiver's code into the port image, then writes the whole image to the chip.
bool WritePortImage(int receiver, int codeIndex) {
  if (!selection::IsReceiver(receiver)) {
    return false;
  }
  selection::ApplyReceiverCode(receiver, codeIndex);

  FtdiLibrary* library = InstalledFtdiLibrary();
  if (library == nullptr || g_deviceHandle == 0 || g_deviceHandle == INVALID_DEVICE_HANDLE) {
    return false;  // No chip was set up: never hand the library a handle it did not give.
  }
  std::uint32_t bytesWritten = 0;
  const FtStatus status =
      library->Write(g_deviceHandle, &selection::g_outputByte, 1, &bytesWritten);
  return status == FT_OK && bytesWritten == 1;
}

}  // namespace

bool SetRxManual(int receiver) {
  return WritePortImage(receiver, selection::RX_MANUAL);
}

bool SetRxNoSelect(int receiver) {
  return WritePortImage(receiver, selection::RX_NO_SELECT);
}

bool SetRxChannel(int receiver, int position) {
  if (position < 0 || position >= selection::CHANNELS_PER_RECEIVER) {
    return false;
  }
  return WritePortImage(receiver, selection::RX_CH1 + position);
}

}  // namespace device
