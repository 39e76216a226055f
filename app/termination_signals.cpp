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

void WriteToPipe(int) {
  const int saved = errno;
  const char byte = 1;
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

void TerminationSignals::Watch(std::function<void()> end) {
  if (signalPipe[0] < 0) {
    return;
  }
  m_notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                   [end = std::move(end)] {
                     char bytes[16];
                     while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
                     }
                     end();
                   });
}

}  // namespace app
