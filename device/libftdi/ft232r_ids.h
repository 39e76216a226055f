#pragma once

#include <cstdint>

namespace device::libftdi {

// How an FT232R shows on the bus: FTDI's vendor id and the product id it shares with older
// chips, from which its release number tells it apart.
inline constexpr int FTDI_VENDOR_ID = 0x0403;
inline constexpr int FT232R_PRODUCT_ID = 0x6001;
inline constexpr std::uint16_t FT232R_RELEASE = 0x0600;

}  // namespace device::libftdi
