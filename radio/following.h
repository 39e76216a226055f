#pragma once

#include <QObject>

#include <array>
#include <chrono>
#include <memory>

#include "radio/following_config.h"
#include "radio/radio_poller.h"

class QThread;

namespace state {
class ReceiverModel;
}

namespace radio {

// The receivers that follow a radio: for each, its radio asked on a thread of its own
// (radio::RadioPoller), whose word the model takes on its own thread. Nothing here calls Hamlib
// on the model's thread. Ends in the reverse order: the pollers stop before the model goes.
class Following {
 public:
  // Configures the model's following as `config` says and starts asking each radio. The model
  // must be started, and outlive this.
  Following(state::ReceiverModel& model, const FollowingConfig& config,
            const PollTuning& tuning = {});
  ~Following();
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;

  // Stops asking, waiting at most `patience` for a Hamlib call in progress; false when one
  // outlasted it (its thread is then let go of, and the process should end without waiting).
  bool Stop(std::chrono::milliseconds patience);

 private:
  struct Radio {
    QThread* thread = nullptr;
    RadioPoller* poller = nullptr;  // lives on `thread`, deleted there as it ends
  };
  state::ReceiverModel& m_model;
  std::array<Radio, 2> m_radios{};
  bool m_stopped = false;
};

}  // namespace radio
