// Stands in for the selector hardware: one emulated FT232R on an emulated bus, with the panel
// started as a child that inherits the mock environment. Every byte the panel drives onto the
// chip's lines is printed with the state each receiver would take from it.
//
// Run under umockdev-wrapper: emulated_selector PANEL [PANEL ARGUMENTS...]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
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

int Run(char** argv) {
  usb_emulation::UsbTestbed testbed;
  usb_emulation::FtdiChipEmulator& chip = testbed.AddChip(
      {1}, {0x6001, 0x0600, "FTDI", "FT232R USB UART", "EMUL0001", EMULATED_CHIP_ID});
  std::printf("Emulated FT232R on bus %u port 1, serial EMUL0001, chip ID 0x%08X\n",
              static_cast<unsigned>(usb_emulation::UsbTestbed::BUS_NUMBER), EMULATED_CHIP_ID);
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
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: umockdev-wrapper %s PANEL [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  try {
    return Run(argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "emulated_selector: %s\n", error.what());
    return 1;
  }
}
