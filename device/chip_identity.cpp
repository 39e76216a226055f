#include "device/chip_identity.h"

#include <algorithm>

namespace device {

namespace {

bool SharesSerial(const ChipRecord& chip, const std::string& serial) {
  return chip.ft232r && chip.serial.has_value() && *chip.serial == serial;
}

}  // namespace

ChipIdentity::ChipIdentity(const ChipRecord& selector, const std::vector<ChipRecord>& listed)
    : m_serial(selector.serial.value_or("")),
      m_path(selector.path),
      // A serial number that could not be read tells nothing either.
      m_locationCounts(m_serial.empty()),
      m_attachment(selector.attachment) {
  FindIn(listed);
}

const ChipRecord* ChipIdentity::FindIn(const std::vector<ChipRecord>& listed) {
  const auto sharing = std::count_if(listed.begin(), listed.end(), [this](const ChipRecord& chip) {
    return SharesSerial(chip, m_serial);
  });
  // Cheap boards often share one serial number: once two were seen, it no longer tells them
  // apart, and that stays so even after the other one has gone.
  if (sharing > 1) {
    m_locationCounts = true;
  }
  for (const ChipRecord& chip : listed) {
    if (SharesSerial(chip, m_serial) && (!m_locationCounts || chip.path == m_path)) {
      return &chip;
    }
  }
  return nullptr;
}

}  // namespace device
