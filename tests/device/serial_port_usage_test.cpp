#include "device/serial_port_usage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "scan_report.h"

namespace device::testing {
namespace {

std::string OwnProgramName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// A pseudo-terminal pair: the slave's node is a serial port like any other.
class PseudoTerminal {
 public:
  PseudoTerminal() : m_master(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) {
      m_slavePath = ptsname(m_master);
    }
  }
  ~PseudoTerminal() {
    if (m_slave >= 0) {
      close(m_slave);
    }
    if (m_master >= 0) {
      close(m_master);
    }
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool OpenSlave() {
    m_slave = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY);
    return m_slave >= 0;
  }
  const std::string& SlavePath() const { return m_slavePath; }

 private:
  int m_master;
  int m_slave = -1;
  std::string m_slavePath;
};

// A process id that no process has any more: a child that has ended and been reaped.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  return child;
}

using testing_support::ReadAll;

class SerialPortUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qtr57-locks.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    lockDirectory = pattern;
    notices = std::tmpfile();
    ASSERT_NE(notices, nullptr);
  }
  void TearDown() override {
    if (notices != nullptr) {
      std::fclose(notices);
    }
    std::filesystem::remove_all(lockDirectory);
  }

  std::string LockPath(const std::string& portName) const {
    return lockDirectory + "/LCK.." + portName;
  }

  void WriteLock(const std::string& portName, long pid) const {
    WriteLockAt(LockPath(portName), pid);
  }

  static void WriteLockAt(const std::string& path, long pid) {
    std::FILE* lock = std::fopen(path.c_str(), "w");
    ASSERT_NE(lock, nullptr);
    std::fprintf(lock, "%10ld\n", pid);  // the UUCP convention: ten columns, then a newline
    std::fclose(lock);
  }

  std::string lockDirectory;
  std::FILE* notices = nullptr;
};

TEST_F(SerialPortUsageTest, PortThisProcessHoldsOpenIsHeldByIt) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.SlavePath().empty());
  SystemSerialPortUsage usage("/proc", {lockDirectory});
  EXPECT_FALSE(usage.FindHolder(terminal.SlavePath())) << "nobody has the port open yet";

  ASSERT_TRUE(terminal.OpenSlave());
  const auto holder = usage.FindHolder(terminal.SlavePath());
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, getpid());
  EXPECT_EQ(holder->program, OwnProgramName());
}

TEST_F(SerialPortUsageTest, LockFileHoldsThePortWhileItsOwnerLives) {
  struct LockCase {
    const char* name;
    long pid;  // 0: no lock file
    bool held;
  };
  const LockCase cases[] = {
      {"no lock file", 0, false},
      {"lock of this process", getpid(), true},
      {"stale lock of an ended process", EndedProcess(), false},
  };
  SystemSerialPortUsage usage("/proc", {"/nonexistent-lock-directory", lockDirectory});
  for (const LockCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::string portName = "ttyQTR57TEST" + std::to_string(testCase.pid);
    if (testCase.pid != 0) {
      WriteLock(portName, testCase.pid);
    }
    const auto holder = usage.FindHolder("/dev/" + portName);
    ASSERT_EQ(holder.has_value(), testCase.held);
    if (holder) {
      EXPECT_EQ(holder->pid, testCase.pid);
      EXPECT_EQ(holder->program, OwnProgramName());
    }
  }
}

// Anyone may write to the lock directories, so what sits there under a lock file's name is not
// trusted: only a regular file of lock-file size is read, and anything else is passed over with
// one line on the notices. None of them may block the lookup, and none holds the port, even
// when it leads to a lock of a live process.
TEST_F(SerialPortUsageTest, ThingsThatAreNoLockFileAreIgnored) {
  struct OddCase {
    const char* name;
    void (*make)(const std::string& path, const std::string& directory);
    const char* notice;
  };
  const OddCase cases[] = {
      // Opening a FIFO to read waits for a writer: for ever, unless it is opened non-blocking.
      {"FIFO", [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0600); },
       "not a regular file"},
      {"directory",
       [](const std::string& path, const std::string&) { std::filesystem::create_directory(path); },
       "not a regular file"},
      {"symbolic link to a live lock",
       [](const std::string& path, const std::string& directory) {
         const std::string target = directory + "/elsewhere";
         WriteLockAt(target, getpid());
         std::filesystem::create_symlink(target, path);
       },
       "a symbolic link"},
      {"huge file naming a live process",
       [](const std::string& path, const std::string&) {
         WriteLockAt(path, getpid());
         // A gigabyte, sparse: reading it all would take long, and a lock is never this big.
         ASSERT_EQ(truncate(path.c_str(), 1L << 30), 0);
       },
       "too large for a lock file"},
  };
  int port = 0;
  for (const OddCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::string portName = "ttyQTR57ODD" + std::to_string(port++);
    const std::string lockPath = LockPath(portName);
    testCase.make(lockPath, lockDirectory);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::rewind(notices);
    ASSERT_EQ(ftruncate(fileno(notices), 0), 0);
    SystemSerialPortUsage usage("/proc", {lockDirectory}, notices);

    auto lookup = std::async(std::launch::async,
                             [&usage, &portName] { return usage.FindHolder("/dev/" + portName); });
    if (lookup.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the lookup hangs";
      // A writer coming and going lets a blocked open of the FIFO return, and the read after it
      // end, so the test ends instead of hanging.
      const int writer = open(lockPath.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) {
        close(writer);
      }
      lookup.wait();
    }
    const std::optional<SerialPortHolder> holder = lookup.get();
    EXPECT_FALSE(holder.has_value()) << "taken as held by process " << holder->pid;
    EXPECT_EQ(ReadAll(notices),
              "qtr57_remote_interface: ignoring " + lockPath + ": " + testCase.notice + "\n");
  }
}

// A lock file is read only as far as a lock file goes: the pid, padded as the convention has it
// or not, with nothing taken from beyond it.
TEST_F(SerialPortUsageTest, LockFileContentIsReadAsAPidOnly) {
  struct ContentCase {
    const char* name;
    std::string content;
    bool held;
  };
  const std::string pid = std::to_string(getpid());
  const ContentCase cases[] = {
      {"padded, with newline", std::string(10 - pid.size(), ' ') + pid + "\n", true},
      {"bare digits", pid, true},
      {"digits and a program name", pid + " minicom\n", true},
      {"empty", "", false},
      {"text", "minicom\n", false},
      {"too many digits", "12345678901234567890\n", false},
      {"spaces up to the size limit, then the pid",
       std::string(SystemSerialPortUsage::MAX_LOCK_FILE_SIZE - pid.size(), ' ') + pid, true},
  };
  int port = 0;
  for (const ContentCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::string portName = "ttyQTR57TEXT" + std::to_string(port++);
    std::ofstream(LockPath(portName)) << testCase.content;
    SystemSerialPortUsage usage("/proc", {lockDirectory}, notices);
    const auto holder = usage.FindHolder("/dev/" + portName);
    ASSERT_EQ(holder.has_value(), testCase.held);
    if (holder) {
      EXPECT_EQ(holder->pid, getpid());
    }
  }
  EXPECT_EQ(ReadAll(notices), "") << "a regular file of lock size is read without a word";
}

}  // namespace
}  // namespace device::testing
