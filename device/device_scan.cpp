#include "device/device_scan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "device/report_text.h"

namespace device {

namespace {

// The texts a library reports are bounded like the fixed buffers the report was laid out for.
constexpr std::size_t VERSION_SIZE = 100;
constexpr std::size_t TEXT_SIZE = 256;

std::string Printable(const std::string& text, std::size_t size) {
  return PrintableText(text.c_str(), std::min(text.size() + 1, size));
}

// Diagnostic report of the FT232R chips as the listing found them. It decides nothing.
void ReportChipIds(const std::string& version, const BusListing& listing, std::FILE* report) {
  std::fprintf(report, "Dll Version = %s\n\n", Printable(version, VERSION_SIZE).c_str());

  // Why the listing failed, or else why the last chip's ID could not be read.
  std::string failure = listing.failure;
  const auto ft232rCount = std::count_if(listing.chips.begin(), listing.chips.end(),
                                         [](const ChipRecord& chip) { return chip.ft232r; });
  if (failure.empty() && ft232rCount != 0) {
    std::fprintf(report, "Number of 232R devices = %ld\n\n", static_cast<long>(ft232rCount));
    int index = 0;
    for (const ChipRecord& chip : listing.chips) {
      if (!chip.ft232r) {
        continue;
      }
      std::fprintf(report, "Device %d\n", index++);
      if (chip.serial) {
        std::fprintf(report, "\tSerial Number: %s\n", Printable(*chip.serial, TEXT_SIZE).c_str());
      }
      if (chip.description) {
        std::fprintf(report, "\tDescription: %s\n",
                     Printable(*chip.description, TEXT_SIZE).c_str());
      }
      if (chip.location) {
        std::fprintf(report, "\tLocation ID: 0x%08lX\n",
                     static_cast<unsigned long>(*chip.location));
      }
      if (chip.chipId) {
        std::fprintf(report, "\tChip ID: 0x%08lX\n", static_cast<unsigned long>(*chip.chipId));
      }
      std::fprintf(report, "\n");
      failure = chip.chipId ? std::string() : chip.chipIdFailure;
    }
  }
  if (!failure.empty()) {
    std::fprintf(report, "%s\n", Printable(failure, TEXT_SIZE).c_str());
  }
  std::fprintf(report, "Get Chip IDs using handle\n");
}

// One FT232R the scan opened.
struct OpenedChip {
  std::unique_ptr<OpenChip> chip;
  const ChipRecord* record = nullptr;
  bool setUp = false;  // in bit-bang mode, all lines outputs
};

// Opens one FT232R and puts all eight data lines into asynchronous bit-bang output mode. The
// report's failure line follows the latest bit-mode request of the scan (`bitModeFailed`,
// updated when this chip makes one): a chip that cannot be opened or asked its chip ID makes
// none, so it is reported failed after a chip that failed, and is not driven either way.
OpenedChip SetUpChip(UsbBus& bus, const ChipRecord& record, bool& bitModeFailed,
                     std::FILE* report) {
  OpenedChip opened{bus.Open(record), &record, false};
  // The chip-ID query is the gate: a chip that cannot answer it is not driven.
  const std::optional<std::uint32_t> chipId =
      opened.chip != nullptr ? opened.chip->ReadChipId() : std::nullopt;
  if (chipId) {
    std::fprintf(report, "\tChip ID: 0x%08lX\n", static_cast<unsigned long>(*chipId));
    bitModeFailed = !opened.chip->SetBitBang();
    opened.setUp = !bitModeFailed;
  }
  if (bitModeFailed) {
    std::fprintf(report, "Failed to write data to CBUS pins.\n");
  }
  return opened;
}

// Sets up every FT232R the choice allows in turn; the last one that succeeded is kept, and every
// other chip opened goes back as it was found: it may be a cable another program is about to use.
ScanResult SetUpChips(UsbBus& bus, std::vector<ChipRecord> listed, const ChipChoice& choice,
                      std::FILE* report) {
  ScanResult result;
  result.listed = std::move(listed);

  std::vector<OpenedChip> opened;
  bool bitModeFailed = false;
  for (const ChipRecord& record : result.listed) {
    if (choice.Allows(record)) {
      opened.push_back(SetUpChip(bus, record, bitModeFailed, report));
    }
  }
  const auto driven = std::find_if(opened.rbegin(), opened.rend(),
                                   [](const OpenedChip& chip) { return chip.setUp; });
  if (driven != opened.rend()) {
    result.driven = std::move(driven->chip);
    result.drivenRecord = *driven->record;
  }
  for (OpenedChip& chip : opened) {
    if (chip.chip != nullptr) {
      chip.chip->GiveBack();
    }
  }
  return result;
}

}  // namespace

ScanResult ScanDevices(UsbBus& bus, std::FILE* report, const ChipChoice& choice) {
  BusListing listing = bus.List(choice);
  ReportChipIds(bus.LibraryVersion(), listing, report);
  // A bus that could not be listed gives no count to report and has no chips to set up.
  ScanResult result;
  if (listing.failure.empty()) {
    std::fprintf(report, "%zu FTDI devices connected\n", listing.chips.size());
    result = SetUpChips(bus, std::move(listing.chips), choice, report);
  }
  std::fflush(report);
  return result;
}

}  // namespace device
