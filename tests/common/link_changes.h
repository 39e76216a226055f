#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "device/selector_link.h"

namespace testing_support {

// The link going down and coming back, in order, as the link's thread tells it.
class LinkChanges {
 public:
  // Only a fault makes a test wait this long.
  static constexpr std::chrono::seconds PATIENCE{10};

  device::SelectorLink::LinkChanged Listener() {
    return [this](bool up) {
      const std::lock_guard lock(m_mutex);
      m_changes.push_back(up);
      m_changed.notify_all();
    };
  }
  // Waits, generously, until `count` changes were told; returns them.
  std::vector<bool> WaitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, PATIENCE, [&] { return m_changes.size() >= count; });
    return m_changes;
  }
  // What was told so far.
  std::vector<bool> Told() {
    const std::lock_guard lock(m_mutex);
    return m_changes;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<bool> m_changes;
};

}  // namespace testing_support
