/*
 * Lists the same single chip every time and opens a chip that accepts every write, whichever
 * record is passed. Chips opened from one bus share its write record, so their counts add up. The
 * events side only sleeps and wakes.
 */
#include "null_usb_bus.h"

#include <optional>
#include <utility>

namespace bench {

namespace {

class NullChip : public device::OpenChip {
 public:
  explicit NullChip(std::shared_ptr<NullChipWrites> writes) : m_writes(std::move(writes)) {}

  std::optional<std::uint32_t> ReadChipId() override { return 1; }
  bool SetBitBang() override { return true; }
  bool Write(std::uint8_t byte) override {
    // Stored before the count goes up, so a reader that sees the new count sees this byte or a
    // later one.
    m_writes->lastByte.store(byte);
    m_writes->count.fetch_add(1);
    return true;
  }
  std::optional<std::uint8_t> ReadLines() override { return 0x00; }
  void GiveBack() override {}

 private:
  std::shared_ptr<NullChipWrites> m_writes;
};

}  // namespace

NullUsbBus::NullUsbBus() : m_writes(std::make_shared<NullChipWrites>()) {}

device::BusListing NullUsbBus::List() {
  device::ChipRecord chip;
  chip.ft232r = true;
  chip.attachment = 1;
  chip.path = {1, {1}};
  chip.serial = "BENCH";
  chip.description = "bench";
  chip.location = 0x11;
  chip.chipId = 1;
  return {{chip}, ""};
}

std::unique_ptr<device::OpenChip> NullUsbBus::Open(const device::ChipRecord& /*chip*/) {
  return std::make_unique<NullChip>(m_writes);
}

void NullUsbBus::NullEvents::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // The flag keeps a Wake that came before the Wait, which then returns at once. Several such
  // wakes end only one Wait.
  m_woken.wait_for(lock, timeout, [this] { return m_wake; });
  m_wake = false;
}

void NullUsbBus::NullEvents::Wake() {
  {
    const std::lock_guard lock(m_mutex);
    m_wake = true;
  }
  m_woken.notify_all();
}

}  // namespace bench
