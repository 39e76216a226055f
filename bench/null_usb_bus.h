#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/usb_bus.h"

namespace bench {

// What reached the null chip, readable from any thread while the link writes on its own.
struct NullChipWrites {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint8_t> lastByte{0};
};

// A bus with one FT232R that accepts everything and keeps only the last byte, and no events, so
// a benchmark measures the panel's own work up to the USB layer and nothing of the library's.
class NullUsbBus : public device::UsbBus {
 public:
  NullUsbBus();

  // Stays valid after the bus is gone.
  std::shared_ptr<const NullChipWrites> Writes() const { return m_writes; }

  std::string LibraryVersion() override { return "bench"; }
  device::BusListing List() override;
  std::unique_ptr<device::OpenChip> Open(const device::ChipRecord& chip) override;
  device::BusEvents& Events() override { return m_events; }

 private:
  // Events never reported; Wait only sleeps until Wake or its timeout.
  class NullEvents : public device::BusEvents {
   public:
    bool Reported() const override { return false; }
    void Wait(std::chrono::milliseconds timeout) override;
    void Wake() override;
    device::BusNews TakeNews() override { return {}; }

   private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_wake = false;
  };

  std::shared_ptr<NullChipWrites> m_writes;
  NullEvents m_events;
};

}  // namespace bench
