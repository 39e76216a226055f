#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mqtt {

// What the connection's thread hands to the panel's thread, in order: each message received
// and the news of each connect and loss. The taker drains it in batches of its choosing; the
// giver wakes it once when it turns non-empty, never once per entry.
class Inbox {
 public:
  struct Entry {
    enum class Kind { Message, Connected, Disconnected };
    Kind kind = Kind::Message;
    std::string topic;
    std::string payload;  // bytes as received
    bool retained = false;
  };
  using Wake = std::function<void()>;

  // Called, with the inbox locked, when an entry arrives and no wake is owed yet.
  void SetWake(Wake wake);
  // No wake from here on.
  void Close();
  void Put(Entry entry);
  // At most `most` entries, oldest first. While `more` is true, entries remain and no wake
  // comes for them: the taker comes back for them itself.
  std::vector<Entry> Take(std::size_t most, bool& more);

 private:
  std::mutex m_mutex;
  std::deque<Entry> m_entries;
  Wake m_wake;
  bool m_wakeOwed = false;
};

}  // namespace mqtt
