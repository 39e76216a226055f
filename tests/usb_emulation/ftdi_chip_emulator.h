#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <umockdev.h>

namespace usb_emulation {

// One FTDI chip behind an emulated usbfs node: answers the ioctls libusb sends, the standard and
// FTDI vendor control requests libftdi makes, and takes bulk OUT data as the chip's data lines
// would. It records what reached it so tests can check the wire, not the library's word.
//
// The ioctl handler runs on umockdev's worker thread; the accessors are safe from any thread.
class FtdiChipEmulator {
 public:
  struct Identity {
    std::uint16_t productId = 0x6001;
    std::uint16_t release = 0x0600;  // bcdDevice: the chip type.
    std::string manufacturer = "FTDI";
    std::string description = "FT232R USB UART";
    std::string serial;  // Empty: the chip reports no serial number string.
    std::uint32_t chipId = 0;
    // The kernel's serial driver (ftdi_sio) is bound to the chip when it is plugged in.
    bool serialDriverBound = true;
    // Levels of the eight data lines at plug-in, as a previous run left them.
    std::uint8_t lines = 0x00;
  };

  // The last bit mode a SET_BITMODE request chose: mode 0 is the chip's serial (UART) mode.
  struct BitMode {
    std::uint8_t mode = 0;
    std::uint8_t mask = 0;
    bool operator==(const BitMode&) const = default;
  };

  struct ControlRequest {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    bool IsVendor() const { return (requestType & 0x60) == 0x40; }
    bool operator==(const ControlRequest&) const = default;
  };

  explicit FtdiChipEmulator(Identity identity);
  ~FtdiChipEmulator();
  FtdiChipEmulator(const FtdiChipEmulator&) = delete;
  FtdiChipEmulator& operator=(const FtdiChipEmulator&) = delete;

  const Identity& identity() const { return m_identity; }
  // The H chips are high-speed devices; the others full-speed.
  bool IsHighSpeed() const;
  // Device descriptor followed by the configuration descriptor, as sysfs shows them.
  std::vector<std::uint8_t> Descriptors() const;
  // The handler to attach to this chip's usbfs node.
  UMockdevIoctlBase* IoctlHandler() const { return m_handler; }

  // Every control request the chip answered, in arrival order.
  std::vector<ControlRequest> ControlRequests() const;
  std::vector<ControlRequest> VendorRequests() const;
  // Control requests taken while silent: each one cost its sender a timeout.
  std::vector<ControlRequest> UnansweredRequests() const;
  // Bulk OUT transfers submitted, whether or not the chip completed or took them.
  int BulkOutSubmitted() const;
  // Each bulk OUT transfer that completed, as it arrived.
  std::vector<std::vector<std::uint8_t>> BulkOutTransfers() const;
  // All bytes that reached the data lines, in order.
  std::vector<std::uint8_t> ReceivedBytes() const;
  // Waits until more than `known` bytes have arrived or `timeout` passes; returns all bytes.
  std::vector<std::uint8_t> WaitForBytes(std::size_t known,
                                         std::chrono::milliseconds timeout) const;
  // Waits until more than `knownBytes` bytes have arrived, more than `knownSubmitted` bulk OUT
  // transfers were submitted, or `timeout` passes.
  void WaitForBulkOut(std::size_t knownBytes, int knownSubmitted,
                      std::chrono::milliseconds timeout) const;

  // A stalled chip accepts bulk OUT transfers but never completes them.
  void SetStalled(bool stalled);
  // A silent chip completes no transfer at all, control transfers included.
  void SetSilent(bool silent);
  // A chip that completes bulk OUT transfers having taken none of their bytes.
  void SetTakesNothing(bool takesNothing);
  // A slow chip: it acts on each transfer at once, as before, but completes it only `delay`
  // later. Transfers submitted before the call keep the delay they had.
  void SetAnswerDelay(std::chrono::milliseconds delay);

  BitMode CurrentBitMode() const;
  // Levels the data lines carry now.
  std::uint8_t Lines() const;
  // Whether the serial driver is bound (and the interface not claimed through usbfs).
  bool SerialDriverBound() const;
  // How often the serial driver was bound again after plug-in, and how often it was unbound.
  int SerialDriverAttachCount() const;
  int SerialDriverDetachCount() const;
  // From now on the chip behaves as unplugged: every new transfer fails with ENODEV.
  void MarkUnplugged();

 private:
  // Bytes of every completed bulk OUT transfer; m_mutex must be held.
  std::size_t BytesReceivedLocked() const;

  struct Urb {
    UMockdevIoctlClient* client = nullptr;  // Reaped only by the file it was submitted on.
    UMockdevIoctlData* data = nullptr;
    std::chrono::steady_clock::time_point due{};  // when a delayed answer may be reaped
  };

  static gboolean OnHandleIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                                gpointer self);
  void HandleIoctl(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
  void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
  void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
  // USBDEVFS_GETDRIVER, and USBDEVFS_IOCTL's connect and disconnect: the kernel driver binding.
  void GetDriver(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
  void DriverIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
  // Bookkeeping of a control request that changes the chip: the bit mode.
  void ApplyControl(const ControlRequest& request);
  // The data stage of a control request, or nothing when the chip stalls it.
  std::optional<std::vector<std::uint8_t>> AnswerControl(const ControlRequest& request) const;
  std::vector<std::uint8_t> StringDescriptor(std::uint8_t index) const;
  std::vector<std::uint8_t> ChipIdWord(std::uint16_t address) const;
  static void Release(Urb& urb);

  const Identity m_identity;
  UMockdevIoctlBase* m_handler = nullptr;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_bytesArrived;
  std::vector<ControlRequest> m_controlRequests;
  std::vector<ControlRequest> m_unanswered;
  int m_bulkOutSubmitted = 0;
  std::vector<std::vector<std::uint8_t>> m_bulkOut;
  std::deque<Urb> m_completed;
  std::deque<Urb> m_delayed;  // completed, but answered only when due
  std::deque<Urb> m_discarded;
  std::vector<Urb> m_pending;
  bool m_stalled = false;
  bool m_silent = false;
  bool m_takesNothing = false;
  std::chrono::milliseconds m_answerDelay{0};
  bool m_unplugged = false;
  BitMode m_bitMode;
  std::uint8_t m_lines = 0;
  bool m_driverBound = false;
  bool m_claimed = false;
  const UMockdevIoctlClient* m_claimedBy = nullptr;  // the open file that claimed it
  int m_attachCount = 0;
  int m_detachCount = 0;
};

}  // namespace usb_emulation
