#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace state {

// Work done once on the next turn of an event loop, however often it was asked for before:
// changes that come faster than the loop turns (a flood of commands, a burst of clicks) cost one
// call, which sees the latest of them. Lives on its owner's thread and is a member of the owner,
// so a call still queued when the owner goes is dropped with it.
class NextTurn {
 public:
  // `work` runs on `owner`'s thread.
  NextTurn(QObject* owner, std::function<void()> work);

  // Asks for the work on the next turn; nothing more while it is asked for already.
  void Ask();
  // Asks for it after `delay` instead; nothing more while it is asked for already.
  void AskAfter(std::chrono::milliseconds delay);
  // Whether the work is asked for and not yet done.
  bool Asked() const { return m_asked; }

 private:
  void Run();

  QObject* m_owner;
  std::function<void()> m_work;
  bool m_asked = false;
};

}  // namespace state
