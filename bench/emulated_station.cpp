/*
 * Runs a station program as a child process against a selector chip emulated by this one. The
 * constructor plugs in the chip, writes the configuration and forks; after that the chip's bytes
 * and the child's error log can be read while it runs. Running() and the destructor both reap the
 * child, so Running() sets the process id to -1 once it has, and the destructor then signals
 * nothing.
 */
#include "ftdi_chip_emulator.h"
#include "usb_testbed.h"

#include "emulated_station.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {

namespace {

constexpr const char* SERIAL = "STATION1";
constexpr std::chrono::seconds END_PATIENCE{5};

usb_emulation::FtdiChipEmulator::Identity StationSelector() {
  usb_emulation::FtdiChipEmulator::Identity identity;
  identity.serial = SERIAL;
  identity.chipId = 0x5E1EC702;
  identity.lines = 0x00;  // both receivers under manual control
  return identity;
}

}  // namespace

EmulatedStation::EmulatedStation(const std::string& program, int port, const std::string& base,
                                 const std::string& folder)
    : m_testbed(std::make_unique<usb_emulation::UsbTestbed>()),
      m_chip(&m_testbed->AddChip({1}, StationSelector())),
      m_log(folder + "/station.err") {
  const std::string config = folder + "/mqtt.conf";
  std::ofstream(config) << "[mqtt]\nhost = 127.0.0.1\nport = " << port << "\ntopic = " << base
                        << "\n";
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  std::vector<std::string> arguments{program, "--config", config, "--serial", SERIAL};
  // These point into the strings of `arguments`, which must stay unchanged until the exec; the
  // null pointer added last ends the list.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  // Both descriptors close at the exec; the copies made by dup2 do not carry that flag, so the
  // service keeps just its standard output and error.
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (devNull < 0 || log < 0) {
    throw std::runtime_error("cannot open the station's output files");
  }
  // The service's one-instance lock in the benchmark's own folder, never beside a station that
  // runs on this machine.
  setenv("RUNTIME_DIRECTORY", folder.c_str(), 1);
  const pid_t parent = getpid();
  // The child inherits LD_PRELOAD from umockdev-wrapper and UMOCKDEV_DIR from the testbed.
  m_service = fork();
  if (m_service == 0) {
    // The kernel sends this signal when the thread that forked ends, so the station must be built
    // on a thread that outlives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call would bring no signal; the child then has another
    // parent and leaves by itself.
    if (getppid() != parent) {
      _exit(127);
    }
    // The chip report goes to standard output: kept out of the figures.
    dup2(devNull, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    execve(argv[0], argv.data(), environ);
    // Reached only when the exec failed. _exit leaves the output buffers copied from the parent
    // unwritten; the constructor still succeeds, and the failure shows as Running() turning false.
    _exit(127);
  }
  close(devNull);
  close(log);
  if (m_service < 0) {
    throw std::runtime_error("cannot start the station service");
  }
}

// Asks the service to end and polls every 5 ms; after five seconds it is killed and waited for, so
// no zombie stays behind.
EmulatedStation::~EmulatedStation() {
  if (m_service > 0) {
    kill(m_service, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + END_PATIENCE;
    while (waitpid(m_service, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_service, SIGKILL);
        waitpid(m_service, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

std::vector<std::uint8_t> EmulatedStation::BytesOnTheWire() const {
  return m_chip->ReceivedBytes();
}

std::vector<std::uint8_t> EmulatedStation::WaitForBytes(std::size_t known,
                                                        std::chrono::milliseconds timeout) const {
  return m_chip->WaitForBytes(known, timeout);
}

bool EmulatedStation::Running() {
  if (m_service <= 0) {
    return false;
  }
  if (waitpid(m_service, nullptr, WNOHANG) == m_service) {
    m_service = -1;
    return false;
  }
  return true;
}

// Reads the file anew at each call, so the text is what the service has written so far.
std::string EmulatedStation::Log() const {
  std::ostringstream text;
  text << std::ifstream(m_log).rdbuf();
  return text.str();
}

}  // namespace bench
