#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>

#include "radio/following_config.h"
#include "selection/band_plan.h"

struct s_rig;  // Hamlib's RIG

namespace radio {

// How the radio is asked.
struct PollTuning {
  // A radio through rigctld answers in well under a millisecond on this machine, a serial radio
  // in tens of milliseconds; half a second shows a band change within a blink, as logging
  // programs poll, and leaves the radio (and other programs polling it) most of its time.
  std::chrono::milliseconds interval{500};
  // The longest one Hamlib call may take: a radio that needs longer is out of reach.
  std::chrono::milliseconds timeout{1000};
  // The wait before asking a radio out of reach again, doubling up to `longestRetry`.
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds longestRetry{8000};
};

// One receiver's radio, asked for its frequency on a thread of its own (every Hamlib call may
// block for up to `timeout`): on a fixed beat of `interval`, one question at a time. Says when
// the radio enters another range of the band plan, and when it stops answering; one line in the
// log for each change of reach, none per poll. A radio that fails is closed and opened again
// after a back-off.
class RadioPoller : public QObject {
  Q_OBJECT

 public:
  RadioPoller(int receiver, RigSettings rig, selection::BandPlan plan, PollTuning tuning);
  ~RadioPoller() override;
  RadioPoller(const RadioPoller&) = delete;
  RadioPoller& operator=(const RadioPoller&) = delete;

  // Starts asking; on the poller's thread.
  void Begin();

 signals:
  // The radio answered in the range of `band` (0: outside every range): after each (re)open
  // and on each change of range, never twice in a row for the same band.
  void InBand(int band);
  // The radio stopped answering (or answered nonsense); once per loss.
  void OutOfReach();

 private:
  void Poll();
  bool Open();
  void Close();
  void Answered(double hertz);
  void Failed(const std::string& why);
  void Next(std::chrono::steady_clock::time_point at);

  int m_receiver;
  RigSettings m_rig;
  selection::BandPlan m_plan;
  PollTuning m_tuning;
  s_rig* m_handle = nullptr;
  bool m_open = false;
  std::optional<bool> m_reached;  // not known before the first poll
  std::optional<int> m_band;      // the band last said, since the last open
  std::chrono::milliseconds m_retry;
  std::chrono::steady_clock::time_point m_beat;
  QTimer m_timer;
};

}  // namespace radio
