/*
 * Plays an FTDI chip behind a usbfs node by answering the ioctls that umockdev hands over from the
 * client under test. HandleIoctl sorts them: Submit runs a transfer against the chip's state at
 * once and parks the urb in a queue, Discard moves an unfinished urb to another queue, and Reap
 * hands a finished one back to the client that submitted it. The queues hold references to the urb
 * data and to the client, which Release drops. Tests steer the chip with the setters and read
 * copies of its records from other threads, so m_mutex guards that shared state, while m_identity
 * is const and needs no lock.
 */
#include "ftdi_chip_emulator.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace usb_emulation {

namespace {

constexpr std::uint16_t FTDI_VENDOR_ID = 0x0403;
// A control urb's buffer starts with this setup packet; the data stage follows it.
constexpr std::size_t SETUP_SIZE = 8;
// The top bit has the same meaning in an endpoint address and in a control request's type byte, so
// both are tested with it.
constexpr std::uint8_t DIRECTION_IN = 0x80;

// What a current kernel offers; libusb picks its transfer strategy from these.
constexpr std::uint32_t CAPABILITIES = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                       USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// Standard requests.
constexpr std::uint8_t GET_STATUS = 0x00;
constexpr std::uint8_t GET_DESCRIPTOR = 0x06;
constexpr std::uint8_t GET_CONFIGURATION = 0x08;
constexpr std::uint8_t DESCRIPTOR_DEVICE = 0x01;
constexpr std::uint8_t DESCRIPTOR_CONFIGURATION = 0x02;
constexpr std::uint8_t DESCRIPTOR_STRING = 0x03;
// AnswerControl cuts the output of Descriptors() at this offset to separate the device descriptor
// from the configuration.
constexpr std::size_t DEVICE_DESCRIPTOR_SIZE = 18;

// FTDI vendor requests the chip answers with data.
constexpr std::uint8_t FTDI_POLL_MODEM_STATUS = 0x05;
constexpr std::uint8_t FTDI_GET_LATENCY_TIMER = 0x0A;
constexpr std::uint8_t FTDI_READ_PINS = 0x0C;
constexpr std::uint8_t FTDI_READ_EEPROM = 0x90;
constexpr std::uint8_t FTDI_SET_BITMODE = 0x0B;
constexpr std::uint8_t MODE_ASYNC_BITBANG = 0x01;
constexpr const char* SERIAL_DRIVER = "ftdi_sio";

// EEPROM words libftdi reads for the chip ID, and the XOR it removes afterwards.
constexpr std::uint16_t CHIP_ID_HIGH_WORD = 0x43;
constexpr std::uint16_t CHIP_ID_LOW_WORD = 0x44;
constexpr std::uint32_t CHIP_ID_XOR = 0xA5F0F7D1;

// The bit order libftdi applies to each chip-ID byte it reads from the EEPROM.
constexpr std::uint8_t ScrambleChipIdByte(std::uint8_t value) {
  // Each input bit lands on a different output bit (0 to 1, 1 to 6, 2 to 0, 3 to 7, 4 to 3, 5 to
  // 4, 6 to 2, 7 to 5), so no two bytes collide and the mapping can be inverted. For example 0x03
  // becomes 0x42.
  return static_cast<std::uint8_t>(((value & 0x01) << 1) | ((value & 0x02) << 5) |
                                   ((value & 0x04) >> 2) | ((value & 0x08) << 4) |
                                   ((value & 0x10) >> 1) | ((value & 0x20) >> 1) |
                                   ((value & 0x40) >> 4) | ((value & 0x80) >> 2));
}

// Inverts ScrambleChipIdByte by running it over all 256 bytes once, on first use, and storing each
// input under its output. Scrambling 0x01 gives 0x02, so entry 0x02 holds 0x01. This works only as
// long as the scrambling remains a permutation of the bits.
std::uint8_t UnscrambleChipIdByte(std::uint8_t value) {
  static const std::array<std::uint8_t, 256> inverse = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned raw = 0; raw < table.size(); ++raw) {
      table[ScrambleChipIdByte(static_cast<std::uint8_t>(raw))] = static_cast<std::uint8_t>(raw);
    }
    return table;
  }();
  return inverse[value];
}

// Low byte first, the order USB descriptors use: 0x0403 is appended as 0x03, 0x04.
void AppendWord(std::vector<std::uint8_t>& bytes, std::uint16_t word) {
  bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(word >> 8));
}

// Copies with memcpy, so the offset need not be aligned for Value. There is no bounds check: the
// caller must have resolved at least offset + sizeof(Value) bytes.
template <typename Value>
Value ReadAt(const UMockdevIoctlData* data, std::size_t offset) {
  Value value{};
  std::memcpy(&value, data->data + offset, sizeof(value));
  return value;
}

// Value's type sets how many bytes are written, so it has to match the width of the field at the
// offset; callers pass int for the urb's int fields.
template <typename Value>
void WriteAt(UMockdevIoctlData* data, std::size_t offset, Value value) {
  std::memcpy(data->data + offset, &value, sizeof(value));
}

// Resolves a pointer inside `parent` into local memory; nullptr when the client passed none.
UMockdevIoctlData* Resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length) {
  // The error's text is dropped; callers judge by the returned pointer alone and mostly answer
  // EFAULT for nullptr. A non-null result is a reference the caller must drop with Unref.
  GError* error = nullptr;
  UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(parent, offset, length, &error);
  g_clear_error(&error);
  return resolved;
}

// g_object_unref does not accept nullptr, and Submit relies on passing it here for a missing
// buffer or an urb the queue has taken over.
void Unref(UMockdevIoctlData* data) {
  if (data != nullptr) {
    g_object_unref(data);
  }
}

}  // namespace

// The members are initialised from m_identity, not from the parameter, which has been moved from
// by then. That depends on m_identity being declared before them in the class. The signal carries
// `this` as its user data, so the object must stay at one address while connected.
FtdiChipEmulator::FtdiChipEmulator(Identity identity)
    : m_identity(std::move(identity)),
      m_handler(umockdev_ioctl_base_new()),
      m_lines(m_identity.lines),
      m_driverBound(m_identity.serialDriverBound) {
  // GCallback is void(*)(void), the one function type any handler may be cast to.
  g_signal_connect_data(m_handler, "handle-ioctl", reinterpret_cast<GCallback>(&OnHandleIoctl),
                        this, nullptr, static_cast<GConnectFlags>(0));
}

FtdiChipEmulator::~FtdiChipEmulator() {
  // Disconnecting comes first, so that a later ioctl signal cannot reach a destroyed object. The
  // match is on the user data, which is `this`.
  g_signal_handlers_disconnect_matched(m_handler, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                       this);
  for (auto* queue : {&m_completed, &m_delayed, &m_discarded}) {
    for (Urb& urb : *queue) {
      Release(urb);
    }
  }
  // m_pending is a vector and the other queues are deques, so it cannot join the pointer list
  // above.
  for (Urb& urb : m_pending) {
    Release(urb);
  }
  g_object_unref(m_handler);
}

// Speed follows from the release number, whereas the interface count in Descriptors() follows from
// the product ID. An Identity must set both to match: 0x6010 with the default release 0x0600
// describes two interfaces with 64-byte packets.
bool FtdiChipEmulator::IsHighSpeed() const {
  return m_identity.release == 0x0700 || m_identity.release == 0x0800 ||
         m_identity.release == 0x0900;
}

std::vector<std::uint8_t> FtdiChipEmulator::Descriptors() const {
  const std::uint8_t interfaceCount = m_identity.productId == 0x6010   ? 2
                                      : m_identity.productId == 0x6011 ? 4
                                                                       : 1;
  const std::uint16_t packetSize = IsHighSpeed() ? 512 : 64;

  std::vector<std::uint8_t> bytes = {18, DESCRIPTOR_DEVICE};
  AppendWord(bytes, 0x0200);                          // USB 2.0
  bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 64});  // Class per interface; EP0 packet size.
  AppendWord(bytes, FTDI_VENDOR_ID);
  AppendWord(bytes, m_identity.productId);
  AppendWord(bytes, m_identity.release);
  // String indexes for manufacturer, description and serial, as StringDescriptor numbers them,
  // then the number of configurations. Index 0 tells the host there is no serial string, so it
  // does not ask for one.
  bytes.insert(bytes.end(),
               {1, 2, static_cast<std::uint8_t>(m_identity.serial.empty() ? 0 : 3), 1});

  // The 9-byte configuration header plus, for each interface, its 9-byte descriptor and two 7-byte
  // endpoints: 32 bytes for one interface, 55 for two, 101 for four. It must equal what is
  // appended below, as hosts use it to size their read.
  const auto totalLength = static_cast<std::uint16_t>(9 + interfaceCount * (9 + 7 + 7));
  bytes.insert(bytes.end(), {9, DESCRIPTOR_CONFIGURATION});
  AppendWord(bytes, totalLength);
  bytes.insert(bytes.end(), {interfaceCount, 1, 0, 0xA0, 45});  // Bus-powered, remote wake-up.
  for (std::uint8_t interface = 0; interface < interfaceCount; ++interface) {
    // Endpoint numbers run on across interfaces: interface 0 has 0x81 and 0x02, interface 1 has
    // 0x83 and 0x04, interface 3 has 0x87 and 0x08.
    const auto inEndpoint = static_cast<std::uint8_t>(0x81 + 2 * interface);
    const auto outEndpoint = static_cast<std::uint8_t>(0x02 + 2 * interface);
    bytes.insert(bytes.end(), {9, 0x04, interface, 0, 2, 0xFF, 0xFF, 0xFF, 2});
    for (const std::uint8_t endpoint : {inEndpoint, outEndpoint}) {
      bytes.insert(bytes.end(), {7, 0x05, endpoint, 0x02});  // Bulk.
      AppendWord(bytes, packetSize);
      bytes.push_back(0);
    }
  }
  return bytes;
}

std::vector<FtdiChipEmulator::ControlRequest> FtdiChipEmulator::ControlRequests() const {
  std::lock_guard lock(m_mutex);
  return m_controlRequests;
}

std::vector<FtdiChipEmulator::ControlRequest> FtdiChipEmulator::VendorRequests() const {
  std::vector<ControlRequest> vendor;
  // ControlRequests() takes m_mutex and returns a copy, so this method must not hold the lock
  // itself: the mutex is not recursive.
  for (const ControlRequest& request : ControlRequests()) {
    if (request.IsVendor()) {
      vendor.push_back(request);
    }
  }
  return vendor;
}

std::vector<FtdiChipEmulator::ControlRequest> FtdiChipEmulator::UnansweredRequests() const {
  std::lock_guard lock(m_mutex);
  return m_unanswered;
}

int FtdiChipEmulator::BulkOutSubmitted() const {
  std::lock_guard lock(m_mutex);
  return m_bulkOutSubmitted;
}

std::vector<std::vector<std::uint8_t>> FtdiChipEmulator::BulkOutTransfers() const {
  std::lock_guard lock(m_mutex);
  return m_bulkOut;
}

std::vector<std::uint8_t> FtdiChipEmulator::ReceivedBytes() const {
  std::vector<std::uint8_t> bytes;
  // Joins the transfers from a locked copy, so transfer boundaries are lost but byte order is
  // kept.
  for (const auto& transfer : BulkOutTransfers()) {
    bytes.insert(bytes.end(), transfer.begin(), transfer.end());
  }
  return bytes;
}

std::size_t FtdiChipEmulator::BytesReceivedLocked() const {
  std::size_t total = 0;
  for (const auto& transfer : m_bulkOut) {
    total += transfer.size();
  }
  return total;
}

// The inner scope gives up the lock before ReceivedBytes() takes it again, which would otherwise
// deadlock. With known = 3, three recorded bytes keep it waiting and a fourth ends the wait. After
// a timeout it still returns whatever has arrived, so the caller has to check the size.
std::vector<std::uint8_t> FtdiChipEmulator::WaitForBytes(std::size_t known,
                                                         std::chrono::milliseconds timeout) const {
  {
    std::unique_lock lock(m_mutex);
    m_bytesArrived.wait_for(lock, timeout, [&] { return BytesReceivedLocked() > known; });
  }
  return ReceivedBytes();
}

// Read both baselines before starting the action to be observed. The condition is tested before
// sleeping, so something that arrived in between ends the wait at once.
void FtdiChipEmulator::WaitForBulkOut(std::size_t knownBytes, int knownSubmitted,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  m_bytesArrived.wait_for(lock, timeout, [&] {
    return BytesReceivedLocked() > knownBytes || m_bulkOutSubmitted > knownSubmitted;
  });
}

void FtdiChipEmulator::SetStalled(bool stalled) {
  std::lock_guard lock(m_mutex);
  // Affects later submissions only. Transfers already in m_pending stay there after the stall is
  // lifted, until they are discarded or the chip is unplugged.
  m_stalled = stalled;
}

void FtdiChipEmulator::SetSilent(bool silent) {
  std::lock_guard lock(m_mutex);
  // Submit tests this before the stalled and takes-nothing switches, so silence wins when several
  // are set.
  m_silent = silent;
}

void FtdiChipEmulator::SetTakesNothing(bool takesNothing) {
  std::lock_guard lock(m_mutex);
  m_takesNothing = takesNothing;
}

void FtdiChipEmulator::SetAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  m_answerDelay = delay;
}

FtdiChipEmulator::BitMode FtdiChipEmulator::CurrentBitMode() const {
  std::lock_guard lock(m_mutex);
  return m_bitMode;
}

std::uint8_t FtdiChipEmulator::Lines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

bool FtdiChipEmulator::SerialDriverBound() const {
  std::lock_guard lock(m_mutex);
  return m_driverBound && !m_claimed;
}

int FtdiChipEmulator::SerialDriverAttachCount() const {
  std::lock_guard lock(m_mutex);
  return m_attachCount;
}

int FtdiChipEmulator::SerialDriverDetachCount() const {
  std::lock_guard lock(m_mutex);
  return m_detachCount;
}

void FtdiChipEmulator::MarkUnplugged() {
  std::lock_guard lock(m_mutex);
  // Leaves the queues alone; Reap gives the held transfers back once it sees the flag.
  m_unplugged = true;
}

// Static because GLib calls it as a plain C function; `self` is the user data the constructor
// registered.
gboolean FtdiChipEmulator::OnHandleIoctl(UMockdevIoctlBase* /*handler*/,
                                         UMockdevIoctlClient* client, gpointer self) {
  static_cast<FtdiChipEmulator*>(self)->HandleIoctl(client);
  return TRUE;  // Every request is answered, so umockdev never falls back to the real ioctl.
}

// Completes the client exactly once on each path. The urb requests are dispatched before the
// unplugged check because they treat that state themselves: Reap must still return held transfers
// before it starts refusing with ENODEV.
void FtdiChipEmulator::HandleIoctl(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);

  switch (request) {
    case USBDEVFS_SUBMITURB:
      Submit(client, argument);
      return;
    case USBDEVFS_REAPURB:
    // Neither form blocks here: with nothing ready, Reap answers EAGAIN at once.
    case USBDEVFS_REAPURBNDELAY:
      Reap(client, argument);
      return;
    case USBDEVFS_DISCARDURB:
      Discard(client, argument);
      return;
    default:
      break;
  }

  bool unplugged = false;
  {
    std::lock_guard lock(m_mutex);
    unplugged = m_unplugged;
  }
  if (unplugged) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* capabilities = Resolve(argument, 0, sizeof(std::uint32_t));
      if (capabilities == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
      }
      WriteAt(capabilities, 0, CAPABILITIES);
      Unref(capabilities);
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
    case USBDEVFS_GETDRIVER:
      GetDriver(client, argument);
      return;
    case USBDEVFS_IOCTL:
      DriverIoctl(client, argument);
      return;
    case USBDEVFS_CLAIMINTERFACE: {
      // As with the kernel: an interface a driver or another open file holds cannot be claimed.
      std::lock_guard lock(m_mutex);
      // A repeated claim by the same open file succeeds. The interface number is not read, so one
      // claim stands for the whole chip.
      if (m_driverBound || (m_claimed && m_claimedBy != client)) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
      } else {
        m_claimed = true;
        m_claimedBy = client;
        umockdev_ioctl_client_complete(client, 0, 0);
      }
      return;
    }
    case USBDEVFS_RELEASEINTERFACE: {
      std::lock_guard lock(m_mutex);
      // Releasing does not bring the serial driver back; that takes a separate USBDEVFS_CONNECT.
      m_claimed = false;
      m_claimedBy = nullptr;
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
    // Accepted without any effect on the emulated state: clearing a halt, for instance, does not
    // lift m_stalled, and a reset keeps the bit mode and the queues.
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return;
  }
}

// Two outcomes are kept apart: `result` and `error` answer the ioctl itself, while `status` and
// `actualLength` are stored in the urb and seen only when it is reaped. An unknown control request
// thus submits successfully and is reaped with -EPIPE.
void FtdiChipEmulator::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
  UMockdevIoctlData* urbData = Resolve(argument, 0, sizeof(usbdevfs_urb));
  if (urbData == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  // Field by field: the struct ends in a zero-length array, which ISO C++ does not have.
  const auto type = ReadAt<unsigned char>(urbData, offsetof(usbdevfs_urb, type));
  const auto endpoint = ReadAt<unsigned char>(urbData, offsetof(usbdevfs_urb, endpoint));
  // A negative length is clamped to 0 first, since converting it to size_t would give a huge
  // value.
  const auto bufferLength = static_cast<std::size_t>(
      std::max(ReadAt<int>(urbData, offsetof(usbdevfs_urb, buffer_length)), 0));
  UMockdevIoctlData* buffer =
      bufferLength > 0 ? Resolve(urbData, offsetof(usbdevfs_urb, buffer), bufferLength) : nullptr;

  int result = 0;
  int error = 0;
  {
    std::lock_guard lock(m_mutex);
    int status = 0;
    int actualLength = 0;
    bool completesNow = true;
    // A control urb too short for a setup packet is not parsed and, unless the chip is silent or
    // unplugged, ends as EINVAL.
    const bool control =
        type == USBDEVFS_URB_TYPE_CONTROL && buffer != nullptr && bufferLength >= SETUP_SIZE;
    ControlRequest request;
    if (control) {
      const std::uint8_t* setup = buffer->data;
      // The 16-bit setup fields are little-endian: bytes 0x40, 0x0B, 0xFF, 0x01 give request 0x0B
      // with value 0x01FF.
      request.requestType = setup[0];
      request.request = setup[1];
      request.value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
      request.index = static_cast<std::uint16_t>(setup[4] | (setup[5] << 8));
      request.length = static_cast<std::uint16_t>(setup[6] | (setup[7] << 8));
    }
    // Counted before the silent and stalled cases are decided, so that submissions the chip never
    // completes are included. Submissions after unplugging are not.
    if (!m_unplugged && type == USBDEVFS_URB_TYPE_BULK && (endpoint & DIRECTION_IN) == 0) {
      ++m_bulkOutSubmitted;
      m_bytesArrived.notify_all();  // WaitForBulkOut hears of submissions too
    }
    if (m_unplugged) {
      result = -1;
      error = ENODEV;
    } else if (m_silent && (type == USBDEVFS_URB_TYPE_CONTROL || type == USBDEVFS_URB_TYPE_BULK)) {
      completesNow = false;  // Taken, never answered: only a timeout ends the wait.
      if (control) {
        m_unanswered.push_back(request);
      }
    } else if (control) {
      // Recorded before the answer is known, so a request the chip goes on to stall is listed as
      // well.
      m_controlRequests.push_back(request);
      ApplyControl(request);

      const auto answer = AnswerControl(request);
      // The data stage is limited by both the requested length and the space behind the setup
      // packet; `control` guarantees the subtraction cannot wrap. With a 72-byte buffer and a
      // requested length of 255, room is 64, and an 18-byte device descriptor is sent whole.
      const std::size_t room = std::min<std::size_t>(request.length, bufferLength - SETUP_SIZE);
      if (!answer) {
        status = -EPIPE;  // The chip stalls requests it does not know.
      } else if ((request.requestType & DIRECTION_IN) != 0) {
        const std::size_t sent = std::min(answer->size(), room);
        std::memcpy(buffer->data + SETUP_SIZE, answer->data(), sent);
        actualLength = static_cast<int>(sent);
      } else {
        actualLength = static_cast<int>(room);
      }
    } else if (type == USBDEVFS_URB_TYPE_BULK) {
      if ((endpoint & DIRECTION_IN) != 0 || m_stalled) {
        // Bulk IN urbs therefore stay in m_pending until the client discards them or the chip is
        // unplugged.
        completesNow = false;  // No input to give; or the chip has stopped taking data.
      } else if (m_takesNothing) {
        // Completes with status 0 and zero bytes. Nothing is recorded and waiters are not woken
        // for arrived bytes.
        actualLength = 0;
      } else {
        if (buffer != nullptr && bufferLength > 0) {
          m_bulkOut.emplace_back(buffer->data, buffer->data + bufferLength);
          if (m_bitMode.mode == MODE_ASYNC_BITBANG) {
            // Each byte of a bit-bang transfer would set the lines in turn, so the last one is
            // what remains. Bits outside the mask become 0: a final byte of 0x3C with mask 0xF0
            // leaves 0x30.
            m_lines = static_cast<std::uint8_t>(m_bulkOut.back().back() & m_bitMode.mask);
          }
        }
        actualLength = static_cast<int>(bufferLength);
        m_bytesArrived.notify_all();
      }
    } else {
      result = -1;
      error = EINVAL;
    }

    if (result == 0) {
      // For an urb that goes to m_pending these values are provisional: Discard or an unplugged
      // Reap overwrites them.
      WriteAt(urbData, offsetof(usbdevfs_urb, status), status);
      WriteAt(urbData, offsetof(usbdevfs_urb, actual_length), actualLength);
      // The queued urb needs its own reference to the client, which Release drops after reaping.
      g_object_ref(client);
      const Urb queued{client, urbData, std::chrono::steady_clock::now() + m_answerDelay};
      urbData = nullptr;  // The queue owns it now.
      // The delay applies only to transfers that complete at all; parked ones go to m_pending
      // whatever it is.
      if (completesNow && m_answerDelay.count() > 0) {
        m_delayed.push_back(queued);
      } else if (completesNow) {
        m_completed.push_back(queued);
      } else {
        m_pending.push_back(queued);
      }
    }
  }
  Unref(buffer);
  // Drops the urb only when it was refused; a queued one has been set to nullptr above.
  Unref(urbData);
  umockdev_ioctl_client_complete(client, result, error);
}

void FtdiChipEmulator::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
  // The argument points at the caller's urb pointer, which is set to the reaped urb.
  UMockdevIoctlData* slot = Resolve(argument, 0, sizeof(void*));
  if (slot == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  std::optional<Urb> reaped;
  bool unplugged = false;
  {
    std::lock_guard lock(m_mutex);
    // Takes this client's oldest urb from a queue and reports whether it found one. It is generic
    // because m_pending is a vector, and the `&&` chain below stops at the first queue that yields
    // something.
    const auto takeFrom = [&](auto& queue) {
      const auto found = std::find_if(queue.begin(), queue.end(),
                                      [client](const Urb& urb) { return urb.client == client; });
      if (found != queue.end()) {
        reaped = *found;
        queue.erase(found);
      }
      return reaped.has_value();
    };
    unplugged = m_unplugged;
    // Delayed answers that are due join the completed ones, in the order they were submitted.
    const auto now = std::chrono::steady_clock::now();
    // Scans the whole queue instead of stopping at the first urb not yet due: after SetAnswerDelay
    // lowers the delay, a later urb can be due before an earlier one. Urbs of other clients are
    // moved along too.
    for (auto delayed = m_delayed.begin(); delayed != m_delayed.end();) {
      if (delayed->due <= now) {
        m_completed.push_back(*delayed);
        delayed = m_delayed.erase(delayed);
      } else {
        ++delayed;
      }
    }
    // A vanished chip gives back what it still held, then refuses.
    if (!takeFrom(m_discarded) && !takeFrom(m_completed) && unplugged &&
        (takeFrom(m_delayed) || takeFrom(m_pending))) {
      // Replaces the result Submit stored, even for a delayed transfer that had succeeded. Answers
      // already due were moved to m_completed and keep theirs.
      WriteAt(reaped->data, offsetof(usbdevfs_urb, status), -ESHUTDOWN);
      WriteAt(reaped->data, offsetof(usbdevfs_urb, actual_length), 0);
    }
  }
  if (reaped) {
    // Must precede Release, which drops the reference and clears reaped->data.
    umockdev_ioctl_data_set_ptr(slot, 0, reaped->data);
    Release(*reaped);
    umockdev_ioctl_client_complete(client, 0, 0);
  } else {
    // EAGAIN tells the client to try again later. ENODEV appears only once none of its urbs are
    // left to give back.
    umockdev_ioctl_client_complete(client, -1, unplugged ? ENODEV : EAGAIN);
  }
  Unref(slot);
}

// Searches only unfinished urbs, so discarding one that has completed gives EINVAL and it is still
// reaped with its own result. A discarded urb is not finished here: the client must still reap it,
// and sees -ENOENT then.
void FtdiChipEmulator::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
  // The argument is the urb's address in the client itself.
  const auto address = ReadAt<gulong>(argument, 0);
  bool found = false;
  {
    std::lock_guard lock(m_mutex);
    // A delayed answer not yet given is still in flight: it can be discarded too.
    const auto discardFrom = [&](auto& queue) {
      const auto pending = std::find_if(queue.begin(), queue.end(), [&](const Urb& urb) {
        return urb.client == client && urb.data->client_addr == address;
      });
      if (pending == queue.end()) {
        return false;
      }
      // Only the reported outcome changes. Bytes of a delayed transfer were recorded at submission
      // and remain in m_bulkOut.
      WriteAt(pending->data, offsetof(usbdevfs_urb, status), -ENOENT);
      WriteAt(pending->data, offsetof(usbdevfs_urb, actual_length), 0);
      // The references move along with the copy, so neither is taken or dropped.
      m_discarded.push_back(*pending);
      queue.erase(pending);
      return true;
    };
    found = discardFrom(m_pending) || discardFrom(m_delayed);
  }
  umockdev_ioctl_client_complete(client, found ? 0 : -1, found ? 0 : EINVAL);
}

// An empty vector means accepted without data, while nullopt makes Submit stall the request.
// Answers may be longer than requested, as Submit trims them. It reads m_lines without locking, so
// the caller must hold m_mutex.
std::optional<std::vector<std::uint8_t>> FtdiChipEmulator::AnswerControl(
    const ControlRequest& request) const {
  const bool in = (request.requestType & DIRECTION_IN) != 0;
  if (request.IsVendor()) {
    if (!in) {
      return std::vector<std::uint8_t>{};  // Reset, baud rate, bit mode...: all accepted.
    }
    switch (request.request) {
      case FTDI_READ_EEPROM:
        // For EEPROM reads the request's index field carries the word address.
        return ChipIdWord(request.index);
      case FTDI_POLL_MODEM_STATUS:
        return std::vector<std::uint8_t>{0x01, 0x60};
      case FTDI_GET_LATENCY_TIMER:
        return std::vector<std::uint8_t>{16};
      case FTDI_READ_PINS:
        return std::vector<std::uint8_t>{m_lines};
      default:
        // Vendor reads without a case of their own get zeros of the requested length instead of a
        // stall.
        return std::vector<std::uint8_t>(request.length, 0);
    }
  }
  if (!in) {
    return std::vector<std::uint8_t>{};  // SET_CONFIGURATION, CLEAR_FEATURE...
  }
  if (request.request == GET_STATUS) {
    return std::vector<std::uint8_t>{0, 0};
  }
  if (request.request == GET_CONFIGURATION) {
    return std::vector<std::uint8_t>{1};
  }
  if (request.request != GET_DESCRIPTOR) {
    return std::nullopt;
  }
  const auto type = static_cast<std::uint8_t>(request.value >> 8);
  const auto index = static_cast<std::uint8_t>(request.value & 0xFF);
  const std::vector<std::uint8_t> descriptors = Descriptors();
  switch (type) {
    case DESCRIPTOR_DEVICE:
      return std::vector<std::uint8_t>(descriptors.begin(),
                                       descriptors.begin() + DEVICE_DESCRIPTOR_SIZE);
    case DESCRIPTOR_CONFIGURATION:
      return std::vector<std::uint8_t>(descriptors.begin() + DEVICE_DESCRIPTOR_SIZE,
                                       descriptors.end());
    case DESCRIPTOR_STRING: {
      std::vector<std::uint8_t> text = StringDescriptor(index);
      // An unknown index or an empty string is stalled, not answered with an empty descriptor.
      if (text.empty()) {
        return std::nullopt;
      }
      return text;
    }
    default:
      return std::nullopt;
  }
}

// Value 0x01FF selects mode 0x01 with mask 0xFF. The lines keep their levels until the next
// bit-bang write. The index field is ignored, so a chip with several interfaces has one shared bit
// mode. The caller must hold m_mutex.
void FtdiChipEmulator::ApplyControl(const ControlRequest& request) {
  if (request.IsVendor() && request.request == FTDI_SET_BITMODE) {
    m_bitMode.mode = static_cast<std::uint8_t>(request.value >> 8);
    m_bitMode.mask = static_cast<std::uint8_t>(request.value & 0xFF);
  }
}

void FtdiChipEmulator::GetDriver(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
  UMockdevIoctlData* answer = Resolve(argument, 0, sizeof(usbdevfs_getdriver));
  if (answer == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  std::string driver;
  {
    std::lock_guard lock(m_mutex);
    // A claim through usbfs shows up as a driver of its own, as in the kernel. With neither a
    // claim nor a bound driver the request fails with ENODATA.
    driver = m_claimed ? "usbfs" : (m_driverBound ? SERIAL_DRIVER : "");
  }
  if (driver.empty()) {
    Unref(answer);
    umockdev_ioctl_client_complete(client, -1, ENODATA);
    return;
  }
  // One byte longer than strncpy may fill, so the zero from the initialiser always terminates the
  // name.
  char name[USBDEVFS_MAXDRIVERNAME + 1] = {};
  std::strncpy(name, driver.c_str(), USBDEVFS_MAXDRIVERNAME);
  std::memcpy(answer->data + offsetof(usbdevfs_getdriver, driver), name, sizeof(name));
  Unref(answer);
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Models handing the interface over: DISCONNECT unbinds the serial driver, a claim becomes
// possible, and CONNECT is refused with EBUSY until that claim is released. One full round leaves
// both counters at 1, since the binding at plug-in is not counted.
void FtdiChipEmulator::DriverIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
  UMockdevIoctlData* command = Resolve(argument, 0, sizeof(usbdevfs_ioctl));
  if (command == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  const auto code = ReadAt<int>(command, offsetof(usbdevfs_ioctl, ioctl_code));
  Unref(command);
  int result = 0;
  int error = 0;
  {
    std::lock_guard lock(m_mutex);
    // The ioctl constants are unsigned while the struct holds an int, hence the cast for the
    // comparison.
    if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
      if (!m_driverBound) {
        // Disconnecting when nothing is bound fails and leaves the detach count unchanged.
        result = -1;
        error = ENODATA;
      } else {
        ++m_detachCount;
      }
      m_driverBound = false;
    } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
      if (m_claimed || m_driverBound) {
        result = -1;
        error = EBUSY;
      } else {
        m_driverBound = true;
        ++m_attachCount;
      }
    } else {
      result = -1;
      error = ENOTTY;
    }
  }
  umockdev_ioctl_client_complete(client, result, error);
}

std::vector<std::uint8_t> FtdiChipEmulator::StringDescriptor(std::uint8_t index) const {
  if (index == 0) {
    return {4, DESCRIPTOR_STRING, 0x09, 0x04};  // Language IDs: US English only.
  }
  const std::string* text = index == 1   ? &m_identity.manufacturer
                            : index == 2 ? &m_identity.description
                            : index == 3 ? &m_identity.serial
                                         : nullptr;
  if (text == nullptr || text->empty()) {
    return {};
  }
  // The length byte counts the 2-byte header plus two bytes per character. 126 characters give
  // 254; 128 would already wrap round to 2. "FTDI" gives 10.
  const std::size_t length = std::min<std::size_t>(text->size(), 126);
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(2 + 2 * length), DESCRIPTOR_STRING};
  for (std::size_t position = 0; position < length; ++position) {
    // The cast to an unsigned byte keeps characters above 0x7F from being sign-extended into the
    // high byte.
    AppendWord(bytes, static_cast<std::uint8_t>((*text)[position]));  // UTF-16LE of ASCII.
  }
  return bytes;
}

std::vector<std::uint8_t> FtdiChipEmulator::ChipIdWord(std::uint16_t address) const {
  // libftdi reads word 0x43 then 0x44, takes their bytes in wire order as the chip ID's bytes
  // from the most significant down, unscrambles each and XORs the whole.
  const std::uint32_t raw = m_identity.chipId ^ CHIP_ID_XOR;
  const auto byteAt = [raw](int shift) {
    return UnscrambleChipIdByte(static_cast<std::uint8_t>((raw >> shift) & 0xFF));
  };
  if (address == CHIP_ID_HIGH_WORD) {
    return {byteAt(24), byteAt(16)};
  }
  if (address == CHIP_ID_LOW_WORD) {
    return {byteAt(8), byteAt(0)};
  }
  return {0xFF, 0xFF};  // Blank EEPROM.
}

// Drops both references a queued urb holds. The client pointer must be set, as it is not checked;
// the reset then leaves no stale pointers behind.
void FtdiChipEmulator::Release(Urb& urb) {
  Unref(urb.data);
  g_object_unref(urb.client);
  urb = Urb{};
}

}  // namespace usb_emulation
