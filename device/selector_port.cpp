#include "device/selector_port.h"

#include <utility>

#include "device/device_scan.h"
#include "selection/port_codes.h"

namespace device {

SelectorPort::SelectorPort(std::unique_ptr<UsbBus> bus) : m_bus(std::move(bus)) {}

bool SelectorPort::InitDevice(std::FILE* report) {
  if (m_bus == nullptr) {
    return false;
  }
  ScanResult result = ScanDevices(*m_bus, report);
  m_chip = std::move(result.driven);
  if (m_chip == nullptr) {
    return false;
  }
  m_identity.emplace(*result.drivenRecord, result.listed);
  // The selector keeps the last byte it was given, also across a restart of the panel: start
  // from what its lines carry, so the lamps tell the truth before the first click.
  if (const std::optional<std::uint8_t> lines = m_chip->ReadLines()) {
    m_outputByte = selection::ReceiverLines(*lines);
  }
  return true;
}

bool SelectorPort::WriteImage(std::uint8_t image) {
  m_outputByte = image;
  // No chip was set up, or it stopped taking writes: never wait on it again until it is back.
  if (m_chip == nullptr) {
    return false;
  }
  if (!m_chip->Write(m_outputByte)) {
    m_chip.reset();
    return false;
  }
  return true;
}

bool SelectorPort::Reconnect(const NewestImage& newest) {
  if (m_bus == nullptr || !m_identity) {
    return false;
  }
  // Let go of a chip that stopped answering before looking for it again.
  m_chip.reset();
  const BusListing listing = m_bus->List();
  const ChipRecord* selector = m_identity->FindIn(listing.chips);
  if (selector == nullptr) {
    return false;
  }
  std::unique_ptr<OpenChip> chip = m_bus->Open(*selector);
  if (chip == nullptr || !chip->SetBitBang()) {
    return false;
  }
  if (newest) {
    m_outputByte = newest().value_or(m_outputByte);
  }
  if (!chip->Write(m_outputByte)) {
    return false;
  }
  m_identity->Attached(selector->attachment);
  m_chip = std::move(chip);
  return true;
}

SelectorPort::BusChange SelectorPort::TakeBusNews() {
  BusChange change;
  if (m_bus == nullptr) {
    return change;
  }
  const BusNews news = m_bus->Events().TakeNews();
  change.ft232rArrived = news.ft232rArrived;
  for (const std::uint64_t attachment : news.departed) {
    if (m_chip != nullptr && m_identity && m_identity->IsAttachment(attachment)) {
      m_chip.reset();
      change.selectorLeft = true;
    }
  }
  return change;
}

}  // namespace device
