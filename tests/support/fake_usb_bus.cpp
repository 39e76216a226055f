/*
 * Simulates a USB bus in memory, so that a link can run against it while a test scripts failures,
 * pulls and plugs. List gives each attached chip a number, Open matches a record by that number
 * and hands out a FakeOpenChip, whose calls answer from `chips` and fill the bus's logs. One mutex
 * guards the shared state, and one condition variable wakes the link in Wait, a held write and
 * waiting tests. List has to run before Pull, Plug or AttachmentOf, because it sizes the
 * attachment table.
 */
#include "fake_usb_bus.h"

#include <sstream>
#include <utility>

namespace device::testing {

// A handle stays bound to the attachment it was opened on. Only Write compares it, so the other
// calls keep answering from the simulated chip after a pull. The bus must outlive the handle,
// which keeps a reference to it.
class FakeUsbBus::FakeOpenChip : public OpenChip {
 public:
  FakeOpenChip(FakeUsbBus& bus, int chip) : m_bus(bus), m_chip(chip) {}

  std::optional<std::uint32_t> ReadChipId() override {
    const std::lock_guard lock(m_bus.m_mutex);
    if (!Usable("ChipId")) {
      return std::nullopt;
    }
    const SimulatedChip& chip = Chip();
    return chip.chipIdFromHandleFails ? std::nullopt : std::optional(chip.chipId);
  }

  bool SetBitBang() override {
    const std::lock_guard lock(m_bus.m_mutex);
    if (!Usable("SetBitBang")) {
      return false;
    }
    // Set even when the change is made to fail, so GiveBack still logs a return to serial mode
    // after a failed attempt.
    m_modeChanged = true;
    return !Chip().bitModeFails;
  }

  bool Write(std::uint8_t byte) override {
    std::unique_lock lock(m_bus.m_mutex);
    std::ostringstream call;
    call << "Write(0x" << std::hex << static_cast<unsigned>(byte) << ")";
    if (!Usable(call.str())) {
      return false;
    }
    // A pull sets the chip's number to 0 and a plug gives it a new one, so a handle opened as
    // attachment 1 fails in both cases and logs no byte.
    if (m_bus.writeFails || m_bus.m_attachments[Index()] != m_attachment) {
      return false;
    }
    m_bus.writes.push_back({m_chip, {byte}});
    // The byte is out; the transfer completes only when released, and whatever the bus reports
    // meanwhile is news taken in during the transfer.
    if (m_bus.m_holdWrites) {
      m_bus.m_writeHeld = true;
      m_bus.m_changed.notify_all();
      // Waiting releases the mutex, so Pull and HoldWrites can run meanwhile. A pull during the
      // hold does not fail this write, since the attachment was checked before.
      m_bus.m_changed.wait(lock, [this] { return !m_bus.m_holdWrites; });
      m_bus.m_writeHeld = false;
    }
    m_bus.m_changed.notify_all();
    return true;
  }

  std::optional<std::uint8_t> ReadLines() override {
    const std::lock_guard lock(m_bus.m_mutex);
    if (!Usable("ReadLines")) {
      return std::nullopt;
    }
    return Chip().linesFail ? std::nullopt : std::optional(Chip().lines);
  }

  void GiveBack() override {
    const std::lock_guard lock(m_bus.m_mutex);
    if (!Usable("GiveBack")) {
      return;
    }
    if (m_modeChanged) {
      m_bus.serialModeChips.push_back(m_chip);
    }
    m_bus.closedChips.push_back(m_chip);
    m_givenBack = true;
  }

 private:
  std::size_t Index() const { return static_cast<std::size_t>(m_chip); }
  const SimulatedChip& Chip() const { return m_bus.chips[Index()]; }

  // Records the call; false, counted as a misuse, once the chip was given back.
  bool Usable(const std::string& call) {
    // Recorded before the check, so a misuse shows up in `calls` too, for example as "Write(0x16)
    // on 0".
    m_bus.Record(call + " on " + std::to_string(m_chip));
    if (m_givenBack) {
      ++m_bus.misuses;
      return false;
    }
    return true;
  }

  FakeUsbBus& m_bus;
  const int m_chip;
  // Reads m_bus and m_chip, so it must stay declared after them. Open holds the mutex during
  // construction, so no lock is taken here.
  const std::uint64_t m_attachment = m_bus.m_attachments[Index()];
  bool m_modeChanged = false;
  bool m_givenBack = false;
};

// Expects the caller to hold m_mutex; locking here would deadlock, as the mutex is not recursive.
void FakeUsbBus::Record(std::string call) {
  calls.push_back(std::move(call));
}

UsbPath FakeUsbBus::PathOf(int chip) const {
  const SimulatedChip& simulated = chips[static_cast<std::size_t>(chip)];
  if (!simulated.ports.empty()) {
    return {1, simulated.ports};
  }
  return {1, {static_cast<std::uint8_t>(chip + 1)}};
}

std::string FakeUsbBus::LibraryVersion() {
  const std::lock_guard lock(m_mutex);
  Record("LibraryVersion");
  return version;
}

BusListing FakeUsbBus::List(const ChipChoice& choice) {
  const std::lock_guard lock(m_mutex);
  Record("List");
  // Chips set before the first listing are attached, unless they come later.
  while (m_attachments.size() < chips.size()) {
    // Numbers start at 1 and 0 means detached: with two chips, the second not attached at start,
    // the table becomes {1, 0} and the next plug gets 2.
    m_attachments.push_back(chips[m_attachments.size()].attachedAtStart ? m_nextAttachment++ : 0);
  }
  BusListing listing;
  // Checked after the numbering, so chips become attached even when the first listing fails.
  if (!listingFailure.empty()) {
    listing.failure = listingFailure;
    return listing;
  }
  for (std::size_t index = 0; index < chips.size(); ++index) {
    if (m_attachments[index] == 0) {
      continue;
    }
    const SimulatedChip& chip = chips[index];
    ChipRecord record;
    record.ft232r = chip.ft232r;
    record.attachment = m_attachments[index];
    record.path = PathOf(static_cast<int>(index));
    if (chip.ft232r && choice.serial && chip.serialNumber != *choice.serial) {
      record.serial = chip.serialNumber;
      record.description = chip.description;
      if (!chip.locationIdFails) {
        record.location = chip.locationId;
      }
      listing.chips.push_back(std::move(record));
      continue;
    }
    if (!chip.serialNumberFails) {
      record.serial = chip.serialNumber;
    }
    if (!chip.descriptionFails) {
      record.description = chip.description;
    }
    if (!chip.locationIdFails) {
      record.location = chip.locationId;
    }
    if (chip.chipIdFailure.empty()) {
      record.chipId = chip.chipId;
    } else {
      record.chipIdFailure = chip.chipIdFailure;
    }
    listing.chips.push_back(std::move(record));
  }
  return listing;
}

std::unique_ptr<OpenChip> FakeUsbBus::Open(const ChipRecord& record) {
  const std::lock_guard lock(m_mutex);
  // Numbers are not reused, so a record from before a pull and plug finds no match and the open
  // fails.
  for (std::size_t index = 0; index < m_attachments.size(); ++index) {
    if (m_attachments[index] != record.attachment) {
      continue;
    }
    Record("Open " + std::to_string(index));
    if (chips[index].openFails) {
      return nullptr;
    }
    return std::make_unique<FakeOpenChip>(*this, static_cast<int>(index));
  }
  Record("Open of a chip not attached");
  return nullptr;
}

void FakeUsbBus::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  const auto newsOrWoken = [this] {
    return m_woken || m_news.ft232rArrived || !m_news.departed.empty();
  };
  // Counted once per entry and only with nothing pending, which lets a test tell that the link has
  // run out of work.
  if (!newsOrWoken()) {
    ++m_idleWaits;
    m_changed.notify_all();
  }
  m_changed.wait_for(lock, timeout, newsOrWoken);
  // One wait uses up a wake, and a wake sent before the wait is not lost. News stays until
  // TakeNews, so further waits return at once until it is taken.
  m_woken = false;
}

void FakeUsbBus::Wake() {
  {
    const std::lock_guard lock(m_mutex);
    m_woken = true;
  }
  m_changed.notify_all();
}

BusNews FakeUsbBus::TakeNews() {
  const std::lock_guard lock(m_mutex);
  return std::exchange(m_news, {});
}

void FakeUsbBus::Pull(int chip) {
  {
    const std::lock_guard lock(m_mutex);
    auto& attachment = m_attachments.at(static_cast<std::size_t>(chip));
    if (chips[static_cast<std::size_t>(chip)].ft232r) {
      m_news.departed.push_back(attachment);
    }
    attachment = 0;
  }
  m_changed.notify_all();
}

void FakeUsbBus::Plug(int chip) {
  {
    const std::lock_guard lock(m_mutex);
    m_attachments.at(static_cast<std::size_t>(chip)) = m_nextAttachment++;
    m_news.ft232rArrived = m_news.ft232rArrived || chips[static_cast<std::size_t>(chip)].ft232r;
  }
  m_changed.notify_all();
}

std::uint64_t FakeUsbBus::AttachmentOf(int chip) const {
  const std::lock_guard lock(m_mutex);
  return m_attachments.at(static_cast<std::size_t>(chip));
}

void FakeUsbBus::SetWriteFails(bool fails) {
  const std::lock_guard lock(m_mutex);
  writeFails = fails;
}

void FakeUsbBus::HoldWrites(bool hold) {
  {
    const std::lock_guard lock(m_mutex);
    m_holdWrites = hold;
  }
  m_changed.notify_all();
}

bool FakeUsbBus::WaitForHeldWrite(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [this] { return m_writeHeld; });
}

std::vector<std::uint8_t> FakeUsbBus::BytesWritten() const {
  const std::lock_guard lock(m_mutex);
  std::vector<std::uint8_t> bytes;
  for (const Write& write : writes) {
    bytes.insert(bytes.end(), write.bytes.begin(), write.bytes.end());
  }
  return bytes;
}

int FakeUsbBus::CallsStartingWith(const std::string& call) const {
  const std::lock_guard lock(m_mutex);
  int count = 0;
  for (const std::string& recorded : calls) {
    // A plain prefix test: "Open 1" also counts "Open 10", and "Open" counts opens that matched no
    // chip.
    count += recorded.rfind(call, 0) == 0 ? 1 : 0;
  }
  return count;
}

int FakeUsbBus::IdleWaits() const {
  const std::lock_guard lock(m_mutex);
  return m_idleWaits;
}

bool FakeUsbBus::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // Totals everything in `writes`, whichever chip it went to, so bytes logged before the call
  // count too.
  return m_changed.wait_for(lock, timeout, [this, count] {
    std::size_t total = 0;
    for (const Write& write : writes) {
      total += write.bytes.size();
    }
    return total >= count;
  });
}

}  // namespace device::testing
