#include "test_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QTest>

#include <csignal>
#include <stdexcept>

namespace mqtt_testing {

namespace {

// An upper bound only: Start() returns at the first connect that succeeds.
constexpr int START_PATIENCE_MS = 15000;

// A completed TCP handshake is enough: no MQTT is spoken, and the connection is closed at once. On
// the loopback a port without a listener refuses immediately, so this can be polled.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return accepted;
}

// Blocks for up to 60 seconds. A program that cannot be started also ends in the exception, since
// waitForFinished() then returns false; the merged channels put its error output into the message.
void Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(60000) || process.exitCode() != 0) {
    throw std::runtime_error((program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) +
                              QStringLiteral(" failed: ") +
                              QString::fromLocal8Bit(process.readAll()))
                                 .toStdString());
  }
}

// A listener on a free loopback port with room for `backlog` connections waiting; `address`
// is where it listens.
int ListenOnLoopback(int backlog, sockaddr_in& address) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind() lets the kernel choose one; getsockname() then writes it into
  // `address`, in network byte order.
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    throw std::runtime_error("cannot listen on the loopback");
  }
  return listener;
}

}  // namespace

// The socket is bound but never listens or connects, so closing it leaves the port free to be
// bound again straight away.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

RawListener::RawListener(QByteArray reply) : m_reply(std::move(reply)) {
  sockaddr_in address{};
  m_listener = ListenOnLoopback(8, address);
  m_port = ntohs(address.sin_port);
  // Started last, because Serve() reads m_listener from its first turn on.
  m_thread = std::thread([this] { Serve(); });
}

// The join comes before the close, so that Serve() never polls a closed descriptor. An idle
// Serve() sees the flag within 50 ms; one that waits for a client's first bytes may take a second
// longer.
RawListener::~RawListener() {
  m_stopping = true;
  m_thread.join();
  close(m_listener);
}

std::vector<QByteArray> RawListener::Received() const {
  const std::scoped_lock lock(m_mutex);
  return m_received;
}

void RawListener::Serve() {
  constexpr int TURN_MS = 50;
  constexpr int FIRST_BYTES_MS = 1000;
  while (!m_stopping) {
    pollfd listening{m_listener, POLLIN, 0};
    // The timeout bounds how long a set m_stopping goes unnoticed while no client comes.
    if (poll(&listening, 1, TURN_MS) <= 0) {
      continue;
    }
    const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    // A packet's first bytes: a TLS ClientHello or an MQTT CONNECT comes in one segment.
    QByteArray first;
    pollfd reading{client, POLLIN, 0};
    if (poll(&reading, 1, FIRST_BYTES_MS) > 0) {
      char buffer[256];
      const ssize_t got = read(client, buffer, sizeof buffer);
      if (got > 0) {
        first = QByteArray(buffer, static_cast<qsizetype>(got));
      }
    }
    // Sent even when the client stayed silent for the whole second; such a client is recorded
    // below as an empty entry.
    if (!m_reply.isEmpty()) {
      static_cast<void>(
          write(client, m_reply.constData(), static_cast<std::size_t>(m_reply.size())));
    }
    {
      const std::scoped_lock lock(m_mutex);
      // Recorded before the close, so a test that has seen the connection end already finds its
      // entry in Received().
      m_received.push_back(first);
    }
    close(client);
  }
}

TestBroker::TestBroker(Options options) : m_options(std::move(options)), m_port(FreePort()) {
  QString config = QStringLiteral("listener %1 127.0.0.1\npersistence false\n").arg(m_port);
  config += QStringLiteral("log_dest file %1\nlog_type all\n").arg(m_folder.filePath("broker.log"));
  config += QStringLiteral("allow_anonymous %1\n").arg(m_options.anonymous ? "true" : "false");
  if (!m_options.users.empty()) {
    const QString passwords = m_folder.filePath(QStringLiteral("passwords"));
    // Without -c, mosquitto_passwd only updates a file that exists, so an empty one is made first
    // and each run adds one user to it.
    QFile(passwords).open(QIODevice::WriteOnly);
    for (const auto& [name, password] : m_options.users) {
      Run(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), passwords, name, password});
    }
    config += QStringLiteral("password_file %1\n").arg(passwords);
  }
  if (m_options.tls) {
    MakeCertificates();
    config += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                  .arg(CaFile(), m_folder.filePath(QStringLiteral("server.crt")),
                       m_folder.filePath(QStringLiteral("server.key")));
  }
  if (m_options.tcpNoDelay) {
    config += QStringLiteral("set_tcp_nodelay true\n");
  }
  if (m_options.unlimitedQueues) {
    config += QStringLiteral("max_queued_messages 0\n");
  }
  // Started as root, mosquitto would drop to a user that cannot read the test's folder.
  if (geteuid() == 0) {
    config += QStringLiteral("user root\n");
  }
  // The file is closed, and so flushed, when the constructor ends, before Start() gives its path
  // to mosquitto.
  QFile file(m_folder.filePath(QStringLiteral("mosquitto.conf")));
  file.open(QIODevice::WriteOnly);
  file.write(config.toUtf8());
}

TestBroker::~TestBroker() {
  Kill();
}

// The order matters: the CAs come first, then the server's key and signing request, and last the
// certificate that ca.key signs. other-ca signs nothing, so a client that trusts it alone must
// refuse the broker.
void TestBroker::MakeCertificates() {
  const auto path = [this](const char* name) { return m_folder.filePath(QLatin1String(name)); };
  const QStringList key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
  for (const char* ca : {"ca", "other-ca"}) {
    Run(QStringLiteral("openssl"),
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
            QStringList{QStringLiteral("-keyout"), path(ca) + QStringLiteral(".key"),
                        QStringLiteral("-out"), path(ca) + QStringLiteral(".crt"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=test %1").arg(QLatin1String(ca))});
  }
  Run(QStringLiteral("openssl"),
      QStringList{QStringLiteral("req")} + key +
          QStringList{QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"),
                      path("server.csr"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=127.0.0.1")});
  QFile extensions(path("server.ext"));
  extensions.open(QIODevice::WriteOnly);
  // Clients reach the broker by address, so the certificate has to carry it as an IP entry. It
  // goes in through -extfile when the CA signs, as the request itself does not hold it.
  extensions.write("subjectAltName=IP:127.0.0.1\n");
  // QFile buffers its writes: without the close, openssl could read an empty file.
  extensions.close();
  Run(QStringLiteral("openssl"),
      {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
       QStringLiteral("-CA"), path("ca.crt"), QStringLiteral("-CAkey"), path("ca.key"),
       QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), path("server.crt"),
       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
       path("server.ext")});
}

void TestBroker::Start() {
  // Its output is in its log; it dies with the test, however the test ends.
  m_process.setStandardOutputFile(QProcess::nullDevice());
  m_process.setStandardErrorFile(QProcess::nullDevice());
  // Runs in the child between fork and exec. Linux sends this signal when the thread that started
  // the child ends, not only the process, so Start() belongs on a thread that outlives the broker.
  m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
  m_process.start(QStringLiteral(MOSQUITTO),
                  {QStringLiteral("-c"), m_folder.filePath(QStringLiteral("mosquitto.conf"))});
  // The wait also ends when the process exits, so a config that mosquitto rejects fails at once
  // and not after 15 seconds. That is why the state is checked once more afterwards: a true result
  // from qWaitFor() can mean either outcome. qWaitFor() keeps the event loop turning, which lets
  // QProcess notice the exit.
  if (!m_process.waitForStarted() ||
      !QTest::qWaitFor(
          [this] { return Accepts(m_port) || m_process.state() == QProcess::NotRunning; },
          START_PATIENCE_MS) ||
      m_process.state() == QProcess::NotRunning) {
    throw std::runtime_error("the test's broker did not start: " + Log().toStdString());
  }
}

void TestBroker::Kill() {
  // SIGKILL ends a frozen broker too. Waiting for the exit makes sure the port is released before
  // another Start().
  if (m_process.state() != QProcess::NotRunning) {
    m_process.kill();
    m_process.waitForFinished();
  }
}

// Needs a running broker: processId() is 0 otherwise, and kill() with 0 signals the test's own
// process group.
void TestBroker::Freeze() {
  ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
}

void TestBroker::Thaw() {
  ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
}

// Empty as long as the broker has not created its log file.
QString TestBroker::Log() const {
  QFile log(m_folder.filePath(QStringLiteral("broker.log")));
  log.open(QIODevice::ReadOnly);
  return QString::fromUtf8(log.readAll());
}

QStringList TestBroker::ClientArguments() const {
  QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                        QString::number(m_port)};
  if (!m_options.users.empty()) {
    arguments << QStringLiteral("-u") << m_options.users.front().first << QStringLiteral("-P")
              << m_options.users.front().second;
  }
  if (m_options.tls) {
    arguments << QStringLiteral("--cafile") << CaFile();
  }
  return arguments;
}

HangingPort::HangingPort() {
  sockaddr_in address{};
  // A backlog of none, filled by connects never accepted.
  m_listener = ListenOnLoopback(0, address);
  m_port = ntohs(address.sin_port);
  // Linux still queues a connection with a backlog of 0, so one filler would not do; four are more
  // than fit. They are non-blocking because those that do not fit would hold up this constructor.
  for (int filler = 0; filler < 4; ++filler) {
    m_fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // In progress, never accepted: the answer does not matter.
    static_cast<void>(
        ::connect(m_fillers.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
  }
  // Gives the kernel time to fill the queue before a test connects.
  QTest::qWait(200);
}

HangingPort::~HangingPort() {
  for (const int filler : m_fillers) {
    close(filler);
  }
  close(m_listener);
}

}  // namespace mqtt_testing
