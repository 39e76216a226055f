#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace app {

// SIGTERM, SIGINT and SIGHUP (a logout, `systemctl stop`, Ctrl+C in the terminal) end the program
// through its event loop, as Escape ends the panel, so that every part ends in order and the exit
// status is 0; a service may take SIGHUP for a reload instead. The handler only writes the
// signal's number to a pipe; the event loop reads it.
class TerminationSignals {
 public:
  // Catches the signals from now on; one that comes before Watch waits in the pipe.
  TerminationSignals();
  // Gives the signals their default action back.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Calls `end` on the calling thread's event loop for the signals caught, or `reload` when the
  // only one was SIGHUP and `reload` is given. Needs Qt's application object.
  void Watch(std::function<void()> end, std::function<void()> reload = {});

 private:
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace app
