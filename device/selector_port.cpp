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
  m_linkUp = result.found;
  // The selector keeps the last byte it was given, also across a restart of the panel: start
  // from what its lines carry, so the lamps tell the truth before the first click.
  std::uint8_t lines = 0x00;
  if (result.found && m_library->GetBitMode(m_deviceHandle, &lines) == FT_OK) {
    m_outputByte = selection::ReceiverLines(lines);
  }
  return result.found;
}

bool SelectorPort::WritePortImage(int receiver, int codeIndex) {
  if (!selection::IsReceiver(receiver)) {
    return false;
  }
  m_outputByte = selection::ApplyReceiverCode(m_outputByte, receiver, codeIndex);
  return WriteImage();
}

bool SelectorPort::WriteImage() {
  // No chip was set up, or it stopped taking writes: never wait on it from here.
  if (!m_linkUp) {
    return false;
  }
  std::uint32_t bytesWritten = 0;
  const FtStatus status = m_library->Write(m_deviceHandle, &m_outputByte, 1, &bytesWritten);
  m_linkUp = status == FT_OK && bytesWritten == 1;
  return m_linkUp;
}

bool SelectorPort::Reconnect(std::uint8_t image) {
  if (m_library == nullptr || !IsOpenHandle(m_deviceHandle)) {
    return false;
  }
  if (m_library->Reopen(m_deviceHandle) != FT_OK ||
      m_library->SetBitMode(m_deviceHandle, ALL_LINES_OUTPUT, MODE_ASYNC_BITBANG) != FT_OK) {
    return false;
  }
  std::uint32_t bytesWritten = 0;
  return m_library->Write(m_deviceHandle, &image, 1, &bytesWritten) == FT_OK && bytesWritten == 1;
}

std::vector<int> SelectorPort::BusEventDescriptors() {
  return m_library != nullptr ? m_library->BusEventDescriptors() : std::vector<int>{};
}

SelectorPort::BusNews SelectorPort::HandleBusEvents() {
  BusNews news;
  if (m_library == nullptr) {
    return news;
  }
  // While the link is down an attempt to take the chip back may be using the open handles.
  const BusEvents events = m_library->HandleBusEvents(m_linkUp);
  // The only chip left open after the scan is the driven one.
  if (events.openChipLeft && m_linkUp) {
    m_linkUp = false;
    news.selectorLeft = true;
  }
  news.ft232rArrived = events.ft232rArrived;
  return news;
}

bool SelectorPort::FinishReconnect(std::uint8_t writtenImage) {
  m_linkUp = m_library != nullptr;
  return m_outputByte == writtenImage ? m_linkUp : WriteImage();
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
