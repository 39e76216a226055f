#include "device/libftdi/libftdi_bus.h"

#include <unistd.h>

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

#include "device/libftdi/ft232r_ids.h"
#include "device/libftdi/libftdi_open_chip.h"
#include "device/libftdi/usb_strings.h"
#include "device/usb_serial_ttys.h"
#include "device/usb_sysfs.h"
#include "program.h"

namespace device::libftdi {

namespace {

// libftdi's usual FTDI ids: 0x0403 with 0x6001, 0x6010, 0x6011, 0x6014 or 0x6015.
constexpr int ANY_KNOWN_FTDI_ID = 0;
// USB allows at most seven tiers of ports below the root hub.
constexpr std::size_t MAX_PORT_PATH = 7;

// The wording FTDI's driver gives these statuses, so the report reads as on other FTDI tools.
constexpr const char* DEVICE_NOT_FOUND = "Device not found";
constexpr const char* DEVICE_NOT_OPENED = "Device not opened";
constexpr const char* IO_ERROR = "I/O error";
constexpr const char* OTHER_ERROR = "Other error";

// Location ID: the bus number, then one hex digit per port from the root hub down, so bus 1,
// port 4, then port 2 of the hub behind it reads 0x142. A port above 15 keeps its low digit
// only, and digits pushed past bit 31 (a bus above 15 with a six-port path) are lost.
std::uint32_t LocationFromPath(const UsbPath& path) {
  std::uint32_t location = path.bus;
  for (const std::uint8_t port : path.ports) {
    location = (location << 4) | (port & 0x0FU);
  }
  return location;
}

UsbPath PathOf(libusb_device* device) {
  std::array<std::uint8_t, MAX_PORT_PATH> ports{};
  const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
  UsbPath path;
  path.bus = libusb_get_bus_number(device);
  path.ports.assign(ports.begin(), ports.begin() + std::max(depth, 0));
  return path;
}

}  // namespace

void LibFtdiBus::FtdiFree::operator()(ftdi_context* context) const {
  ftdi_free(context);
}

LibFtdiBus::LibFtdiBus(std::chrono::milliseconds usbTimeout,
                       std::unique_ptr<SerialPortUsage> serialPorts, std::FILE* notices)
    // libusb reads a timeout of 0 as "wait for ever", so 1 ms is the floor.
    : m_usbTimeout(std::clamp(usbTimeout, std::chrono::milliseconds(1), MAX_USB_TIMEOUT)),
      m_serialPorts(std::move(serialPorts)),
      m_notices(notices),
      m_listContext(NewContext()),
      m_events(std::make_unique<LibusbBusEvents>(
          m_listContext != nullptr ? m_listContext->usb_ctx : nullptr, m_attachments)) {}

LibFtdiBus::~LibFtdiBus() = default;

ftdi_context* LibFtdiBus::NewContext() const {
  ftdi_context* context = ftdi_new();
  if (context != nullptr) {
    const auto timeout = static_cast<int>(m_usbTimeout.count());
    context->usb_read_timeout = timeout;
    context->usb_write_timeout = timeout;
    // libftdi detaches the kernel's serial driver on open and leaves it detached on close: the
    // driven chip must not get a serial port back, not even at exit, or a modem prober or a
    // terminal could put its bytes on the selector's lines. GiveBack binds it again.
    context->module_detach_mode = AUTO_DETACH_SIO_MODULE;
  }
  return context;
}

std::string LibFtdiBus::LibraryVersion() {
  const ftdi_version_info info = ftdi_get_library_version();
  return info.version_str != nullptr ? info.version_str : "";
}

BusListing LibFtdiBus::List(const ChipChoice& choice) {
  BusListing listing;
  ftdi_device_list* found = nullptr;
  if (m_listContext == nullptr ||
      ftdi_usb_find_all(m_listContext.get(), &found, ANY_KNOWN_FTDI_ID, ANY_KNOWN_FTDI_ID) < 0) {
    ftdi_list_free(&found);
    listing.failure = OTHER_ERROR;
    return listing;
  }

  // Every chip gets its attachment before any is asked: a departure handled during one chip's
  // transfers must find the attachment the others were listed with.
  std::vector<libusb_device*> present;  // the list holds a reference on each until it is freed
  std::vector<std::pair<libusb_device*, Known*>> listed;
  for (ftdi_device_list* node = found; node != nullptr; node = node->next) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(node->dev, &descriptor) != LIBUSB_SUCCESS) {
      continue;
    }
    present.push_back(node->dev);
    const bool ft232r = descriptor.bcdDevice == FT232R_RELEASE;
    const std::uint64_t attachment = m_attachments.Of(node->dev, ft232r);
    auto [entry, added] = m_known.try_emplace(attachment);
    Known& known = entry->second;
    if (added) {
      known.record.ft232r = ft232r;
      known.record.attachment = attachment;
      known.record.path = PathOf(node->dev);
      known.record.location = LocationFromPath(known.record.path);
      known.health = std::make_shared<ChipHealth>(m_usbTimeout);
    }
    listed.emplace_back(node->dev, &known);
  }
  // A chip gone from the list left, even when libusb has not told its departure yet.
  m_events->NoteDeparted(m_attachments.KeepOnly(present));
  std::erase_if(m_known, [&listed](const auto& entry) {
    return std::none_of(listed.begin(), listed.end(),
                        [&entry](const auto& chip) { return chip.second == &entry.second; });
  });

  // libusb lists the most recently enumerated device first; the bus topology does not move.
  std::sort(listed.begin(), listed.end(), [](const auto& left, const auto& right) {
    const UsbPath& leftPath = left.second->record.path;
    const UsbPath& rightPath = right.second->record.path;
    return std::tie(leftPath.bus, leftPath.ports) < std::tie(rightPath.bus, rightPath.ports);
  });
  for (const auto& [device, known] : listed) {
    if (known->record.ft232r && !known->identified && !known->health->Silent() &&
        MayBeChosen(choice, *known)) {
      ReadStringsAndChipId(device, *known);
    }
    listing.chips.push_back(known->record);
  }
  ftdi_list_free(&found);
  return listing;
}

bool LibFtdiBus::MayBeChosen(const ChipChoice& choice, Known& known) {
  if (!choice.serial) {
    return true;
  }
  // The kernel read the strings at plug-in: another program's cable is not asked anything.
  const std::optional<KernelStrings> kernel = ReadKernelStrings(known.record.path);
  if (!kernel) {
    return true;
  }
  if (kernel->serial == *choice.serial) {
    return true;
  }
  known.record.serial = kernel->serial;
  known.record.description = kernel->description;
  known.record.chipIdFailure.clear();
  return false;
}

void LibFtdiBus::ReadStringsAndChipId(libusb_device* device, Known& known) {
  ChipRecord& record = known.record;
  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(device, &handle);
  if (opened != LIBUSB_SUCCESS) {
    // Nothing was asked: the next listing tries again.
    record.chipIdFailure = opened == LIBUSB_ERROR_NO_DEVICE ? DEVICE_NOT_FOUND : DEVICE_NOT_OPENED;
    return;
  }
  libusb_device_descriptor descriptor{};
  libusb_get_device_descriptor(device, &descriptor);
  UsbStrings strings(handle, m_usbTimeout);
  record.serial = strings.Read(descriptor.iSerialNumber);
  record.description = strings.Read(descriptor.iProduct);
  if (strings.TimedOut()) {
    known.health->MarkSilent();
  }

  // The chip ID is an EEPROM read: a plain control transfer, with no reset and no claimed
  // interface, so the chip is left as it was.
  record.chipIdFailure = IO_ERROR;
  if (!known.health->Silent()) {
    ftdi_set_usbdev(m_listContext.get(), handle);
    unsigned int chipId = 0;
    if (known.health->Try([&] { return ftdi_read_chipid(m_listContext.get(), &chipId); })) {
      record.chipId = chipId;
      record.chipIdFailure.clear();
    }
    ftdi_set_usbdev(m_listContext.get(), nullptr);
  }
  libusb_close(handle);
  // A chip just plugged in may not answer yet: what failed quickly is asked again by the next
  // listing. Only a complete answer, or silence, is final.
  known.identified =
      (record.serial && record.description && record.chipId) || known.health->Silent();
}

void LibFtdiBus::TellHolder(libusb_device* device, Known& known) {
  if (m_serialPorts == nullptr || m_notices == nullptr || known.holderTold) {
    return;
  }
  // Another program that claimed the chip, another panel among them, makes the open fail; say
  // which, next to the warning the window shows.
  std::array<char, 32> node{};
  std::snprintf(node.data(), node.size(), "/dev/bus/usb/%03u/%03u",
                static_cast<unsigned>(libusb_get_bus_number(device)),
                static_cast<unsigned>(libusb_get_device_address(device)));
  const std::optional<SerialPortHolder> holder = m_serialPorts->FindOpener(node.data());
  if (!holder || holder->pid == getpid()) {
    return;
  }
  known.holderTold = true;
  const std::string program =
      holder->program.empty() ? std::string() : " (" + holder->program + ")";
  std::fprintf(m_notices, QTR57_PROGRAM_NAME ": the FT232R at %s is in use by process %ld%s\n",
               node.data(), static_cast<long>(holder->pid), program.c_str());
  std::fflush(m_notices);
}

bool LibFtdiBus::HeldByAnotherProgram(const ChipRecord& chip) const {
  if (m_serialPorts == nullptr) {
    return false;
  }
  for (const std::string& tty : UsbSerialTtys(chip.path.bus, chip.path.ports)) {
    const std::optional<SerialPortHolder> holder = m_serialPorts->FindHolder(tty);
    if (!holder) {
      continue;
    }
    if (m_notices != nullptr) {
      const std::string program =
          holder->program.empty() ? std::string() : " (" + holder->program + ")";
      std::fprintf(m_notices,
                   QTR57_PROGRAM_NAME
                   ": %s is in use by process %ld%s; leaving that FT232R "
                   "alone\n",
                   tty.c_str(), static_cast<long>(holder->pid), program.c_str());
      std::fflush(m_notices);
    }
    return true;
  }
  return false;
}

std::unique_ptr<OpenChip> LibFtdiBus::Open(const ChipRecord& chip) {
  const auto found = m_known.find(chip.attachment);
  libusb_device* device = m_attachments.DeviceOf(chip.attachment);
  if (found == m_known.end() || device == nullptr || found->second.health->Silent() ||
      HeldByAnotherProgram(found->second.record)) {
    return nullptr;
  }
  const std::shared_ptr<ChipHealth>& health = found->second.health;
  ftdi_context* context = NewContext();
  if (context == nullptr) {
    return nullptr;
  }
  if (!health->Try([&] { return ftdi_usb_open_dev(context, device); })) {
    ftdi_free(context);  // also closes whatever a failed open left behind
    TellHolder(device, found->second);
    return nullptr;
  }
  return std::make_unique<LibFtdiOpenChip>(context, health);
}

BusEvents& LibFtdiBus::Events() {
  return *m_events;
}

}  // namespace device::libftdi
