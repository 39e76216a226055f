#include "device/selector_port.h"

#include <utility>

#include "device/device_scan.h"
#include "selection/port_codes.h"

namespace device {

SelectorPort::SelectorPort(std::unique_ptr<UsbBus> bus, ChipChoice choice)
    : m_bus(std::move(bus)), m_choice(std::move(choice)) {}

bool SelectorPort::InitDevice(std::FILE* report) {
  if (m_bus == nullptr) {
    return false;
  }
  ScanResult result = ScanDevices(*m_bus, report, m_choice);
  m_chip = std::move(result.driven);
  if (m_chip == nullptr) {
    return false;
  }
  m_identity.emplace(*result.drivenRecord, result.listed);
  ReadBackLines();
  return true;
}

void SelectorPort::ReadBackLines() {
  // The selector keeps the last byte it was given, also across a restart of the panel: start
  // from what its lines carry, so the lamps tell the truth before the first click.
  if (const std::optional<std::uint8_t> lines = m_chip->ReadLines()) {
    m_outputByte = selection::ReceiverLines(*lines);
  }
}

PortResult SelectorPort::WriteImage(std::uint8_t image) {
  m_outputByte = image;
  // No chip was set up, or it stopped taking writes: never wait on it again until it is back.
  if (m_chip == nullptr) {
    return PortResult::Kept;
  }
  if (!m_chip->Write(m_outputByte)) {
    m_chip.reset();
    return PortResult::WentDown;
  }
  return PortResult::Written;
}

PortResult SelectorPort::Reconnect(const NewestImage& newest) {
  if (m_bus == nullptr || !m_identity) {
    return PortResult::StillDown;
  }
  // Let go of a chip that stopped answering before looking for it again.
  m_chip.reset();
  const BusListing listing = m_bus->List(m_choice);
  const ChipRecord* selector = m_identity->FindIn(listing.chips);
  if (selector == nullptr) {
    return PortResult::StillDown;
  }
  std::unique_ptr<OpenChip> chip = m_bus->Open(*selector);
  if (chip == nullptr || !chip->SetBitBang()) {
    return PortResult::StillDown;
  }
  if (newest) {
    m_outputByte = newest().value_or(m_outputByte);
  }
  if (!chip->Write(m_outputByte)) {
    return PortResult::StillDown;
  }
  m_identity->Attached(*selector);
  m_chip = std::move(chip);
  return PortResult::CameBack;
}

PortResult SelectorPort::TakeChosen() {
  if (m_bus == nullptr || !m_choice.serial || m_identity) {
    return PortResult::StillDown;
  }
  const BusListing listing = m_bus->List(m_choice);
  // As the scan: the last chip in bus order that answers its chip ID and takes bit-bang mode.
  for (auto record = listing.chips.rbegin(); record != listing.chips.rend(); ++record) {
    if (!m_choice.Allows(*record)) {
      continue;
    }
    std::unique_ptr<OpenChip> chip = m_bus->Open(*record);
    if (chip == nullptr) {
      continue;
    }
    if (!chip->ReadChipId() || !chip->SetBitBang()) {
      chip->GiveBack();
      continue;
    }
    m_chip = std::move(chip);
    m_identity.emplace(*record, listing.chips);
    // Images handed over before there was a chip are not its state: its lines are.
    m_outputByte = 0x00;
    ReadBackLines();
    return PortResult::Taken;
  }
  return PortResult::StillDown;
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
      change.link = PortResult::WentDown;
    }
  }
  // A chip with the selector's serial number plugged in while the selector is driven is a twin:
  // seen now, it can never be taken for the selector once the selector leaves.
  if (news.ft232rArrived && m_chip != nullptr && m_identity) {
    m_identity->SeenBeside(m_bus->List(m_choice).chips);
  }
  return change;
}

std::vector<std::string> SelectorPort::TakeLeftAlone() {
  return m_identity ? m_identity->TakeLeftAlone() : std::vector<std::string>{};
}

}  // namespace device
