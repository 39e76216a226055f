#include "app/termination_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

namespace app {

namespace {

constexpr std::array SIGNALS{SIGTERM, SIGINT, SIGHUP};

// The pipe outlives every handler that writes to it: it is made once and never closed.
int signalPipe[2] = {-1, -1};

void WriteToPipe(int signal) {
  const int saved = errno;
  const auto byte = static_cast<char>(signal);
  // A full pipe already holds a signal for the loop to read.
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;  // the signals keep their default action
  }
  struct sigaction action {};
  action.sa_handler = WriteToPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : SIGNALS) {
    sigaction(signal, &action, nullptr);
  }
}

TerminationSignals::~TerminationSignals() {
  for (const int signal : SIGNALS) {
    std::signal(signal, SIG_DFL);
  }
}

void TerminationSignals::Watch(std::function<void()> end, std::function<void()> reload) {
  if (signalPipe[0] < 0) {
    return;
  }
  m_notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                   [end = std::move(end), reload = std::move(reload)] {
                     std::array<char, 16> bytes{};
                     bool ending = false;
                     bool reloading = false;
                     ssize_t got = 0;
                     while ((got = read(signalPipe[0], bytes.data(), bytes.size())) > 0) {
                       for (ssize_t i = 0; i < got; ++i) {
                         const bool hangUp = bytes[static_cast<std::size_t>(i)] == SIGHUP;
                         reloading = reloading || (hangUp && reload);
                         ending = ending || !hangUp || !reload;
                       }
                     }
                     // An end asked beside a reload wins: nothing is reloaded on the way out.
                     if (ending) {
                       end();
                     } else if (reloading) {
                       reload();
                     }
                   });
}

}  // namespace app
