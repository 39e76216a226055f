/*
 * Recognises one FT232R chip among those listed on USB and notes the look-alikes it passes over.
 * The serial number alone decides until it is empty or seen on a second chip; from then on
 * m_locationCounts stays set, and the port or the chip ID must agree as well. FindIn and
 * SeenBeside collect the messages that TakeLeftAlone hands over. Attached stores where the chip is
 * now, which later comparisons rely on.
 */
#include "device/chip_identity.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "device/report_text.h"

namespace device {

namespace {

bool SharesSerial(const ChipRecord& chip, const std::string& serial) {
  // A chip whose serial number could not be read matches nothing, while one with an empty serial
  // number matches an empty m_serial.
  return chip.ft232r && chip.serial.has_value() && *chip.serial == serial;
}

std::string ChipIdText(std::uint32_t chipId) {
  char text[16];
  // Always eight digits, so 0x1A2B gives "0x00001A2B": ten characters and the closing null, within
  // the 16.
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(chipId));
  return text;
}

}  // namespace

// Bus 1 with ports 2 and 4 gives "1-2.4"; with no ports it is just "1".
std::string UsbPortName(const UsbPath& path) {
  std::string name = std::to_string(path.bus);
  char separator = '-';
  for (const std::uint8_t port : path.ports) {
    name += separator;
    name += std::to_string(port);
    separator = '.';
  }
  return name;
}

ChipIdentity::ChipIdentity(const ChipRecord& selector, const std::vector<ChipRecord>& listed)
    : m_serial(selector.serial.value_or("")),
      m_path(selector.path),
      m_chipId(selector.chipId),
      // A serial number that could not be read tells nothing either.
      m_locationCounts(m_serial.empty()),
      m_attachment(selector.attachment) {
  // Called for what it notes, not for its result: a twin already present makes the location count
  // from the start.
  FindIn(listed);
}

bool ChipIdentity::IsSelector(const ChipRecord& chip) const {
  if (!SharesSerial(chip, m_serial)) {
    return false;
  }
  // Either mark is enough, so a chip moved to another port is still known by its chip ID. m_chipId
  // is tested first because two missing IDs would compare equal.
  return !m_locationCounts || chip.path == m_path || (m_chipId && chip.chipId == m_chipId);
}

const ChipRecord* ChipIdentity::FindIn(const std::vector<ChipRecord>& listed) {
  // The whole list is counted before a chip is judged, or the first of two twins would be taken on
  // its serial number alone.
  const auto sharing = std::count_if(listed.begin(), listed.end(), [this](const ChipRecord& chip) {
    return SharesSerial(chip, m_serial);
  });
  // Cheap boards often share one serial number: once two were seen, it no longer tells them
  // apart, and that stays so even after the other one has gone.
  if (sharing > 1) {
    m_locationCounts = true;
  }
  const ChipRecord* found = nullptr;
  for (const ChipRecord& chip : listed) {
    if (found == nullptr && IsSelector(chip)) {
      found = &chip;
    } else if (SharesSerial(chip, m_serial)) {
      TellLeftAlone(chip);
    }
  }
  // Points into `listed`, so it lasts only as long as that vector is left unchanged; null when no
  // chip matched.
  return found;
}

void ChipIdentity::SeenBeside(const std::vector<ChipRecord>& listed) {
  for (const ChipRecord& chip : listed) {
    if (SharesSerial(chip, m_serial) && chip.attachment != m_attachment) {
      m_locationCounts = true;
    }
  }
  for (const ChipRecord& chip : listed) {
    if (SharesSerial(chip, m_serial) && chip.attachment != m_attachment) {
      TellLeftAlone(chip);
    }
  }
}

void ChipIdentity::TellLeftAlone(const ChipRecord& chip) {
  // One message for each attachment, however often the chips are listed.
  if (!m_told.insert(chip.attachment).second) {
    return;
  }
  const std::string serial = m_serial.empty()
                                 ? "without a serial number"
                                 : "with the selector's serial number " +
                                       PrintableText(m_serial.c_str(), m_serial.size() + 1);
  std::string why = m_serial.empty() ? "a chip without a serial number is known by its port"
                                     : "another chip carries the same serial number";
  why += ", and this one is not at the selector's port " + UsbPortName(m_path);
  // The chip ID is mentioned only when the selector's own is known, as there is otherwise nothing
  // to compare it with.
  if (m_chipId) {
    why += chip.chipId ? " and its chip ID " + ChipIdText(*chip.chipId) +
                             " is not the selector's " + ChipIdText(*m_chipId)
                       : " and its chip ID could not be read";
  }
  m_leftAlone.push_back("Left alone the FT232R " + serial + " at USB port " +
                        UsbPortName(chip.path) + ": " + why);
}

std::vector<std::string> ChipIdentity::TakeLeftAlone() {
  // Empties the list but leaves m_told, so a message once taken is not made again.
  return std::exchange(m_leftAlone, {});
}

void ChipIdentity::Attached(const ChipRecord& chip) {
  m_attachment = chip.attachment;
  m_path = chip.path;
  // An ID that could not be read this time does not wipe out the one already known.
  if (chip.chipId) {
    m_chipId = chip.chipId;
  }
}

}  // namespace device
