#include "app/display_gate.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "app/display_probe.h"
#include "app/graphical_session.h"
#include "program.h"

namespace app {

void DisplayGate::State::Set(bool State::*flag) {
  {
    const std::lock_guard lock(mutex);
    this->*flag = true;
  }
  changed.notify_all();
}

DisplayGate::DisplayGate(const std::vector<std::string>& arguments) {
  // Detached: a display that never answers keeps it in its connect, and the panel must not wait
  // for it at exit. It holds the state it reports to.
  std::thread([state = m_state, arguments] {
    pthread_setname_np(pthread_self(), "display check");
    if (DisplayIsCertain(arguments)) {
      state->Set(&State::up);
    }
  }).detach();

  m_watch = std::thread([state = m_state] {
    pthread_setname_np(pthread_self(), "display watch");
    std::unique_lock lock(state->mutex);
    if (!state->changed.wait_for(lock, PATIENCE, [&] { return state->up || state->closed; })) {
      std::fprintf(stderr, "%s: the display did not answer within %lld s (%s)\n",
                   QTR57_PROGRAM_NAME, static_cast<long long>(PATIENCE.count()),
                   DisplayVariables().c_str());
      std::fflush(nullptr);
      std::_Exit(EXIT_FAILURE);
    }
  });
}

DisplayGate::~DisplayGate() {
  Close();
  m_watch.join();
}

void DisplayGate::Close() {
  m_state->Set(&State::closed);
}

void DisplayGate::Up() {
  m_state->Set(&State::up);
}

bool DisplayGate::WaitUntilUp() {
  std::unique_lock lock(m_state->mutex);
  m_state->changed.wait(lock, [this] { return m_state->up || m_state->closed; });
  return m_state->up;
}

}  // namespace app
