#pragma once

#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace broker {

// What the connection's thread hands to its owner's thread, in order: each message received,
// the news of each connect and loss, and the acknowledgement of each message published with
// PublishNoted. The taker drains it in batches of its choosing; the giver wakes it once when it
// turns non-empty, never once per entry. At most MOST_MESSAGES messages wait: beyond that a
// new message drops the one waiting on its own topic, which it supersedes, or else the oldest.
class Inbox {
 public:
  static constexpr std::size_t MOST_MESSAGES = 1000;

  struct Entry {
    // Subscribed: the broker acknowledged this connection's subscriptions; the retained
    // messages they bring come with the acknowledgement or right after it.
    enum class Kind { Message, Connected, Subscribed, Disconnected, Acknowledged };
    Kind kind = Kind::Message;
    std::string topic;
    std::string payload;  // bytes as received
    bool retained = false;
    std::string news;      // Connected, Disconnected: what happened, for a status line
    int messageId = 0;     // Acknowledged
    bool refused = false;  // Disconnected: the broker or its certificate said no
    // Acknowledged: the broker's reason code under MQTT 5; 0x80 and above: not taken (0x87:
    // its access rules refused it). Always 0 under MQTT 3.1.1.
    int reason = 0;
  };
  using Wake = std::function<void()>;

  // At most `mostMessages` messages wait.
  explicit Inbox(std::size_t mostMessages = MOST_MESSAGES) : m_mostMessages(mostMessages) {}

  // Called, with the inbox locked, when an entry arrives and no wake is owed yet.
  void SetWake(Wake wake);
  // No wake from here on.
  void Close();
  void Put(Entry entry);
  // At most `most` entries, oldest first. While `more` is true, entries remain and no wake
  // comes for them: the taker comes back for them itself.
  std::vector<Entry> Take(std::size_t most, bool& more);
  // Messages dropped so far because the most messages waited.
  std::size_t Dropped() const;

 private:
  const std::size_t m_mostMessages;
  mutable std::mutex m_mutex;
  std::deque<Entry> m_entries;
  std::size_t m_messages = 0;
  std::size_t m_dropped = 0;
  Wake m_wake;
  bool m_wakeOwed = false;
};

// An inbox taken on its owner's thread, a batch per turn of the owner's event loop: the inbox
// wakes it once when it turns non-empty, never once per entry, and the drain comes back by itself
// while entries remain, after whatever else waits in the loop (a window stays responsive under a
// flood). The face and the station access take their inboxes through it.
class InboxDrain {
 public:
  // Entries taken per turn; the rest wait for the next turn.
  static constexpr std::size_t BATCH = 64;
  using Batch = std::function<void(const std::vector<Inbox::Entry>& entries)>;

  // `batch` runs on `owner`'s thread with each batch taken. The drain is a member of the owner,
  // so a batch still queued when the owner goes is dropped with it.
  InboxDrain(std::shared_ptr<Inbox> inbox, QObject* owner, Batch batch);

  // From now on each arrival is taken.
  void Open();
  // No wake from here on; entries that wait are left.
  void Close();

 private:
  void Queue();
  void Drain();

  std::shared_ptr<Inbox> m_inbox;
  QObject* m_owner;
  Batch m_batch;
};

}  // namespace broker
