#include "device/selector_link.h"

#include <pthread.h>

#include <string>
#include <utility>
#include <vector>

namespace device {

namespace {

// How long the thread sleeps in the USB library's event handling while the link is up and
// nothing happens; any news, image or stop ends the wait at once.
constexpr std::chrono::milliseconds IDLE_WAIT{1000};

}  // namespace

SelectorLink::SelectorLink(BusSource source, LinkChanged linkChanged, std::FILE* report,
                           ChipChoice choice)
    : m_source(std::move(source)),
      m_linkChanged(std::move(linkChanged)),
      m_report(report),
      m_choice(std::move(choice)) {}

SelectorLink::SelectorLink(std::unique_ptr<UsbBus> bus, LinkChanged linkChanged, std::FILE* report,
                           ChipChoice choice)
    : SelectorLink(Given(std::move(bus)), std::move(linkChanged), report, std::move(choice)) {}

SelectorLink::BusSource SelectorLink::Given(std::unique_ptr<UsbBus> bus) {
  // A std::function must be copyable: the bus waits in a shared slot to be taken once.
  return [made = std::make_shared<std::unique_ptr<UsbBus>>(std::move(bus))] {
    return std::move(*made);
  };
}

SelectorLink::~SelectorLink() {
  Stop(std::chrono::milliseconds::max());
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void SelectorLink::OnSelectorTaken(SelectorTaken selectorTaken) {
  m_selectorTaken = std::move(selectorTaken);
}

void SelectorLink::OnUnchosenArrival(UnchosenArrival unchosenArrival) {
  m_unchosenArrival = std::move(unchosenArrival);
}

void SelectorLink::Start() {
  if (!m_thread.joinable()) {
    m_thread = std::thread([this] { Run(); });
  }
}

SelectorLink::StartState SelectorLink::WaitForScan() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_startState.has_value() || m_finished; });
  return m_startState.value_or(StartState{});
}

void SelectorLink::Post(std::uint8_t image) {
  {
    const std::lock_guard lock(m_mutex);
    m_image = image;
  }
  m_changed.notify_all();
  WakeEvents();
}

bool SelectorLink::Stop(std::chrono::milliseconds patience) {
  {
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  WakeEvents();
  if (!m_thread.joinable()) {
    return true;
  }
  std::unique_lock lock(m_mutex);
  const bool finished = patience == std::chrono::milliseconds::max()
                            ? (m_changed.wait(lock, [this] { return m_finished; }), true)
                            : m_changed.wait_for(lock, patience, [this] { return m_finished; });
  lock.unlock();
  if (finished) {
    m_thread.join();
  }
  return finished;
}

void SelectorLink::Run() {
  // Named for top, gdb and profilers.
  pthread_setname_np(pthread_self(), "selector link");
  std::unique_ptr<UsbBus> bus = m_source();
  if (bus != nullptr) {
    m_port.emplace(std::move(bus), m_choice);
    const std::lock_guard lock(m_mutex);
    m_events = &m_port->Bus().Events();
  }
  if (m_port && !Stopping()) {
    Scan();
  }
  Finish();
}

void SelectorLink::Scan() {
  const bool found = m_port->InitDevice(m_report);
  const StartState start{found, m_port->OutputByte()};
  {
    const std::lock_guard lock(m_mutex);
    m_startState = start;
  }
  m_changed.notify_all();
  // Without a selector, and none chosen to wait for, there is nothing to write and nothing to
  // take back for the whole run.
  if (found || m_choice.serial) {
    Serve(found);
  } else if (m_unchosenArrival) {
    WatchArrivals();
  }
}

void SelectorLink::Finish() {
  {
    const std::lock_guard lock(m_mutex);
    m_finished = true;
  }
  m_changed.notify_all();
}

bool SelectorLink::Stopping() const {
  const std::lock_guard lock(m_mutex);
  return m_stopping;
}

void SelectorLink::WakeEvents() {
  const std::lock_guard lock(m_mutex);
  if (m_events != nullptr) {
    m_events->Wake();
  }
}

std::optional<std::uint8_t> SelectorLink::TakeImage() {
  const std::lock_guard lock(m_mutex);
  return std::exchange(m_image, std::nullopt);
}

void SelectorLink::Serve(bool found) {
  enum class State { Up, Down, NotTaken };
  State state = found ? State::Up : State::NotTaken;
  std::optional<std::chrono::steady_clock::time_point> attemptDue;
  if (state == State::NotTaken) {
    attemptDue = std::chrono::steady_clock::now() + ATTEMPT_INTERVAL;
  }
  const auto wentDown = [&] {
    if (state == State::Up) {
      state = State::Down;
      SetLinkUp(false);
      attemptDue = std::chrono::steady_clock::now() + ATTEMPT_INTERVAL;
    }
  };
  while (!Stopping()) {
    // While no chip takes writes WriteImage only keeps the image: a returning chip gets it, a
    // chip taken for the first time starts from its own lines instead.
    if (const std::optional<std::uint8_t> image = TakeImage()) {
      if (m_port->WriteImage(*image) == PortResult::WentDown) {
        wentDown();
      }
    }
    // News that came in during that write is here too: none is lost in a transfer.
    const SelectorPort::BusChange change = m_port->TakeBusNews();
    ReportLeftAlone();
    if (change.link == PortResult::WentDown) {
      wentDown();
    }
    if (state != State::Up &&
        (change.ft232rArrived || std::chrono::steady_clock::now() >= *attemptDue)) {
      const PortResult attempt = state == State::NotTaken
                                     ? m_port->TakeChosen()
                                     : m_port->Reconnect([this] { return TakeImage(); });
      ReportLeftAlone();
      if (state == State::NotTaken && attempt == PortResult::Taken) {
        state = State::Up;
        attemptDue.reset();
        // Whoever posts learns of the chip only from the call below: anything posted before
        // it was meant for no chip, and the chip keeps what its lines carry.
        TakeImage();
        if (m_selectorTaken) {
          m_selectorTaken(m_port->OutputByte());
        }
        SetLinkUp(true);
        continue;
      }
      // An image posted during the write above, or while the chip was being opened, is newer
      // than the one the port keeps: the returning chip gets that one, and only that one.
      if (state == State::Down && attempt == PortResult::CameBack) {
        state = State::Up;
        SetLinkUp(true);
        attemptDue.reset();
        continue;  // an image posted after the chip took its own goes out now
      }
      attemptDue = std::chrono::steady_clock::now() + ATTEMPT_INTERVAL;
    }
    if (!WaitForWork(attemptDue)) {
      return;
    }
  }
}

void SelectorLink::WatchArrivals() {
  while (!Stopping()) {
    // There is no selector to write to: images are dropped.
    TakeImage();
    if (m_port->TakeBusNews().ft232rArrived) {
      m_unchosenArrival();
      return;  // told once; nothing else to watch for
    }
    if (!WaitForWork(std::nullopt)) {
      return;
    }
  }
}

bool SelectorLink::WaitForWork(std::optional<std::chrono::steady_clock::time_point> attemptDue) {
  {
    const std::lock_guard lock(m_mutex);
    if (m_stopping) {
      return false;
    }
    if (m_image) {
      return true;
    }
  }
  auto wait = IDLE_WAIT;
  if (attemptDue) {
    wait = std::max(std::chrono::milliseconds{0},
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        *attemptDue - std::chrono::steady_clock::now()));
  }
  // A Post or Stop after the check above wakes this wait too: Wake is kept until the next one.
  m_port->Bus().Events().Wait(wait);
  return true;
}

void SelectorLink::ReportLeftAlone() {
  const std::vector<std::string> lines = m_port->TakeLeftAlone();
  for (const std::string& line : lines) {
    std::fprintf(m_report, "%s\n", line.c_str());
  }
  if (!lines.empty()) {
    std::fflush(m_report);
  }
}

void SelectorLink::SetLinkUp(bool up) {
  if (m_linkChanged) {
    m_linkChanged(up);
  }
}

}  // namespace device
