#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/usb_bus.h"

namespace device {

// What tells the selector from every other chip, once the scan has chosen it: its serial number,
// and also its USB location whenever its serial number cannot tell it alone (it has none, or
// another FT232R was seen carrying the same one). Where the location counts, a chip at another
// port is still the selector when its chip ID is the selector's: the selector moved. A chip the
// panel gave back, or a twin plugged in beside the selector, can therefore never be taken for it.
class ChipIdentity {
 public:
  // The driven chip, and every FT232R listed with it.
  ChipIdentity(const ChipRecord& selector, const std::vector<ChipRecord>& listed);

  // The selector among the chips now listed, or nullptr. Another FT232R that shares the serial
  // number makes the location count from then on.
  const ChipRecord* FindIn(const std::vector<ChipRecord>& listed);
  // The chips listed while the selector is attached and driven: any other chip with its serial
  // number is a second one, even when the selector has left since, unseen yet.
  void SeenBeside(const std::vector<ChipRecord>& listed);

  // One line for each chip with the selector's serial number that FindIn or SeenBeside found is
  // not the selector, once per plugging-in: which chip, and why it is left alone.
  std::vector<std::string> TakeLeftAlone();

  // Whether the chip that left was the selector.
  bool IsAttachment(std::uint64_t attachment) const { return attachment == m_attachment; }
  // The selector, taken back as `chip`: where it is from now on.
  void Attached(const ChipRecord& chip);

 private:
  bool IsSelector(const ChipRecord& chip) const;
  void TellLeftAlone(const ChipRecord& chip);

  std::string m_serial;
  UsbPath m_path;
  std::optional<std::uint32_t> m_chipId;
  bool m_locationCounts = false;
  std::uint64_t m_attachment = 0;
  std::set<std::uint64_t> m_told;  // attachments of chips said to be left alone
  std::vector<std::string> m_leftAlone;
};

// A USB location as the kernel names it: "1-4.2", bus then ports.
std::string UsbPortName(const UsbPath& path);

}  // namespace device
