// Stands in for the selector hardware: one emulated FT232R on an emulated bus (or several, the
// last one being the selector and the others serial cables), with the panel started as a child
// that inherits the mock environment. Every byte the panel drives onto the selector's lines is
// printed with the state each receiver would take from it; when the panel has exited, each
// chip's state is printed.
//
// Run under umockdev-wrapper:
//   emulated_selector [--chips N] [--lines 0xNN] [--replug-after N] PANEL [PANEL ARGUMENTS...]
// --lines sets what the selector's lines carry when the panel starts, as a previous run left
// them; --replug-after pulls the selector out after the Nth byte and plugs it back in on another
// port two seconds later.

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
#include <optional>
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

struct Options {
  int chips = 1;
  std::uint8_t lines = 0x00;    // what the selector's lines carry at plug-in
  std::size_t replugAfter = 0;  // pull the selector out after this many bytes; 0: never
  char** panel = nullptr;       // the panel's command line
};

constexpr std::chrono::seconds REPLUG_DELAY{2};

usb_emulation::FtdiChipEmulator::Identity ChipIdentity(int index, std::uint8_t lines) {
  char serial[16];
  std::snprintf(serial, sizeof(serial), "EMUL%04d", index);
  usb_emulation::FtdiChipEmulator::Identity identity{
      0x6001, 0x0600,
      "FTDI", "FT232R USB UART",
      serial, EMULATED_CHIP_ID + static_cast<std::uint32_t>(index - 1)};
  identity.lines = lines;
  return identity;
}

int Run(const Options& options) {
  usb_emulation::UsbTestbed testbed;
  std::vector<usb_emulation::FtdiChipEmulator*> chips;
  for (int index = 1; index <= options.chips; ++index) {
    // The last chip is the selector; the ones before it stand for serial cables.
    const auto identity = ChipIdentity(index, index == options.chips ? options.lines : 0x00);
    chips.push_back(&testbed.AddChip({static_cast<std::uint8_t>(index)}, identity));
    std::printf("Emulated FT232R on bus %u port %d, serial %s, chip ID 0x%08X, lines 0x%02X\n",
                static_cast<unsigned>(usb_emulation::UsbTestbed::BUS_NUMBER), index,
                identity.serial.c_str(), identity.chipId, identity.lines);
  }
  usb_emulation::FtdiChipEmulator* chip = chips.back();
  std::fflush(stdout);

  // The child inherits LD_PRELOAD from umockdev-wrapper and UMOCKDEV_DIR from the testbed.
  pid_t panel = 0;
  if (const int error =
          posix_spawnp(&panel, options.panel[0], nullptr, nullptr, options.panel, environ);
      error != 0) {
    std::fprintf(stderr, "emulated_selector: cannot start %s: %s\n", options.panel[0],
                 std::strerror(error));
    return 127;
  }

  struct sigaction forward {};
  forward.sa_handler = RecordStopSignal;
  sigemptyset(&forward.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signalNumber, &forward, nullptr);
  }

  std::size_t shown = 0;        // bytes printed, over every chip the selector has been
  std::size_t shownOfChip = 0;  // of those, the ones the present chip received
  std::optional<std::chrono::steady_clock::time_point> unpluggedAt;
  int status = 0;
  const auto showNewBytes = [&](const std::vector<std::uint8_t>& bytes) {
    for (; shownOfChip < bytes.size(); ++shownOfChip) {
      PrintByte(++shown, bytes[shownOfChip]);
    }
  };
  for (;;) {
    if (const int signalNumber = g_stopSignal; signalNumber != 0) {
      g_stopSignal = 0;
      kill(panel, signalNumber);
    }
    showNewBytes(chip->WaitForBytes(shownOfChip, POLL_INTERVAL));
    if (options.replugAfter != 0 && !unpluggedAt && shown >= options.replugAfter &&
        chips.back() == chip) {
      testbed.Unplug(*chip);
      unpluggedAt = std::chrono::steady_clock::now();
      std::printf("Pulled the selector out\n");
      std::fflush(stdout);
    }
    if (unpluggedAt && std::chrono::steady_clock::now() - *unpluggedAt >= REPLUG_DELAY &&
        chips.back() == chip) {
      // Back on another port, so at a new address, as after a real replug.
      const int port = options.chips + 1;
      chip = &testbed.Plug({static_cast<std::uint8_t>(port)},
                           ChipIdentity(options.chips, chip->Lines()));
      shownOfChip = 0;
      std::printf("Plugged the selector back in on port %d\n", port);
      std::fflush(stdout);
    }
    const pid_t ended = waitpid(panel, &status, WNOHANG);
    if (ended == panel) {
      break;
    }
  }
  showNewBytes(chip->ReceivedBytes());
  std::printf("Panel exited after %zu byte(s) reached the selector\n", shown);
  if (chip != chips.back()) {
    chips.push_back(chip);
  }
  for (std::size_t index = 0; index < chips.size(); ++index) {
    PrintChipState(index + 1, *chips[index]);
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool ParseOptions(int argc, char** argv, Options* options) {
  int next = 1;
  for (; next + 1 < argc && std::strncmp(argv[next], "--", 2) == 0; next += 2) {
    const std::string option = argv[next];
    const long value = std::strtol(argv[next + 1], nullptr, 0);
    if (option == "--chips" && value >= 1 && value <= 6) {
      options->chips = static_cast<int>(value);
    } else if (option == "--lines" && value >= 0 && value <= 0xFF) {
      options->lines = static_cast<std::uint8_t>(value);
    } else if (option == "--replug-after" && value >= 1) {
      options->replugAfter = static_cast<std::size_t>(value);
    } else {
      return false;
    }
  }
  options->panel = argv + next;
  return next < argc;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: umockdev-wrapper %s [--chips 1..6] [--lines 0xNN] [--replug-after N] "
                 "PANEL [ARGUMENTS...]\n",
                 argv[0]);
    return 2;
  }
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "emulated_selector: %s\n", error.what());
    return 1;
  }
}
