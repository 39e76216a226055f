/*
 * Answers the FTDI library calls from memory: chips come from `chips`, results from the status
 * fields, and each call is recorded before anything can fail. Two index spaces are in use. The
 * information calls by index count only FT232R chips, while GetDeviceInfoList and Open use the
 * plain position in `chips`. Open hands out a handle and maps it to that position; the calls
 * taking a handle look it up through ChipOf, and an unknown one is counted in `handleMisuses` and
 * refused before any configured status applies.
 */
#include "fake_ftdi_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace device::testing {

namespace {

// Copies like a C library would: the terminator only when it fits, so a text as long as the
// buffer arrives unterminated.
void CopyText(const std::string& text, char* buffer, std::size_t size) {
  // The + 1 counts the terminator: "ABC" into 4 bytes copies all 4, into 3 bytes only the letters.
  // The buffer must really hold `size` bytes.
  std::memcpy(buffer, text.c_str(), std::min(size, text.size() + 1));
}

std::string Hex(std::uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

void FakeFtdiLibrary::Record(std::string call) {
  calls.push_back(std::move(call));
}

// Finds the index-th FT232R, skipping other types. The && moves `seen` only on an FT232R, so with
// types 232R, other, 232R, index 1 gives chips[2]. A negative or too large index gives null. The
// pointer goes stale if `chips` is resized.
const SimulatedChip* FakeFtdiLibrary::Ft232rChip(int index) const {
  int seen = 0;
  for (const SimulatedChip& chip : chips) {
    if (chip.type == FT_DEVICE_232R && seen++ == index) {
      return &chip;
    }
  }
  return nullptr;
}

void FakeFtdiLibrary::GetDllVersion(char* buffer, std::size_t size) {
  Record("GetDllVersion(" + std::to_string(size) + ")");
  CopyText(version, buffer, size);
}

FtStatus FakeFtdiLibrary::GetNumDevices(std::int32_t* count) {
  Record("GetNumDevices");
  // On failure the caller's count stays untouched.
  if (numDevicesStatus != FT_OK) {
    return numDevicesStatus;
  }
  *count = static_cast<std::int32_t>(
      std::count_if(chips.begin(), chips.end(),
                    [](const SimulatedChip& chip) { return chip.type == FT_DEVICE_232R; }));
  return FT_OK;
}

FtStatus FakeFtdiLibrary::GetDeviceSerialNumber(int index, char* serial, std::size_t size) {
  Record("GetDeviceSerialNumber(" + std::to_string(index) + "," + std::to_string(size) + ")");
  const SimulatedChip* chip = Ft232rChip(index);
  if (chip == nullptr) {
    return FT_DEVICE_NOT_FOUND;
  }
  // The text is copied only on success, so after a configured failure the buffer still holds
  // whatever the caller had in it.
  if (chip->serialNumberStatus == FT_OK) {
    CopyText(chip->serialNumber, serial, size);
  }
  return chip->serialNumberStatus;
}

FtStatus FakeFtdiLibrary::GetDeviceDescription(int index, char* description, std::size_t size) {
  Record("GetDeviceDescription(" + std::to_string(index) + "," + std::to_string(size) + ")");
  const SimulatedChip* chip = Ft232rChip(index);
  if (chip == nullptr) {
    return FT_DEVICE_NOT_FOUND;
  }
  if (chip->descriptionStatus == FT_OK) {
    CopyText(chip->description, description, size);
  }
  return chip->descriptionStatus;
}

FtStatus FakeFtdiLibrary::GetDeviceLocationID(int index, std::uint32_t* locationId) {
  Record("GetDeviceLocationID(" + std::to_string(index) + ")");
  const SimulatedChip* chip = Ft232rChip(index);
  if (chip == nullptr) {
    return FT_DEVICE_NOT_FOUND;
  }
  if (chip->locationIdStatus == FT_OK) {
    *locationId = chip->locationId;
  }
  return chip->locationIdStatus;
}

FtStatus FakeFtdiLibrary::GetDeviceChipID(int index, std::uint32_t* chipId) {
  Record("GetDeviceChipID(" + std::to_string(index) + ")");
  const SimulatedChip* chip = Ft232rChip(index);
  if (chip == nullptr) {
    return FT_DEVICE_NOT_FOUND;
  }
  if (chip->chipIdStatus == FT_OK) {
    *chipId = chip->chipId;
  }
  return chip->chipIdStatus;
}

void FakeFtdiLibrary::GetErrorCodeString(const char* language, FtStatus status, char* message,
                                         std::size_t size) {
  // `language` must not be null, as it is joined into a std::string. It affects the record only,
  // not the message.
  Record(std::string("GetErrorCodeString(") + language + "," + std::to_string(status) + ")");
  CopyText("Error " + std::to_string(status), message, size);
}

FtStatus FakeFtdiLibrary::GetChipIDFromHandle(DeviceHandle handle, std::uint32_t* chipId) {
  Record("GetChipIDFromHandle(" + Hex(handle) + ")");
  const int chip = ChipOf(handle);
  if (chip < 0) {
    // A handle already closed lands here too, since Close removes it from the map.
    ++handleMisuses;
    return FT_INVALID_HANDLE;
  }
  // The position was stored by Open, so `chips` must not shrink or be reordered while a handle is
  // open.
  const SimulatedChip& simulated = chips[static_cast<std::size_t>(chip)];
  // The same ID as in GetDeviceChipID but under its own status, so a test can fail one query and
  // let the other succeed.
  if (simulated.chipIdFromHandleStatus == FT_OK) {
    *chipId = simulated.chipId;
  }
  return simulated.chipIdFromHandleStatus;
}

FtStatus FakeFtdiLibrary::CreateDeviceInfoList(std::uint32_t* count) {
  Record("CreateDeviceInfoList");
  // Counts chips of every type, unlike GetNumDevices: one FT232R beside one other chip gives 2
  // here and 1 there.
  if (createDeviceInfoListStatus == FT_OK) {
    *count = static_cast<std::uint32_t>(chips.size());
  }
  return createDeviceInfoListStatus;
}

FtStatus FakeFtdiLibrary::GetDeviceInfoList(DeviceInfoNode* list, std::uint32_t* count) {
  Record("GetDeviceInfoList(" + std::to_string(*count) + ")");
  if (getDeviceInfoListStatus != FT_OK) {
    return getDeviceInfoListStatus;
  }
  // On entry `count` is the room in `list`, on return the entries filled: room for 2 with 3 chips
  // fills 2. Only Type is set; the other fields keep the caller's values.
  const std::size_t filled = std::min<std::size_t>(*count, chips.size());
  for (std::size_t index = 0; index < filled; ++index) {
    list[index].Type = chips[index].type;
  }
  *count = static_cast<std::uint32_t>(filled);
  return FT_OK;
}

FtStatus FakeFtdiLibrary::Open(int index, DeviceHandle* handle) {
  Record("Open(" + std::to_string(index) + ")");
  // This position matches the order of GetDeviceInfoList, so an index taken from that list opens
  // the same chip.
  if (index < 0 || static_cast<std::size_t>(index) >= chips.size()) {
    return FT_DEVICE_NOT_FOUND;
  }
  const SimulatedChip& chip = chips[static_cast<std::size_t>(index)];
  if (chip.openStatus != FT_OK) {
    return chip.openStatus;
  }
  *handle = m_nextHandle++;
  // Handles count up and are not reused, so a closed one stays invalid even after the same chip is
  // opened again. Opening a chip twice gives two separate handles.
  m_openHandles[*handle] = index;
  return FT_OK;
}

FtStatus FakeFtdiLibrary::SetBitMode(DeviceHandle handle, std::uint8_t mask, std::uint8_t mode) {
  Record("SetBitMode(" + Hex(handle) + "," + Hex(mask) + "," + Hex(mode) + ")");
  const int chip = ChipOf(handle);
  if (chip < 0) {
    ++handleMisuses;
    return FT_INVALID_HANDLE;
  }
  // Noted before the status is returned, so a reset that is set to fail is listed as well.
  if (mode == MODE_RESET) {
    serialModeChips.push_back(chip);
  }
  return chips[static_cast<std::size_t>(chip)].bitModeStatus;
}

FtStatus FakeFtdiLibrary::Write(DeviceHandle handle, const void* buffer, std::uint32_t length,
                                std::uint32_t* bytesWritten) {
  Record("Write(" + Hex(handle) + "," + std::to_string(length) + ")");
  const int chip = ChipOf(handle);
  if (chip < 0) {
    ++handleMisuses;
    return FT_INVALID_HANDLE;
  }
  if (writeStatus != FT_OK) {
    *bytesWritten = 0;
    return writeStatus;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  // The bytes are copied, so the caller may reuse its buffer. The override changes only the
  // reported count: with length 1 and an override of 0, the byte is still kept here.
  writes.push_back({chip, std::vector<std::uint8_t>(bytes, bytes + length)});
  *bytesWritten = bytesWrittenOverride.value_or(length);
  return FT_OK;
}

FtStatus FakeFtdiLibrary::Close(DeviceHandle handle) {
  Record("Close(" + Hex(handle) + ")");
  const int chip = ChipOf(handle);
  if (chip < 0) {
    ++handleMisuses;
    return FT_INVALID_HANDLE;
  }
  // Even a failed close leaves the handle unusable, as with the real libraries.
  m_openHandles.erase(handle);
  // Added whatever `closeStatus` says, so the list shows the handles given up, not the closes that
  // succeeded.
  closedChips.push_back(chip);
  return closeStatus;
}

FtStatus FakeFtdiLibrary::GetBitMode(DeviceHandle handle, std::uint8_t* lines) {
  Record("GetBitMode(" + Hex(handle) + ")");
  const int chip = ChipOf(handle);
  if (chip < 0) {
    ++handleMisuses;
    return FT_INVALID_HANDLE;
  }
  const SimulatedChip& simulated = chips[static_cast<std::size_t>(chip)];
  if (simulated.linesStatus == FT_OK) {
    *lines = simulated.lines;
  }
  return simulated.linesStatus;
}

FtStatus FakeFtdiLibrary::Reopen(DeviceHandle handle) {
  Record("Reopen(" + Hex(handle) + ")");
  if (ChipOf(handle) < 0) {
    ++handleMisuses;
    return FT_INVALID_HANDLE;
  }
  // The handle keeps its number and its chip whichever status is returned, so the caller can go on
  // using it or try again.
  return reopenStatus;
}

int FakeFtdiLibrary::ChipOf(DeviceHandle handle) const {
  const auto found = m_openHandles.find(handle);
  // Positions start at 0, so -1 cannot be mistaken for a chip.
  return found == m_openHandles.end() ? -1 : found->second;
}

}  // namespace device::testing
