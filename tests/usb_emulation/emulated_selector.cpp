// Stands in for the selector hardware: one emulated FT232R on an emulated bus (or several, the
// last one being the selector and the others serial cables), with the panel started as a child
// that inherits the mock environment. Every byte the panel drives onto the selector's lines is
// printed with the state each receiver would take from it; when the panel has exited, each
// chip's state is printed.
//
// Run under umockdev-wrapper: emulated_selector [--chips N] PANEL [PANEL ARGUMENTS...]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ftdi_chip_emulator.h"
#include "usb_testbed.h"

extern char** environ;

namespace {

constexpr std::uint32_t EMULATED_CHIP_ID = 0x5E1EC701;
constexpr std::chrono::milliseconds POLL_INTERVAL{100};

// A stop request for the selector goes on to the panel: the bus must outlive its only user.
volatile std::sig_atomic_t g_stopSignal = 0;

void RecordStopSignal(int signalNumber) {
  g_stopSignal = signalNumber;
}

bool Line(std::uint8_t byte, int line) {
  return ((byte >> line) & 1) != 0;
}

// A receiver's three lines read as a number: 7 remote with no channel, 6..1 channel 1..6,
// 0 manual.
std::string ReceiverState(int value) {
  if (value == 7) {
    return "remote, no channel";
  }
  if (value == 0) {
    return "manual";
  }
  return "channel " + std::to_string(7 - value);
}

void PrintByte(std::size_t number, std::uint8_t byte) {
  std::string lines;
  for (int line = 7; line >= 0; --line) {
    lines += Line(byte, line) ? " 1" : " 0";
  }
  // RX1 is wired to D2 D1 D4, RX2 to D6 D5 D0, most significant first.
  const int rx1 = (Line(byte, 2) ? 4 : 0) | (Line(byte, 1) ? 2 : 0) | (Line(byte, 4) ? 1 : 0);
  const int rx2 = (Line(byte, 6) ? 4 : 0) | (Line(byte, 5) ? 2 : 0) | (Line(byte, 0) ? 1 : 0);
  std::printf("#%-4zu 0x%02X  D7..D0%s  RX1: %-18s RX2: %s\n", number, byte, lines.c_str(),
              ReceiverState(rx1).c_str(), ReceiverState(rx2).c_str());
  std::fflush(stdout);
}

void PrintChipState(std::size_t number, const usb_emulation::FtdiChipEmulator& chip) {
  const auto mode = chip.CurrentBitMode();
  const std::string modeText =
      mode.mode == 0 ? "serial mode" : (mode.mode == 1 ? "bit-bang mode" : "other mode");
  std::printf("Chip %zu (%s): %s, lines 0x%02X, %s, %zu byte(s)\n", number,
              chip.identity().serial.c_str(), modeText.c_str(), chip.Lines(),
              chip.SerialDriverBound() ? "serial driver bound" : "no serial driver",
              chip.ReceivedBytes().size());
}

int Run(int chipCount, char** argv) {
  usb_emulation::UsbTestbed testbed;
  std::vector<usb_emulation::FtdiChipEmulator*> chips;
  for (int index = 1; index <= chipCount; ++index) {
    char serial[16];
    std::snprintf(serial, sizeof(serial), "EMUL%04d", index);
    const std::uint32_t chipId = EMULATED_CHIP_ID + static_cast<std::uint32_t>(index - 1);
    chips.push_back(&testbed.AddChip({static_cast<std::uint8_t>(index)},
                                     {0x6001, 0x0600, "FTDI", "FT232R USB UART", serial, chipId}));
    std::printf("Emulated FT232R on bus %u port %d, serial %s, chip ID 0x%08X\n",
                static_cast<unsigned>(usb_emulation::UsbTestbed::BUS_NUMBER), index, serial,
                chipId);
  }
  usb_emulation::FtdiChipEmulator& chip = *chips.back();
  std::fflush(stdout);

  // The child inherits LD_PRELOAD from umockdev-wrapper and UMOCKDEV_DIR from the testbed.
  pid_t panel = 0;
  if (const int error = posix_spawnp(&panel, argv[1], nullptr, nullptr, argv + 1, environ);
      error != 0) {
    std::fprintf(stderr, "emulated_selector: cannot start %s: %s\n", argv[1], std::strerror(error));
    return 127;
  }

  struct sigaction forward {};
  forward.sa_handler = RecordStopSignal;
  sigemptyset(&forward.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signalNumber, &forward, nullptr);
  }

  std::size_t shown = 0;
  int status = 0;
  for (;;) {
    if (const int signalNumber = g_stopSignal; signalNumber != 0) {
      g_stopSignal = 0;
      kill(panel, signalNumber);
    }
    const std::vector<std::uint8_t> bytes = chip.WaitForBytes(shown, POLL_INTERVAL);
    for (; shown < bytes.size(); ++shown) {
      PrintByte(shown + 1, bytes[shown]);
    }
    const pid_t ended = waitpid(panel, &status, WNOHANG);
    if (ended == panel) {
      break;
    }
  }
  for (const std::vector<std::uint8_t> bytes = chip.ReceivedBytes(); shown < bytes.size();
       ++shown) {
    PrintByte(shown + 1, bytes[shown]);
  }
  std::printf("Panel exited after %zu byte(s) reached the chip\n", shown);
  for (std::size_t index = 0; index < chips.size(); ++index) {
    PrintChipState(index + 1, *chips[index]);
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  int chipCount = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--chips") == 0) {
    chipCount = std::atoi(argv[2]);
    first = 3;
  }
  if (argc <= first || chipCount < 1 || chipCount > 7) {
    std::fprintf(stderr, "usage: umockdev-wrapper %s [--chips 1..7] PANEL [ARGUMENTS...]\n",
                 argv[0]);
    return 2;
  }
  try {
    return Run(chipCount, argv + first - 1);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "emulated_selector: %s\n", error.what());
    return 1;
  }
}
