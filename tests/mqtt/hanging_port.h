#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>

#include <stdexcept>
#include <vector>

namespace mqtt_testing {

// A port whose connects hang: a listener whose backlog is full, so that the kernel drops each
// SYN, as a host that never answers does.
class HangingPort {
 public:
  HangingPort() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 0) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot make a listener on the loopback");
    }
    m_port = ntohs(address.sin_port);
    for (int filler = 0; filler < 4; ++filler) {
      m_fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      // In progress, never accepted: the answer does not matter.
      static_cast<void>(
          ::connect(m_fillers.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
    }
    QTest::qWait(200);
  }
  ~HangingPort() {
    for (const int filler : m_fillers) {
      close(filler);
    }
    close(m_listener);
  }
  HangingPort(const HangingPort&) = delete;
  HangingPort& operator=(const HangingPort&) = delete;

  int Port() const { return m_port; }

 private:
  int m_listener = -1;
  int m_port = 0;
  std::vector<int> m_fillers;
};

}  // namespace mqtt_testing
