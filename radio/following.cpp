#include "radio/following.h"

#include <QThread>

#include <clocale>

#include "state/receiver_model.h"

namespace radio {

Following::Following(state::ReceiverModel& model, const FollowingConfig& config,
                     const PollTuning& tuning)
    : m_model(model) {
  if (config.Any()) {
    // Hamlib parses each answer with LC_NUMERIC switched to "C" and back, keeping the name
    // setlocale returned, which the switch frees unless it is "C" already: set here, once, before
    // any radio is asked (Qt formats numbers through QLocale, never through LC_NUMERIC).
    std::setlocale(LC_NUMERIC, "C");
  }
  for (const int receiver : {1, 2}) {
    const std::optional<FollowSetup>& setup =
        config.receivers[static_cast<std::size_t>(receiver - 1)];
    m_model.ConfigureFollowing(receiver, setup.has_value());
    if (!setup) {
      continue;
    }
    Radio& radio = m_radios[static_cast<std::size_t>(receiver - 1)];
    radio.thread = new QThread;
    radio.thread->setObjectName(QStringLiteral("rig rx%1").arg(receiver));
    radio.poller = new RadioPoller(receiver, setup->rig, setup->plan, tuning);
    radio.poller->moveToThread(radio.thread);
    // Hamlib is freed on the thread that used it, as the thread ends.
    QObject::connect(radio.thread, &QThread::finished, radio.poller, &QObject::deleteLater);
    QObject::connect(radio.thread, &QThread::started, radio.poller, &RadioPoller::Begin);
    // Queued to the model's thread: the model is never touched from the poller's.
    QObject::connect(radio.poller, &RadioPoller::InBand, &m_model,
                     [this, receiver](int band) { m_model.RadioInBand(receiver, band); });
    QObject::connect(radio.poller, &RadioPoller::OutOfReach, &m_model,
                     [this, receiver] { m_model.RadioOutOfReach(receiver); });
    radio.thread->start();
  }
}

Following::~Following() {
  Stop(std::chrono::milliseconds(0));
}

bool Following::Stop(std::chrono::milliseconds patience) {
  if (m_stopped) {
    return true;
  }
  m_stopped = true;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (Radio& radio : m_radios) {
    if (radio.thread != nullptr) {
      // No word of a poller reaches the model from here on, whenever its thread ends.
      QObject::disconnect(radio.poller, nullptr, &m_model, nullptr);
      radio.thread->quit();
    }
  }
  bool ended = true;
  for (Radio& radio : m_radios) {
    if (radio.thread == nullptr) {
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (radio.thread->wait(QDeadlineTimer(std::max<qint64>(left.count(), 0)))) {
      delete radio.thread;
    } else {
      // Blocked in Hamlib: the thread is let go of, never destroyed while it runs.
      ended = false;
    }
    radio.thread = nullptr;
    radio.poller = nullptr;
  }
  return ended;
}

}  // namespace radio
