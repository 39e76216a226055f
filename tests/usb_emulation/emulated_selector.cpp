// Stands in for the selector hardware: one emulated FT232R on an emulated bus (or several, the
// last one being the selector and the others serial cables), with the panel started as a child
// that inherits the mock environment. Every byte the panel drives onto the selector's lines is
// printed with the state each receiver would take from it; when the panel has exited, each
// chip's state is printed.
//
// Run under umockdev-wrapper:
//   emulated_selector [OPTIONS] PANEL [PANEL ARGUMENTS...]
// --chips N           N FT232R, the last being the selector (default 1)
// --lines 0xNN        what the selector's lines carry when the panel starts, as a previous run
//                     left them
// --replug-after N    pull the selector out after the Nth byte and plug it back in on another
//                     port two seconds later; says so when the panel first asks it again
// --pull-after N      pull the selector out after the Nth byte, for good
// --stall-after N     after the Nth byte (0: from the start) the selector takes no more writes:
//                     it accepts bulk transfers and never completes them; each one submitted is
//                     printed
// --answer-delay MS   the selector acts on every transfer at once but answers it MS later
// --silent N          N more FT232R, on the ports before the others, that answer nothing
// --plug-in-after S   the selector is not there at the start: plugged in S seconds later, as a
//                     cable plugged in after the panel started
// --twin-after N      after the Nth byte a twin of the selector (its serial number, another chip
//                     ID, its serial driver bound) is plugged in two ports further on; once the
//                     twin has been asked anything, or 3 s later, the selector is pulled out,
//                     and 3 s after that plugged back in at its own port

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
#include <thread>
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
  // The requests too: the vendor ones set a mode or read the lines, the others only ask for a
  // descriptor; a chip left alone was asked nothing at all.
  std::printf(
      "Chip %zu (%s): %s, lines 0x%02X, %s, %zu byte(s), %zu control request(s) (%zu vendor)\n",
      number, chip.identity().serial.c_str(), modeText.c_str(), chip.Lines(),
      chip.SerialDriverBound() ? "serial driver bound" : "no serial driver",
      chip.ReceivedBytes().size(), chip.ControlRequests().size(), chip.VendorRequests().size());
}

struct Options {
  int chips = 1;
  int silentChips = 0;
  std::uint8_t lines = 0x00;  // what the selector's lines carry at plug-in
  std::size_t pullAfter = 0;  // pull the selector out after this many bytes; 0: never
  bool replug = false;        // and plug it back in
  std::optional<std::size_t> stallAfter;
  std::chrono::milliseconds answerDelay{0};
  std::optional<std::chrono::seconds> plugInAfter;  // the selector absent until then
  std::size_t twinAfter = 0;                        // plug a twin in after this many bytes
  char** panel = nullptr;                           // the panel's command line
};

constexpr int MAX_SILENT_CHIPS = 8;
constexpr std::uint32_t SILENT_CHIP_ID = 0x51E00001;

constexpr std::chrono::seconds REPLUG_DELAY{2};
// How long the twin waits to be noticed before the selector is pulled, and how long the selector
// stays out.
constexpr std::chrono::seconds TWIN_NOTICE{3};
constexpr std::chrono::seconds TWIN_ABSENCE{3};
constexpr std::uint32_t TWIN_CHIP_ID = 0x7F1E0001;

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
  for (int index = 1; index <= options.silentChips; ++index) {
    auto identity = ChipIdentity(index, 0x00);
    identity.serial = (index < 10 ? "SILENT0" : "SILENT") + std::to_string(index);
    identity.chipId = SILENT_CHIP_ID + static_cast<std::uint32_t>(index - 1);
    chips.push_back(&testbed.AddChip({static_cast<std::uint8_t>(index)}, identity));
    chips.back()->SetSilent(true);
    std::printf("Emulated FT232R on bus %u port %d, serial %s, answering nothing\n",
                static_cast<unsigned>(usb_emulation::UsbTestbed::BUS_NUMBER), index,
                identity.serial.c_str());
  }
  // The last chip is the selector; the ones before it stand for serial cables.
  const int cables = options.chips - 1;
  const int selectorPort = options.silentChips + options.chips;
  for (int index = 1; index <= cables; ++index) {
    const int port = options.silentChips + index;
    const auto identity = ChipIdentity(index, 0x00);
    chips.push_back(&testbed.AddChip({static_cast<std::uint8_t>(port)}, identity));
    std::printf("Emulated FT232R on bus %u port %d, serial %s, chip ID 0x%08X, lines 0x%02X\n",
                static_cast<unsigned>(usb_emulation::UsbTestbed::BUS_NUMBER), port,
                identity.serial.c_str(), identity.chipId, identity.lines);
  }
  // Null while the selector is not plugged in.
  usb_emulation::FtdiChipEmulator* chip = nullptr;
  const auto plugSelector = [&](bool late) {
    const auto identity = ChipIdentity(options.chips, options.lines);
    const std::vector<std::uint8_t> port{static_cast<std::uint8_t>(selectorPort)};
    chip = late ? &testbed.Plug(port, identity) : &testbed.AddChip(port, identity);
    chips.push_back(chip);
    chip->SetAnswerDelay(options.answerDelay);
    std::printf("%s FT232R on bus %u port %d, serial %s, chip ID 0x%08X, lines 0x%02X\n",
                late ? "Plugged the selector in: emulated" : "Emulated",
                static_cast<unsigned>(usb_emulation::UsbTestbed::BUS_NUMBER), selectorPort,
                identity.serial.c_str(), identity.chipId, identity.lines);
  };
  const auto startedAt = std::chrono::steady_clock::now();
  if (!options.plugInAfter) {
    plugSelector(false);
  }
  if (options.answerDelay.count() > 0) {
    std::printf("The selector answers every transfer %lld ms late\n",
                static_cast<long long>(options.answerDelay.count()));
  }
  bool stalled = false;
  const auto stallWhenDue = [&](std::size_t shownSoFar) {
    if (chip != nullptr && !stalled && options.stallAfter && shownSoFar >= *options.stallAfter) {
      chip->SetStalled(true);
      stalled = true;
      std::printf("The selector takes no more writes\n");
    }
  };
  stallWhenDue(0);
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
  int submittedOfChip = 0;      // bulk OUT transfers submitted to the present chip
  bool askedAgain = false;      // the selector plugged back in has had a control request
  std::optional<std::chrono::steady_clock::time_point> unpluggedAt;
  usb_emulation::FtdiChipEmulator* twin = nullptr;
  std::chrono::steady_clock::time_point twinPluggedAt;
  bool selectorBack = false;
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
    if (chip == nullptr) {
      std::this_thread::sleep_for(POLL_INTERVAL);
      if (std::chrono::steady_clock::now() - startedAt >= *options.plugInAfter) {
        plugSelector(true);
        std::fflush(stdout);
      }
      if (waitpid(panel, &status, WNOHANG) == panel) {
        break;
      }
      continue;
    }
    chip->WaitForBulkOut(shownOfChip, submittedOfChip, POLL_INTERVAL);
    showNewBytes(chip->ReceivedBytes());
    // A stalled selector shows no bytes; what it was sent shows as transfers submitted.
    for (const int submitted = chip->BulkOutSubmitted(); submittedOfChip < submitted;) {
      ++submittedOfChip;
      if (stalled) {
        std::printf("Write submitted to the stalled selector (%d so far)\n", submittedOfChip);
      }
    }
    stallWhenDue(shown);
    if (chip != chips.back() && !askedAgain && !chip->ControlRequests().empty()) {
      askedAgain = true;
      std::printf("The selector plugged back in is being asked again\n");
    }
    std::fflush(stdout);
    if (options.pullAfter != 0 && !unpluggedAt && shown >= options.pullAfter &&
        chips.back() == chip) {
      testbed.Unplug(*chip);
      unpluggedAt = std::chrono::steady_clock::now();
      std::printf("Pulled the selector out\n");
      std::fflush(stdout);
    }
    if (options.replug && unpluggedAt &&
        std::chrono::steady_clock::now() - *unpluggedAt >= REPLUG_DELAY && chips.back() == chip) {
      // Back on another port, so at a new address, as after a real replug.
      const int port = options.silentChips + options.chips + 1;
      chip = &testbed.Plug({static_cast<std::uint8_t>(port)},
                           ChipIdentity(options.chips, chip->Lines()));
      chip->SetAnswerDelay(options.answerDelay);
      shownOfChip = 0;
      submittedOfChip = 0;
      std::printf("Plugged the selector back in on port %d\n", port);
      std::fflush(stdout);
    }
    if (options.twinAfter != 0) {
      const auto now = std::chrono::steady_clock::now();
      if (twin == nullptr && shown >= options.twinAfter) {
        const int port = selectorPort + 2;
        auto identity = ChipIdentity(options.chips, 0x00);
        identity.chipId = TWIN_CHIP_ID;
        twin = &testbed.Plug({static_cast<std::uint8_t>(port)}, identity);
        twinPluggedAt = now;
        std::printf("Plugged a twin of the selector in on port %d, serial %s, chip ID 0x%08X\n",
                    port, identity.serial.c_str(), identity.chipId);
      } else if (twin != nullptr && !unpluggedAt &&
                 (!twin->ControlRequests().empty() || now - twinPluggedAt >= TWIN_NOTICE)) {
        testbed.Unplug(*chip);
        unpluggedAt = now;
        std::printf("Pulled the selector out (the twin was asked %zu control request(s))\n",
                    twin->ControlRequests().size());
      } else if (unpluggedAt && !selectorBack && now - *unpluggedAt >= TWIN_ABSENCE) {
        // The unplugged chip keeps its place in the final report; the one back follows it.
        chip = &testbed.Plug({static_cast<std::uint8_t>(selectorPort)},
                             ChipIdentity(options.chips, chip->Lines()));
        shownOfChip = 0;
        submittedOfChip = 0;
        selectorBack = true;
        std::printf("Plugged the selector back in on port %d\n", selectorPort);
      }
      std::fflush(stdout);
    }
    const pid_t ended = waitpid(panel, &status, WNOHANG);
    if (ended == panel) {
      break;
    }
  }
  if (chip != nullptr) {
    showNewBytes(chip->ReceivedBytes());
  }
  std::printf("Panel exited after %zu byte(s) reached the selector\n", shown);
  if (twin != nullptr) {
    std::printf(
        "Twin (%s): %s, lines 0x%02X, %s, %zu byte(s), %d detach(es), %zu control "
        "request(s) (%zu vendor)\n",
        twin->identity().serial.c_str(),
        twin->CurrentBitMode().mode == 0 ? "serial mode" : "not in serial mode", twin->Lines(),
        twin->SerialDriverBound() ? "serial driver bound" : "no serial driver",
        twin->ReceivedBytes().size(), twin->SerialDriverDetachCount(),
        twin->ControlRequests().size(), twin->VendorRequests().size());
  }
  if (chip != nullptr && chip != chips.back()) {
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
    } else if (option == "--silent" && value >= 0 && value <= MAX_SILENT_CHIPS) {
      options->silentChips = static_cast<int>(value);
    } else if (option == "--lines" && value >= 0 && value <= 0xFF) {
      options->lines = static_cast<std::uint8_t>(value);
    } else if ((option == "--replug-after" || option == "--pull-after") && value >= 1 &&
               options->pullAfter == 0) {
      options->pullAfter = static_cast<std::size_t>(value);
      options->replug = option == "--replug-after";
    } else if (option == "--stall-after" && value >= 0) {
      options->stallAfter = static_cast<std::size_t>(value);
    } else if (option == "--answer-delay" && value >= 0 && value <= 10000) {
      options->answerDelay = std::chrono::milliseconds(value);
    } else if (option == "--twin-after" && value >= 1 && options->pullAfter == 0) {
      options->twinAfter = static_cast<std::size_t>(value);
    } else if (option == "--plug-in-after" && value >= 1 && value <= 60) {
      options->plugInAfter = std::chrono::seconds(value);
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
                 "usage: umockdev-wrapper %s [--chips 1..6] [--lines 0xNN] [--replug-after N | "
                 "--pull-after N] [--stall-after N] [--answer-delay MS] [--silent 0..8] "
                 "[--plug-in-after 1..60] [--twin-after N] PANEL [ARGUMENTS...]\n",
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
