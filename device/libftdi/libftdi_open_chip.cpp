#include "device/libftdi/libftdi_open_chip.h"

#include <ftdi.h>
#include <libusb.h>

#include <utility>

namespace device::libftdi {

namespace {

constexpr unsigned char ALL_LINES_OUTPUT = 0xFF;

}  // namespace

LibFtdiOpenChip::LibFtdiOpenChip(ftdi_context* context, std::shared_ptr<ChipHealth> health)
    : m_context(context), m_health(std::move(health)) {}

LibFtdiOpenChip::~LibFtdiOpenChip() {
  Close();
}

bool LibFtdiOpenChip::Answers() const {
  return m_context != nullptr && m_context->usb_dev != nullptr && !m_health->Silent();
}

template <typename Call>
bool LibFtdiOpenChip::Ask(Call call) {
  return Answers() && m_health->Try(call);
}

std::optional<std::uint32_t> LibFtdiOpenChip::ReadChipId() {
  unsigned int chipId = 0;
  if (!Ask([&] { return ftdi_read_chipid(m_context, &chipId); })) {
    return std::nullopt;
  }
  return chipId;
}

bool LibFtdiOpenChip::SetBitBang() {
  return Ask([this] {
    // Even a request that failed may have reached the chip: give it back in serial mode.
    m_modeChanged = true;
    return ftdi_set_bitmode(m_context, ALL_LINES_OUTPUT, BITMODE_BITBANG);
  });
}

bool LibFtdiOpenChip::Write(std::uint8_t byte) {
  if (!Answers()) {
    return false;
  }
  // One bulk transfer, bounded by the timeout. libftdi's own write submits again for as long as
  // the chip takes nothing, which a chip that accepts zero bytes turns into an endless loop.
  unsigned char data = byte;
  int transferred = 0;
  const int result =
      libusb_bulk_transfer(m_context->usb_dev, static_cast<unsigned char>(m_context->in_ep), &data,
                           1, &transferred, static_cast<unsigned>(m_context->usb_write_timeout));
  return result == LIBUSB_SUCCESS && transferred == 1;
}

std::optional<std::uint8_t> LibFtdiOpenChip::ReadLines() {
  unsigned char lines = 0;
  if (!Ask([&] { return ftdi_read_pins(m_context, &lines); })) {
    return std::nullopt;
  }
  return lines;
}

void LibFtdiOpenChip::GiveBack() {
  if (m_context == nullptr) {
    return;
  }
  if (m_modeChanged) {
    Ask([this] { return ftdi_set_bitmode(m_context, 0x00, BITMODE_RESET); });
  }
  if (m_context->usb_dev != nullptr) {
    // The serial driver can take the interface only once this process lets go of it.
    libusb_release_interface(m_context->usb_dev, m_context->interface);
    // Whatever the answer (NOT_FOUND: no serial driver in this kernel; BUSY: it is bound
    // already), the chip is closed below.
    libusb_attach_kernel_driver(m_context->usb_dev, m_context->interface);
  }
  Close();
}

void LibFtdiOpenChip::Close() {
  if (m_context == nullptr) {
    return;
  }
  // libftdi leaves the serial driver detached on close (AUTO_DETACH_SIO_MODULE).
  ftdi_usb_close(m_context);
  ftdi_free(m_context);
  m_context = nullptr;
}

}  // namespace device::libftdi
