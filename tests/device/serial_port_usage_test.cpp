#include "device/serial_port_usage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

class SerialPortUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qtr57-locks.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    lockDirectory = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(lockDirectory); }

  void WriteLock(const std::string& portName, long pid) const {
    std::FILE* lock = std::fopen((lockDirectory + "/LCK.." + portName).c_str(), "w");
    ASSERT_NE(lock, nullptr);
    std::fprintf(lock, "%10ld\n", pid);  // the UUCP convention: ten columns, then a newline
    std::fclose(lock);
  }

  std::string lockDirectory;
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

}  // namespace
}  // namespace device::testing
