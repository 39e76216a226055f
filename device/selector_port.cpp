#include "device/selector_port.h"

#include <utility>

#include "device/device_scan.h"
#include "selection/port_codes.h"
#include "selection/receiver.h"
#include "selection/slot_table.h"

namespace device {

SelectorPort::SelectorPort(std::unique_ptr<FtdiLibrary> library) : m_library(std::move(library)) {}

bool SelectorPort::InitDevice(std::FILE* report) {
  m_deviceHandle = INVALID_DEVICE_HANDLE;
  if (m_library == nullptr) {
    return false;
  }
  const ScanResult result = ScanDevices(*m_library, report);
  m_deviceHandle = result.drivenHandle;
  return result.found;
}

bool SelectorPort::WritePortImage(int receiver, int codeIndex) {
  if (!selection::IsReceiver(receiver)) {
    return false;
  }
  m_outputByte = selection::ApplyReceiverCode(m_outputByte, receiver, codeIndex);
  if (m_library == nullptr || m_deviceHandle == 0 || m_deviceHandle == INVALID_DEVICE_HANDLE) {
    return false;  // No chip was set up: never hand the library a handle it did not give.
  }
  std::uint32_t bytesWritten = 0;
  const FtStatus status = m_library->Write(m_deviceHandle, &m_outputByte, 1, &bytesWritten);
  return status == FT_OK && bytesWritten == 1;
}

bool SelectorPort::SetRxManual(int receiver) {
  return WritePortImage(receiver, selection::RX_MANUAL);
}

bool SelectorPort::SetRxNoSelect(int receiver) {
  return WritePortImage(receiver, selection::RX_NO_SELECT);
}

bool SelectorPort::SetRxChannel(int receiver, int position) {
  if (position < 0 || position >= selection::CHANNELS_PER_RECEIVER) {
    return false;
  }
  return WritePortImage(receiver, selection::RX_CH1 + position);
}

}  // namespace device
