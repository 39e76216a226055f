#include "device/libftdi_library.h"

#include <ftdi.h>
#include <libusb.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "device/usb_serial_ttys.h"

namespace device {

namespace {

// libftdi's usual FTDI ids: 0x0403 with 0x6001, 0x6010, 0x6011, 0x6014 or 0x6015.
constexpr int ANY_KNOWN_FTDI_ID = 0;
constexpr int FTDI_VENDOR_ID = 0x0403;
constexpr int FT232R_PRODUCT_ID = 0x6001;
// USB allows at most seven tiers of ports below the root hub.
constexpr std::size_t MAX_PORT_PATH = 7;
constexpr std::size_t STRING_DESCRIPTOR_SIZE = 255;

struct StatusText {
  FtStatus status;
  const char* text;
};

constexpr std::array<StatusText, 7> STATUS_TEXTS = {{
    {FT_OK, "OK"},
    {FT_INVALID_HANDLE, "Invalid handle"},
    {FT_DEVICE_NOT_FOUND, "Device not found"},
    {FT_DEVICE_NOT_OPENED, "Device not opened"},
    {FT_IO_ERROR, "I/O error"},
    {FT_INVALID_PARAMETER, "Invalid parameter"},
    {FT_OTHER_ERROR, "Other error"},
}};

int OnHotplug(libusb_context* /*usb*/, libusb_device* device, libusb_hotplug_event event,
              void* library) {
  static_cast<LibFtdiLibrary*>(library)->NoteBusEvent(device,
                                                      event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  return 0;  // keep the callback
}

// Copies `text` into a caller's buffer of `size` bytes, cut short and always terminated.
void CopyText(std::string_view text, char* destination, std::size_t size) {
  if (destination == nullptr || size == 0) {
    return;
  }
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(destination, text.data(), length);
  destination[length] = '\0';
}

// Chip type in the driver numbering for a USB device release number (bcdDevice).
// `hasSerialNumber` matters only for 0x0200, which early BM chips report when unprogrammed.
std::uint32_t ChipTypeFromRelease(std::uint16_t bcdDevice, bool hasSerialNumber) {
  switch (bcdDevice) {
    case 0x0200:
      return hasSerialNumber ? FT_DEVICE_AM : FT_DEVICE_BM;
    case 0x0400:
      return FT_DEVICE_BM;
    case 0x0500:
      return FT_DEVICE_2232C;
    case 0x0600:
      return FT_DEVICE_232R;
    case 0x0700:
      return FT_DEVICE_2232H;
    case 0x0800:
      return FT_DEVICE_4232H;
    case 0x0900:
      return FT_DEVICE_232H;
    case 0x1000:
      return FT_DEVICE_X_SERIES;
    default:
      return FT_DEVICE_UNKNOWN;
  }
}

// Location ID: the bus number, then one hex digit per port from the root hub down, so bus 1,
// port 4, then port 2 of the hub behind it reads 0x142. A port above 15 keeps its low digit
// only, and digits pushed past bit 31 (a bus above 15 with a six-port path) are lost.
std::uint32_t LocationFromPath(std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
  std::uint32_t location = bus;
  for (const std::uint8_t port : ports) {
    location = (location << 4) | (port & 0x0FU);
  }
  return location;
}

}  // namespace

LibFtdiLibrary::LibFtdiLibrary(std::chrono::milliseconds usbTimeout,
                               std::unique_ptr<SerialPortUsage> serialPorts, std::FILE* notices)
    // libusb reads a timeout of 0 as "wait for ever", so 1 ms is the floor.
    : m_usbTimeoutMs(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
          usbTimeout.count(), 1, MAX_USB_TIMEOUT.count()))),
      m_serialPorts(std::move(serialPorts)),
      m_notices(notices),
      m_listContext(NewContext()) {
  // Arrivals and departures of FT232R chips, so a pulled selector is noticed without a write
  // and a returning one without asking the bus every second.
  if (UsbContext() != nullptr && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
    m_hotplugRegistered = libusb_hotplug_register_callback(
                              UsbContext(),
                              static_cast<int>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) |
                                  static_cast<int>(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                              0, FTDI_VENDOR_ID, FT232R_PRODUCT_ID, LIBUSB_HOTPLUG_MATCH_ANY,
                              &OnHotplug, this, &m_hotplugHandle) == LIBUSB_SUCCESS;
  }
}

LibFtdiLibrary::~LibFtdiLibrary() {
  if (m_hotplugRegistered) {
    libusb_hotplug_deregister_callback(UsbContext(), m_hotplugHandle);
  }
  for (libusb_device* device : m_departed) {
    libusb_unref_device(device);
  }
  m_departed.clear();
  for (auto& [handle, open] : m_open) {
    if (open.context != nullptr) {
      ftdi_usb_close(open.context);
      ftdi_free(open.context);
    }
  }
  m_open.clear();
  ReleaseSnapshot();
  ForgetSilentChips();
  if (m_listContext != nullptr) {
    ftdi_free(m_listContext);
  }
}

ftdi_context* LibFtdiLibrary::NewContext() const {
  ftdi_context* context = ftdi_new();
  if (context != nullptr) {
    context->usb_read_timeout = m_usbTimeoutMs;
    context->usb_write_timeout = m_usbTimeoutMs;
    // libftdi detaches the kernel's serial driver on open and leaves it detached on close: the
    // driven chip must not get a serial port back, not even at exit, or a modem prober or a
    // terminal could put its bytes on the selector's lines. Close gives other chips back.
  }
  return context;
}

void LibFtdiLibrary::ReleaseSnapshot() {
  for (const Chip& chip : m_chips) {
    libusb_unref_device(chip.usbDevice);
  }
  m_chips.clear();
  m_haveSnapshot = false;
}

FtStatus LibFtdiLibrary::TakeSnapshot() {
  // A device still attached keeps the serial number already read from it: the scan lists the
  // chips twice (report, then set-up) and should ask each chip once.
  std::vector<Chip> previous = std::exchange(m_chips, {});
  m_haveSnapshot = false;
  const FtStatus status = ListChips();
  for (Chip& chip : m_chips) {
    for (const Chip& old : previous) {
      if (old.usbDevice == chip.usbDevice) {
        chip.serial = old.serial;
      }
    }
  }
  for (const Chip& old : previous) {
    libusb_unref_device(old.usbDevice);
  }
  return status;
}

FtStatus LibFtdiLibrary::ListChips() {
  if (m_listContext == nullptr) {
    return FT_OTHER_ERROR;
  }
  ftdi_device_list* found = nullptr;
  if (ftdi_usb_find_all(m_listContext, &found, ANY_KNOWN_FTDI_ID, ANY_KNOWN_FTDI_ID) < 0) {
    ftdi_list_free(&found);
    return FT_OTHER_ERROR;
  }

  std::vector<Chip> chips;
  for (ftdi_device_list* node = found; node != nullptr; node = node->next) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(node->dev, &descriptor) != LIBUSB_SUCCESS) {
      continue;
    }
    std::array<std::uint8_t, MAX_PORT_PATH> portBuffer{};
    const int depth =
        libusb_get_port_numbers(node->dev, portBuffer.data(), static_cast<int>(portBuffer.size()));
    Chip chip;
    chip.bus = libusb_get_bus_number(node->dev);
    chip.ports.assign(portBuffer.begin(), portBuffer.begin() + std::max(depth, 0));
    chip.usbDevice = libusb_ref_device(node->dev);
    chip.type = ChipTypeFromRelease(descriptor.bcdDevice, descriptor.iSerialNumber != 0);
    chip.location = LocationFromPath(chip.bus, chip.ports);
    chip.silent = std::find(m_silentDevices.begin(), m_silentDevices.end(), node->dev) !=
                  m_silentDevices.end();
    chips.push_back(std::move(chip));
  }
  ftdi_list_free(&found);

  // libusb lists the most recently enumerated device first; the bus topology does not move.
  std::sort(chips.begin(), chips.end(), [](const Chip& left, const Chip& right) {
    return std::tie(left.bus, left.ports) < std::tie(right.bus, right.ports);
  });
  m_chips = std::move(chips);
  m_haveSnapshot = true;
  return FT_OK;
}

LibFtdiLibrary::Chip* LibFtdiLibrary::FindFt232r(int index) {
  if (!m_haveSnapshot && TakeSnapshot() != FT_OK) {
    return nullptr;
  }
  int remaining = index;
  for (Chip& chip : m_chips) {
    if (chip.type == FT_DEVICE_232R && remaining-- == 0) {
      return &chip;
    }
  }
  return nullptr;
}

ftdi_context* LibFtdiLibrary::FindOpen(DeviceHandle handle) const {
  const auto found = m_open.find(handle);
  return found == m_open.end() ? nullptr : found->second.context;
}

void LibFtdiLibrary::NoteFailure(Chip& chip, std::chrono::steady_clock::time_point start) {
  // A call that failed only after the whole timeout had passed was waiting on a silent chip.
  if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(m_usbTimeoutMs)) {
    MarkSilent(chip);
  }
}

void LibFtdiLibrary::MarkSilent(Chip& chip) {
  if (!chip.silent) {
    chip.silent = true;
    m_silentDevices.push_back(libusb_ref_device(chip.usbDevice));
  }
}

void LibFtdiLibrary::ForgetSilentChips() {
  for (libusb_device* device : m_silentDevices) {
    libusb_unref_device(device);
  }
  m_silentDevices.clear();
}

void LibFtdiLibrary::GetDllVersion(char* version, std::size_t size) {
  const ftdi_version_info info = ftdi_get_library_version();
  CopyText(info.version_str != nullptr ? info.version_str : "", version, size);
}

FtStatus LibFtdiLibrary::GetNumDevices(std::int32_t* count) {
  if (count == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  *count = 0;
  const FtStatus status = TakeSnapshot();
  if (status != FT_OK) {
    return status;
  }
  *count =
      static_cast<std::int32_t>(std::count_if(m_chips.begin(), m_chips.end(), [](const Chip& chip) {
        return chip.type == FT_DEVICE_232R;
      }));
  return FT_OK;
}

FtStatus LibFtdiLibrary::ReadString(Chip& chip, std::uint8_t descriptorIndex, std::string* text) {
  text->clear();
  if (descriptorIndex == 0) {
    return FT_OK;  // The chip has no such string.
  }
  if (chip.silent) {
    return FT_IO_ERROR;
  }
  libusb_device_handle* usbHandle = nullptr;
  if (libusb_open(chip.usbDevice, &usbHandle) != LIBUSB_SUCCESS) {
    return FT_DEVICE_NOT_OPENED;
  }
  // libusb's own string helper waits a fixed second; these two requests use the panel's bound.
  std::array<unsigned char, STRING_DESCRIPTOR_SIZE> buffer{};
  const auto request = [&](std::uint8_t index, std::uint16_t language) {
    return libusb_control_transfer(
        usbHandle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
        static_cast<std::uint16_t>((LIBUSB_DT_STRING << 8) | index), language, buffer.data(),
        static_cast<std::uint16_t>(buffer.size()), static_cast<unsigned>(m_usbTimeoutMs));
  };
  FtStatus status = FT_OK;
  int length = request(0, 0);  // the chip's languages: the first one is used
  if (length >= 4) {
    const auto language = static_cast<std::uint16_t>(buffer[2] | (buffer[3] << 8));
    length = request(descriptorIndex, language);
  }
  if (length == LIBUSB_ERROR_TIMEOUT) {
    MarkSilent(chip);
  }
  if (length < 2 || buffer[1] != LIBUSB_DT_STRING) {
    status = length == LIBUSB_ERROR_ACCESS ? FT_DEVICE_NOT_OPENED : FT_IO_ERROR;
  } else {
    // UTF-16LE; anything beyond ASCII is shown as '?', as libusb does.
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(length), buffer[0]);
    for (std::size_t position = 2; position + 1 < end; position += 2) {
      const bool ascii = buffer[position + 1] == 0 && buffer[position] < 0x80;
      *text += ascii ? static_cast<char>(buffer[position]) : '?';
    }
  }
  libusb_close(usbHandle);
  return status;
}

FtStatus LibFtdiLibrary::ReadDescriptorStrings(Chip& chip, std::string* description,
                                               std::string* serial) {
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(chip.usbDevice, &descriptor) != LIBUSB_SUCCESS) {
    return FT_IO_ERROR;
  }
  if (description != nullptr) {
    if (const FtStatus status = ReadString(chip, descriptor.iProduct, description);
        status != FT_OK) {
      return status;
    }
  }
  if (serial != nullptr) {
    if (!chip.serial) {
      std::string text;
      if (const FtStatus status = ReadString(chip, descriptor.iSerialNumber, &text);
          status != FT_OK) {
        return status;
      }
      chip.serial = std::move(text);
    }
    *serial = *chip.serial;
  }
  return FT_OK;
}

FtStatus LibFtdiLibrary::GetDeviceSerialNumber(int index, char* serial, std::size_t size) {
  if (serial == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  Chip* chip = FindFt232r(index);
  if (chip == nullptr) {
    return FT_DEVICE_NOT_FOUND;
  }
  std::string text;
  const FtStatus status = ReadDescriptorStrings(*chip, nullptr, &text);
  if (status == FT_OK) {
    CopyText(text, serial, size);
  }
  return status;
}

FtStatus LibFtdiLibrary::GetDeviceDescription(int index, char* description, std::size_t size) {
  if (description == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  Chip* chip = FindFt232r(index);
  if (chip == nullptr) {
    return FT_DEVICE_NOT_FOUND;
  }
  std::string text;
  const FtStatus status = ReadDescriptorStrings(*chip, &text, nullptr);
  if (status == FT_OK) {
    CopyText(text, description, size);
  }
  return status;
}

FtStatus LibFtdiLibrary::GetDeviceLocationID(int index, std::uint32_t* locationId) {
  if (locationId == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  const Chip* chip = FindFt232r(index);
  if (chip == nullptr) {
    return FT_DEVICE_NOT_FOUND;
  }
  *locationId = chip->location;
  return FT_OK;
}

FtStatus LibFtdiLibrary::GetDeviceChipID(int index, std::uint32_t* chipId) {
  if (chipId == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  Chip* chip = FindFt232r(index);
  if (chip == nullptr) {
    return FT_DEVICE_NOT_FOUND;
  }
  if (chip->silent) {
    return FT_IO_ERROR;
  }
  // The EEPROM read is a plain control transfer: no reset, no baud rate, no claimed interface,
  // so the chip's state is left as it was.
  libusb_device_handle* usbHandle = nullptr;
  if (libusb_open(chip->usbDevice, &usbHandle) != LIBUSB_SUCCESS) {
    return FT_DEVICE_NOT_OPENED;
  }
  ftdi_set_usbdev(m_listContext, usbHandle);
  unsigned int value = 0;
  const auto start = std::chrono::steady_clock::now();
  const int result = ftdi_read_chipid(m_listContext, &value);
  ftdi_set_usbdev(m_listContext, nullptr);
  libusb_close(usbHandle);
  if (result < 0) {
    NoteFailure(*chip, start);
    return FT_IO_ERROR;
  }
  *chipId = value;
  return FT_OK;
}

void LibFtdiLibrary::GetErrorCodeString(const char* /*language*/, FtStatus status, char* message,
                                        std::size_t size) {
  const auto found =
      std::find_if(STATUS_TEXTS.begin(), STATUS_TEXTS.end(),
                   [status](const StatusText& entry) { return entry.status == status; });
  CopyText(found != STATUS_TEXTS.end() ? found->text : "Unknown error", message, size);
}

FtStatus LibFtdiLibrary::GetChipIDFromHandle(DeviceHandle handle, std::uint32_t* chipId) {
  if (chipId == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  ftdi_context* context = FindOpen(handle);
  if (context == nullptr) {
    return FT_INVALID_HANDLE;
  }
  unsigned int value = 0;
  if (ftdi_read_chipid(context, &value) < 0) {
    return FT_IO_ERROR;
  }
  *chipId = value;
  return FT_OK;
}

FtStatus LibFtdiLibrary::CreateDeviceInfoList(std::uint32_t* count) {
  if (count == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  *count = 0;
  const FtStatus status = TakeSnapshot();
  if (status == FT_OK) {
    *count = static_cast<std::uint32_t>(m_chips.size());
  }
  return status;
}

FtStatus LibFtdiLibrary::GetDeviceInfoList(DeviceInfoNode* list, std::uint32_t* count) {
  if (list == nullptr || count == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  if (!m_haveSnapshot) {
    const FtStatus status = TakeSnapshot();
    if (status != FT_OK) {
      return status;
    }
  }
  const std::uint32_t filled = std::min(*count, static_cast<std::uint32_t>(m_chips.size()));
  for (std::uint32_t index = 0; index < filled; ++index) {
    list[index].Type = m_chips[index].type;
  }
  *count = filled;
  return FT_OK;
}

ftdi_context* LibFtdiLibrary::OpenChipContext(Chip& chip) {
  if (chip.silent || HeldByAnotherProgram(chip)) {
    return nullptr;
  }
  ftdi_context* context = NewContext();
  if (context == nullptr) {
    return nullptr;
  }
  const auto start = std::chrono::steady_clock::now();
  if (ftdi_usb_open_dev(context, chip.usbDevice) < 0) {
    NoteFailure(chip, start);
    ftdi_free(context);  // Also closes whatever a failed open left behind.
    return nullptr;
  }
  return context;
}

FtStatus LibFtdiLibrary::Open(int index, DeviceHandle* handle) {
  if (handle == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  *handle = INVALID_DEVICE_HANDLE;
  if (!m_haveSnapshot && TakeSnapshot() != FT_OK) {
    return FT_OTHER_ERROR;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= m_chips.size()) {
    return FT_DEVICE_NOT_FOUND;
  }
  Chip& chip = m_chips[static_cast<std::size_t>(index)];
  ftdi_context* context = OpenChipContext(chip);
  if (context == nullptr) {
    return FT_DEVICE_NOT_OPENED;
  }
  // The serial number tells the chip again after it left (see Reopen).
  std::string serial;
  ReadDescriptorStrings(chip, nullptr, &serial);
  while (m_nextHandle == 0 || m_nextHandle == INVALID_DEVICE_HANDLE ||
         m_open.count(m_nextHandle) != 0) {
    ++m_nextHandle;
  }
  *handle = m_nextHandle++;
  m_open.emplace(*handle, OpenChip{context, std::move(serial), chip.location});
  return FT_OK;
}

FtStatus LibFtdiLibrary::SetBitMode(DeviceHandle handle, std::uint8_t mask, std::uint8_t mode) {
  ftdi_context* context = FindOpen(handle);
  if (context == nullptr) {
    return FT_INVALID_HANDLE;
  }
  return ftdi_set_bitmode(context, mask, mode) < 0 ? FT_IO_ERROR : FT_OK;
}

FtStatus LibFtdiLibrary::GetBitMode(DeviceHandle handle, std::uint8_t* lines) {
  if (lines == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  ftdi_context* context = FindOpen(handle);
  if (context == nullptr) {
    return FT_INVALID_HANDLE;
  }
  unsigned char pins = 0;
  if (ftdi_read_pins(context, &pins) < 0) {
    return FT_IO_ERROR;
  }
  *lines = pins;
  return FT_OK;
}

FtStatus LibFtdiLibrary::Write(DeviceHandle handle, const void* buffer, std::uint32_t length,
                               std::uint32_t* bytesWritten) {
  if (bytesWritten == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  *bytesWritten = 0;
  ftdi_context* context = FindOpen(handle);
  if (context == nullptr || context->usb_dev == nullptr) {
    return FT_INVALID_HANDLE;
  }
  if ((buffer == nullptr && length != 0) || length > static_cast<std::uint32_t>(INT_MAX)) {
    return FT_INVALID_PARAMETER;
  }
  // One bulk transfer, bounded by the timeout. libftdi's own write submits again for as long as
  // the chip takes nothing, which a chip that accepts zero bytes turns into an endless loop.
  int transferred = 0;
  const int result = libusb_bulk_transfer(
      context->usb_dev, static_cast<unsigned char>(context->in_ep),
      static_cast<unsigned char*>(const_cast<void*>(buffer)), static_cast<int>(length),
      &transferred, static_cast<unsigned>(m_usbTimeoutMs));
  *bytesWritten = static_cast<std::uint32_t>(std::max(transferred, 0));
  if (result != LIBUSB_SUCCESS) {
    return FT_IO_ERROR;  // Timed out, unplugged or refused: what arrived is in bytesWritten.
  }
  return FT_OK;
}

bool LibFtdiLibrary::HeldByAnotherProgram(const Chip& chip) const {
  if (m_serialPorts == nullptr) {
    return false;
  }
  for (const std::string& tty : UsbSerialTtys(chip.bus, chip.ports)) {
    const std::optional<SerialPortHolder> holder = m_serialPorts->FindHolder(tty);
    if (!holder) {
      continue;
    }
    if (m_notices != nullptr) {
      const std::string program =
          holder->program.empty() ? std::string() : " (" + holder->program + ")";
      std::fprintf(m_notices,
                   "qtr57_remote_interface: %s is in use by process %ld%s; leaving that FT232R "
                   "alone\n",
                   tty.c_str(), static_cast<long>(holder->pid), program.c_str());
      std::fflush(m_notices);
    }
    return true;
  }
  return false;
}

FtStatus LibFtdiLibrary::Close(DeviceHandle handle) {
  const auto found = m_open.find(handle);
  if (found == m_open.end()) {
    return FT_INVALID_HANDLE;
  }
  ftdi_context* context = found->second.context;
  m_open.erase(found);
  if (context == nullptr) {
    return FT_OK;  // The chip had left; nothing is left to give back.
  }
  FtStatus status = FT_OK;
  if (context->usb_dev != nullptr) {
    // The serial driver can take the interface only once this process lets go of it.
    libusb_release_interface(context->usb_dev, context->interface);
    const int attached = libusb_attach_kernel_driver(context->usb_dev, context->interface);
    // NOT_FOUND: no serial driver in this kernel; BUSY: it is bound already.
    if (attached != LIBUSB_SUCCESS && attached != LIBUSB_ERROR_NOT_FOUND &&
        attached != LIBUSB_ERROR_BUSY) {
      status = FT_IO_ERROR;
    }
  }
  ftdi_usb_close(context);
  ftdi_free(context);
  return status;
}

LibFtdiLibrary::Chip* LibFtdiLibrary::FindChipOf(const OpenChip& open) {
  for (Chip& chip : m_chips) {
    if (chip.type != FT_DEVICE_232R) {
      continue;
    }
    // A chip with a serial number is known by it wherever it is plugged in; one without it is
    // known only by the port it was on.
    if (open.serial.empty() && chip.location != open.location) {
      continue;
    }
    std::string serial;
    if (ReadDescriptorStrings(chip, nullptr, &serial) == FT_OK && serial == open.serial) {
      return &chip;
    }
  }
  return nullptr;
}

FtStatus LibFtdiLibrary::Reopen(DeviceHandle handle) {
  const auto found = m_open.find(handle);
  if (found == m_open.end()) {
    return FT_INVALID_HANDLE;
  }
  OpenChip& open = found->second;
  if (open.context != nullptr) {
    // Let go of the old device quietly: it is the selector, so its serial driver stays away.
    ftdi_usb_close(open.context);
    ftdi_free(open.context);
    open.context = nullptr;
  }
  // A chip that was silent gets another chance here, off the window's thread.
  ForgetSilentChips();
  if (TakeSnapshot() != FT_OK) {
    return FT_OTHER_ERROR;
  }
  Chip* chip = FindChipOf(open);
  if (chip == nullptr) {
    return FT_DEVICE_NOT_FOUND;
  }
  open.context = OpenChipContext(*chip);
  return open.context != nullptr ? FT_OK : FT_DEVICE_NOT_OPENED;
}

libusb_context* LibFtdiLibrary::UsbContext() const {
  return m_listContext != nullptr ? m_listContext->usb_ctx : nullptr;
}

void LibFtdiLibrary::NoteBusEvent(libusb_device* device, bool arrived) {
  const std::lock_guard lock(m_busMutex);
  if (arrived) {
    m_ft232rArrived = true;
  } else {
    m_departed.push_back(libusb_ref_device(device));
  }
}

std::vector<int> LibFtdiLibrary::BusEventDescriptors() {
  std::vector<int> descriptors;
  if (!m_hotplugRegistered) {
    return descriptors;
  }
  // libusb's own event and timer descriptors; the chips' descriptors come and go with them.
  const libusb_pollfd** pollfds = libusb_get_pollfds(UsbContext());
  for (const libusb_pollfd** entry = pollfds; entry != nullptr && *entry != nullptr; ++entry) {
    if (((*entry)->events & POLLIN) != 0) {
      descriptors.push_back((*entry)->fd);
    }
  }
  libusb_free_pollfds(pollfds);
  return descriptors;
}

BusEvents LibFtdiLibrary::HandleBusEvents(bool lookAtOpenChips) {
  BusEvents events;
  if (!m_hotplugRegistered) {
    return events;
  }
  timeval noWait{};
  libusb_handle_events_timeout_completed(UsbContext(), &noWait, nullptr);
  std::vector<libusb_device*> departed;
  {
    const std::lock_guard lock(m_busMutex);
    events.ft232rArrived = std::exchange(m_ft232rArrived, false);
    departed.swap(m_departed);
  }
  for (libusb_device* device : departed) {
    if (lookAtOpenChips) {
      for (const auto& [handle, open] : m_open) {
        if (open.context != nullptr && open.context->usb_dev != nullptr &&
            libusb_get_device(open.context->usb_dev) == device) {
          events.openChipLeft = true;
        }
      }
    }
    libusb_unref_device(device);
  }
  return events;
}

}  // namespace device
