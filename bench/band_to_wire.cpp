// A band change on a radio to the byte on the selector's wire: a real rigctld (Hamlib's dummy
// rig, -m 1, started here on a free loopback port) whose frequency the benchmark sets as another
// program would, on its own connection; the real radio::Following (its default poll interval),
// LibFtdiBus, ReceiverModel and dialog (offscreen) against one FT232R emulated on the USB wire.
// Per band change, from rigctld's "RPRT 0" for the new frequency until the selector received the
// byte; the changes come at random points of the poll's beat, so the max is the worst case of
// one interval plus the rest. Exits with 3 when the max passes one interval and 20 ms.
//
// Run under umockdev-wrapper (bench/run-benchmarks does this), with QT_QPA_PLATFORM=offscreen.
// usage: band_to_wire [band changes, default 50]
#include <QApplication>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "emulated_panel.h"
#include "radio/following.h"
#include "state/receiver_model.h"

namespace {

constexpr std::chrono::seconds PATIENCE{10};

int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0: the kernel picks one nothing listens on.
  const bool found = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(probe);
  return found ? ntohs(address.sin_port) : 0;
}

// The benchmark's own connection to rigctld, as another program's.
class RigctldClient {
 public:
  explicit RigctldClient(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = bench::Clock::now() + PATIENCE;
    while (true) {
      m_socket = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        break;
      }
      close(m_socket);
      if (bench::Clock::now() > deadline) {
        throw std::runtime_error("rigctld does not listen");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int on = 1;
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~RigctldClient() { close(m_socket); }
  RigctldClient(const RigctldClient&) = delete;
  RigctldClient& operator=(const RigctldClient&) = delete;

  // Sets the frequency; returns once rigctld said "RPRT 0".
  void SetFrequency(long long hertz) {
    const std::string command = "F " + std::to_string(hertz) + "\n";
    if (write(m_socket, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
      throw std::runtime_error("rigctld took no command");
    }
    std::string answer;
    char byte = 0;
    while (answer.find('\n') == std::string::npos && read(m_socket, &byte, 1) == 1) {
      answer += byte;
    }
    if (answer != "RPRT 0\n") {
      throw std::runtime_error("rigctld answered " + answer);
    }
  }

 private:
  int m_socket = -1;
};

int Run(int changes) {
  const int port = FreePort();
  QProcess rigctld;
  rigctld.start(QStringLiteral("rigctld"),
                {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-T"),
                 QStringLiteral("127.0.0.1"), QStringLiteral("-t"), QString::number(port)});
  RigctldClient client(port);

  bench::EmulatedPanel panel;
  const radio::PollTuning tuning;
  radio::FollowingConfig config;
  radio::FollowSetup setup;
  setup.rig.path = "127.0.0.1:" + std::to_string(port);
  setup.plan.Add({7000000, 7300000, 2, 1});
  setup.plan.Add({14000000, 14350000, 5, 2});
  config.receivers[0] = setup;
  radio::Following following(panel.Model(), config, tuning);
  if (!bench::RunUntil([&] { return panel.Model().FollowingOf(1) == state::Following::On; },
                       PATIENCE)) {
    throw std::runtime_error("RX1 does not follow");
  }

  std::mt19937 random(57);
  std::uniform_int_distribution<int> phase(0, static_cast<int>(tuning.interval.count()));
  std::vector<double> latencies;
  for (int change = 0; change < changes; ++change) {
    // Anywhere in the beat.
    bench::RunUntil([] { return false; }, std::chrono::milliseconds(phase(random)));
    const std::size_t known = panel.BytesReceived();
    bench::Clock::time_point arrived{};
    std::thread watcher([&] {
      if (panel.WaitForBytes(known, PATIENCE)) {
        arrived = bench::Clock::now();
      }
    });
    client.SetFrequency(change % 2 == 0 ? 7074000 : 14074000);
    const bench::Clock::time_point set = bench::Clock::now();
    const bool reached = bench::RunUntil([&] { return panel.BytesReceived() > known; }, PATIENCE);
    watcher.join();
    if (!reached || arrived == bench::Clock::time_point{}) {
      throw std::runtime_error("a band change never reached the wire");
    }
    latencies.push_back(bench::Milliseconds(set, arrived));
  }
  if (!following.Stop(std::chrono::seconds(2))) {
    throw std::runtime_error("the radio's thread did not end");
  }
  rigctld.kill();
  rigctld.waitForFinished();

  const bench::Summary summary = bench::Summarise(latencies);
  const double bound = static_cast<double>(tuning.interval.count()) + 20;
  std::printf(
      "Band change to wire, poll every %lld ms: median %7.3f ms, max %7.3f ms (%zu; "
      "bound %.0f ms)\n",
      static_cast<long long>(tuning.interval.count()), summary.median, summary.max,
      latencies.size(), bound);
  return summary.max <= bound ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const int changes = argc > 1 ? std::atoi(argv[1]) : 50;
  try {
    return Run(changes > 0 ? changes : 50);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "band_to_wire: %s\n", error.what());
    return 1;
  }
}
