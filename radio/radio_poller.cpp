#include "radio/radio_poller.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "diagnostics/log.h"
#include "radio/hamlib_library.h"

namespace radio {

namespace {

using diagnostics::Log;
using diagnostics::Priority;

// Hamlib is not safe to call from two threads at once: beside its process-wide backend registry
// and debug level, it parses each answer with the process's locale switched to "C" and back
// (setlocale), which frees the name another thread's setlocale may be reading. Every Hamlib call
// holds this lock, so the two receivers' radios are asked one at a time: while one hangs, the
// other is asked late by at most one timeout per attempt.
std::mutex& HamlibCalls() {
  static std::mutex lock;
  return lock;
}

// A frequency no radio reports: the answer is nonsense.
constexpr double HIGHEST_FREQUENCY = 1e12;

std::string ErrorText(int code) {
  const std::lock_guard hold(HamlibCalls());
  std::string text = Hamlib()->error_text(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

bool SetConf(RIG* handle, const char* name, const std::string& value) {
  const std::lock_guard hold(HamlibCalls());
  const token_t token = Hamlib()->token_lookup(handle, name);
  return token != RIG_CONF_END && Hamlib()->set_conf(handle, token, value.c_str()) == RIG_OK;
}

}  // namespace

RadioPoller::RadioPoller(int receiver, RigSettings rig, selection::BandPlan plan, PollTuning tuning)
    : m_receiver(receiver),
      m_rig(std::move(rig)),
      m_plan(std::move(plan)),
      m_tuning(tuning),
      m_retry(tuning.firstRetry),
      m_timer(this) {
  m_timer.setSingleShot(true);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &RadioPoller::Poll);
}

RadioPoller::~RadioPoller() {
  Close();
  if (m_handle != nullptr) {
    const std::lock_guard hold(HamlibCalls());
    Hamlib()->cleanup(m_handle);
  }
}

void RadioPoller::Begin() {
  const std::string name = "RX" + std::to_string(m_receiver);
  // Said once, by the library's loader.
  if (Hamlib() == nullptr) {
    emit OutOfReach();
    return;
  }
  {
    const std::lock_guard hold(HamlibCalls());
    // Without it, Hamlib writes hundreds of lines of its own on standard error per open.
    Hamlib()->set_debug(RIG_DEBUG_NONE);
    m_handle = Hamlib()->init(static_cast<rig_model_t>(m_rig.model));
  }
  if (m_handle == nullptr) {
    Log(Priority::Error, name + ": Hamlib knows no rig model " + std::to_string(m_rig.model) +
                             "; the receiver does not follow a radio");
    emit OutOfReach();
    return;
  }
  const bool set =
      SetConf(m_handle, "rig_pathname", m_rig.path) &&
      SetConf(m_handle, "timeout", std::to_string(m_tuning.timeout.count())) &&
      SetConf(m_handle, "retry", "0") &&
      // Each poll asks the radio: Hamlib's cache would hide a change for up to half a second.
      SetConf(m_handle, "cache_timeout", "0") &&
      (m_rig.speed == 0 || SetConf(m_handle, "serial_speed", std::to_string(m_rig.speed)));
  if (!set) {
    Log(Priority::Error, name + ": Hamlib refused the settings of " + Describe(m_rig) +
                             "; the receiver does not follow a radio");
    emit OutOfReach();
    return;
  }
  m_beat = std::chrono::steady_clock::now();
  Poll();
}

bool RadioPoller::Open() {
  if (m_open) {
    return true;
  }
  int code = RIG_OK;
  {
    const std::lock_guard hold(HamlibCalls());
    code = Hamlib()->open(m_handle);
  }
  if (code != RIG_OK) {
    Failed("cannot open it: " + ErrorText(code));
    return false;
  }
  m_open = true;
  m_band.reset();
  return true;
}

void RadioPoller::Close() {
  if (m_open) {
    m_open = false;
    const std::lock_guard hold(HamlibCalls());
    Hamlib()->close(m_handle);
  }
}

void RadioPoller::Poll() {
  if (!Open()) {
    return;
  }
  freq_t hertz = 0;
  int code = RIG_OK;
  {
    const std::lock_guard hold(HamlibCalls());
    code = Hamlib()->get_freq(m_handle, RIG_VFO_CURR, &hertz);
  }
  if (code != RIG_OK) {
    // The value is the cache's last one on failure: never used.
    Failed("no frequency: " + ErrorText(code));
    return;
  }
  Answered(hertz);
}

void RadioPoller::Answered(double hertz) {
  if (!std::isfinite(hertz) || hertz < 0 || hertz > HIGHEST_FREQUENCY) {
    Failed("it answered " + std::to_string(hertz) + " Hz, which is no frequency");
    return;
  }
  if (m_reached != true) {
    Log(m_reached ? Priority::Notice : Priority::Info,
        "RX" + std::to_string(m_receiver) + (m_reached ? " reaches " : " follows ") +
            Describe(m_rig) + (m_reached ? " again: following" : ""));
    m_reached = true;
  }
  m_retry = m_tuning.firstRetry;
  const int band = m_plan.ChannelOf(std::llround(hertz)).value_or(0);
  if (m_band != band) {
    m_band = band;
    emit InBand(band);
  }
  // The next question on the beat, so that a change waits at most one interval to be seen.
  m_beat += m_tuning.interval;
  const auto now = std::chrono::steady_clock::now();
  if (m_beat < now) {
    m_beat = now;
  }
  Next(m_beat);
}

void RadioPoller::Failed(const std::string& why) {
  // A connection that failed once is not trusted again: rigctld restarted leaves it dead.
  Close();
  m_band.reset();
  if (m_reached != false) {
    Log(Priority::Warning, "RX" + std::to_string(m_receiver) + ": " + Describe(m_rig) +
                               " out of reach (" + why + "); the channel stays, retrying");
    m_reached = false;
    emit OutOfReach();
  }
  m_beat = std::chrono::steady_clock::now() + m_retry;
  Next(m_beat);
  m_retry = std::min(m_retry * 2, m_tuning.longestRetry);
}

void RadioPoller::Next(std::chrono::steady_clock::time_point at) {
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
  m_timer.start(std::max(wait, std::chrono::milliseconds(0)));
}

}  // namespace radio
