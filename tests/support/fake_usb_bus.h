#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/usb_bus.h"

namespace device::testing {

// One chip as the fake bus reports it, and which of its calls fail.
struct SimulatedChip {
  bool ft232r = true;
  std::string serialNumber;
  std::string description;
  std::uint32_t locationId = 0;
  std::uint32_t chipId = 0;

  bool serialNumberFails = false;
  bool descriptionFails = false;
  bool locationIdFails = false;
  std::string chipIdFailure{};  // the listing's chip ID fails with this text
  bool openFails = false;
  bool chipIdFromHandleFails = false;  // asked through the open chip: the scan's gate
  bool bitModeFails = false;
  std::uint8_t lines = 0x00;  // what its data lines carry when read
  bool linesFail = false;
  // The port it sits on; chips without one sit on port index + 1.
  std::vector<std::uint8_t> ports{};
  // False: not attached until Plug, as a chip plugged in after the start.
  bool attachedAtStart = true;
};

// A fake USB bus. Every call can be made to fail, every call is recorded, and every byte
// written is kept with the chip it reached. The link's thread and a test may use it at once:
// while a link runs, a test changes it only through the methods, which take its lock.
class FakeUsbBus : public UsbBus, public BusEvents {
 public:
  struct Write {
    int chip;  // index into `chips`
    std::vector<std::uint8_t> bytes;
  };

  std::vector<SimulatedChip> chips;
  std::string version = "3.0.0";
  std::string listingFailure;  // not empty: listing the bus fails with this text
  bool writeFails = false;

  std::vector<std::string> calls;
  std::vector<Write> writes;
  std::vector<int> closedChips;      // given back, in that order
  std::vector<int> serialModeChips;  // put back into serial mode on the way
  int misuses = 0;                   // calls on a chip already given back

  // --- UsbBus ---
  std::string LibraryVersion() override;
  using UsbBus::List;
  // A chip the choice does not allow is listed with its strings as the kernel would keep them
  // (its own calls cannot fail) and no chip ID.
  BusListing List(const ChipChoice& choice) override;
  std::unique_ptr<OpenChip> Open(const ChipRecord& chip) override;
  BusEvents& Events() override { return *this; }

  // --- BusEvents ---
  void Wait(std::chrono::milliseconds timeout) override;
  void Wake() override;
  BusNews TakeNews() override;

  // --- For tests, safe while a link runs ---
  // Pulls the chip out (its writes fail from now on) and reports it.
  void Pull(int chip);
  // Plugs it back in, as a new attachment, and reports the arrival.
  void Plug(int chip);
  void SetWriteFails(bool fails);
  // While held, a write waits inside its transfer, its byte already out, until released, as on
  // a chip slow to complete it; a pull meanwhile is news taken in during the transfer.
  void HoldWrites(bool hold);
  // Waits until a write is waiting inside its transfer, or `timeout` passes.
  bool WaitForHeldWrite(std::chrono::milliseconds timeout);
  std::vector<std::uint8_t> BytesWritten() const;
  // How many recorded calls begin with `call` ("List", "Open 1", "SetBitBang on 0").
  int CallsStartingWith(const std::string& call) const;
  // How often the link's thread waited with nothing left to do. A count taken after a Post grows
  // only once that image was written (or kept, while the link is down); Wake makes it grow soon.
  int IdleWaits() const;
  // Waits until `count` bytes were written, or `timeout` passes.
  bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout);

  // Called by the open chips.
  class FakeOpenChip;
  std::uint64_t AttachmentOf(int chip) const;

 private:
  void Record(std::string call);
  UsbPath PathOf(int chip) const;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::uint64_t> m_attachments;  // 0 while pulled out
  std::uint64_t m_nextAttachment = 1;
  BusNews m_news;
  bool m_woken = false;
  bool m_holdWrites = false;
  bool m_writeHeld = false;
  int m_idleWaits = 0;
};

}  // namespace device::testing
