#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "device/libftdi/libftdi_chip_health.h"
#include "device/usb_bus.h"

struct ftdi_context;

namespace device::libftdi {

// A chip opened through libftdi, its transfers bounded by the context's USB timeouts. A control
// transfer that runs out of time marks the chip silent; nothing more is asked of it after that.
class LibFtdiOpenChip : public OpenChip {
 public:
  // Takes `context`, already open on the chip.
  LibFtdiOpenChip(ftdi_context* context, std::shared_ptr<ChipHealth> health);
  // Closes the chip as it is: no mode change, and its serial driver stays away.
  ~LibFtdiOpenChip() override;
  LibFtdiOpenChip(const LibFtdiOpenChip&) = delete;
  LibFtdiOpenChip& operator=(const LibFtdiOpenChip&) = delete;

  std::optional<std::uint32_t> ReadChipId() override;
  bool SetBitBang() override;
  bool Write(std::uint8_t byte) override;
  std::optional<std::uint8_t> ReadLines() override;
  void GiveBack() override;

 private:
  // Whether the chip may be asked anything: still open, and not known to be silent.
  bool Answers() const;
  // Makes one libftdi call on the chip, when it answers, under ChipHealth::Try.
  template <typename Call>
  bool Ask(Call call);
  void Close();

  ftdi_context* m_context;
  std::shared_ptr<ChipHealth> m_health;
  bool m_modeChanged = false;
};

}  // namespace device::libftdi
