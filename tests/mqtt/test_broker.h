#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace mqtt_testing {

// A mosquitto broker of the test's own on a free loopback port, with a config of its own and no
// persistence: what it keeps, it forgets when killed. Optionally with users (a password file
// made by mosquitto_passwd) and TLS, on a CA and a server certificate for 127.0.0.1 made with
// openssl. Killed when destroyed.
class TestBroker {
 public:
  struct Options {
    bool anonymous = true;
    std::vector<std::pair<QString, QString>> users;  // name, password
    bool tls = false;
    bool tcpNoDelay = false;  // the broker's set_tcp_nodelay; off by default, as in mosquitto
    // No limit on the messages queued for a client that falls behind. mosquitto's default keeps
    // 1000 and drops what comes after them, silently but for one log line.
    bool unlimitedQueues = false;
  };

  explicit TestBroker(Options options);
  TestBroker() : TestBroker(Options{}) {}
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  // Starts it, or starts it again on the same port, and waits until it takes connections.
  void Start();
  void Kill();
  // Stops the broker's process (SIGSTOP) and lets it go on (SIGCONT): a broker that hangs with
  // its connections open, as one does behind a link that dropped without a word.
  void Freeze();
  void Thaw();
  int Port() const { return m_port; }
  // The CA that signed the broker's certificate, and another one that did not.
  QString CaFile() const { return m_folder.filePath(QStringLiteral("ca.crt")); }
  QString OtherCaFile() const { return m_folder.filePath(QStringLiteral("other-ca.crt")); }
  QString Folder() const { return m_folder.path(); }
  // What the broker logged so far.
  QString Log() const;
  // Arguments for mosquitto_pub and mosquitto_sub to reach it (as the first user, if any).
  QStringList ClientArguments() const;
  bool Tls() const { return m_options.tls; }
  // The first user, name and password; empty without users.
  std::pair<QString, QString> User() const {
    return m_options.users.empty() ? std::pair<QString, QString>{} : m_options.users.front();
  }

 private:
  void MakeCertificates();

  Options m_options;
  QTemporaryDir m_folder;
  int m_port = 0;
  QProcess m_process;
};

// A port on 127.0.0.1 that nothing listens on at the moment.
int FreePort();

// A listener on a free loopback port that is no broker: it records the first bytes each client
// sends, answers each client's first packet with `reply` (nothing when empty), and hangs up.
class RawListener {
 public:
  explicit RawListener(QByteArray reply = {});
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int Port() const { return m_port; }
  // What each connection sent first, up to a packet's worth, oldest first.
  std::vector<QByteArray> Received() const;

 private:
  void Serve();

  QByteArray m_reply;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  std::vector<QByteArray> m_received;
  std::thread m_thread;
};

// A port whose connects hang: a listener whose backlog is full, so that the kernel drops each
// SYN, as a host that never answers does.
class HangingPort {
 public:
  HangingPort();
  ~HangingPort();
  HangingPort(const HangingPort&) = delete;
  HangingPort& operator=(const HangingPort&) = delete;

  int Port() const { return m_port; }

 private:
  int m_listener = -1;
  int m_port = 0;
  std::vector<int> m_fillers;
};

}  // namespace mqtt_testing
