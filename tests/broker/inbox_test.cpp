// The inbox's bound under a flood: what it lets go of, and what it keeps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/inbox.h"

namespace {

using Entry = broker::Inbox::Entry;

Entry Message(const std::string& topic, const std::string& payload) {
  Entry entry;
  entry.topic = topic;
  entry.payload = payload;
  return entry;
}

// Every entry waiting, as "topic=payload", oldest first.
std::vector<std::string> Waiting(broker::Inbox& inbox) {
  bool more = false;
  std::vector<std::string> waiting;
  for (const Entry& entry : inbox.Take(1000, more)) {
    waiting.push_back(entry.kind == Entry::Kind::Message ? entry.topic + "=" + entry.payload
                                                         : "(news)");
  }
  return waiting;
}

TEST(Inbox, AFloodOnOneTopicKeepsTheLastWordOfAnother) {
  broker::Inbox inbox(3);
  inbox.Put(Message("a/rx1/state", "2"));
  for (int n = 0; n < 100; ++n) {
    inbox.Put(Message("noise", std::to_string(n)));
  }
  EXPECT_EQ(Waiting(inbox), (std::vector<std::string>{"a/rx1/state=2", "noise=98", "noise=99"}));
  EXPECT_EQ(inbox.Dropped(), 98U);
}

TEST(Inbox, BeyondTheBoundTheOldestGoesAndNewsIsKept) {
  broker::Inbox inbox(3);
  Entry connected;
  connected.kind = Entry::Kind::Connected;
  inbox.Put(connected);
  for (const char* topic : {"a", "b", "c", "d"}) {
    inbox.Put(Message(topic, "1"));
  }
  // Same topic as one waiting: that one goes, though it is not the oldest.
  inbox.Put(Message("c", "2"));
  EXPECT_EQ(Waiting(inbox), (std::vector<std::string>{"(news)", "b=1", "d=1", "c=2"}));
  EXPECT_EQ(inbox.Dropped(), 2U);
}

}  // namespace
