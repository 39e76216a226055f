#include "stations/station_listing.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "broker/broker_connection.h"
#include "broker/inbox.h"
#include "broker/let_go.h"
#include "broker/payload_words.h"
#include "broker/topics.h"
#include "diagnostics/log.h"
#include "diagnostics/quoted.h"
#include "stations/station_names.h"

namespace stations {

namespace {

using broker::Inbox;
using broker::Settings;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What of the bound is kept for the disconnect and the end of the connection's thread.
constexpr milliseconds FOR_THE_END{200};
// The marker the listing publishes to itself was acknowledged, so the broker had queued every
// retained message before it; when the marker itself never comes back (an ACL that drops it),
// this long without a message ends the listing.
constexpr milliseconds QUIET_AFTER_ACKNOWLEDGEMENT{500};
// Connected, a broker that sends nothing at all for this long before the end of what it retains
// has stalled: mosquitto 2.0.11, once it has dropped messages queued for a slow client, holds
// back every later packet to it, its answers to the subscriptions and the marker included. What
// came is incomplete, and a long bound waited out would bring nothing more.
constexpr milliseconds SILENCE_OF_A_STALL{5000};
// A broker that has not answered the connect by then is out of reach, whatever the bound.
constexpr milliseconds CONNECT_PATIENCE{2000};
// Base topics as deep as this are found (the service's default has three levels). Patterns of
// each depth rather than '#': a busy broker sends only these topics, and an ACL that allows
// them is enough.
constexpr int DEEPEST_BASE = 8;
// A base topic quoted is cut after this many bytes (with its length) rather than fill a screen.
constexpr std::size_t LONGEST_QUOTED_BASE = 256;

// One of a station's topics: what it adds below the base, and where its payload goes.
struct Member {
  std::string suffix;
  std::string ListedStation::*payload;
};

std::vector<Member> Members() {
  const broker::Topics below{
      std::string()};  // the topics under an empty base: "/availability", ...
  return {{below.Availability(), &ListedStation::availability},
          {below.Link(), &ListedStation::link},
          {below.State(1), &ListedStation::rx1},
          {below.State(2), &ListedStation::rx2},
          {below.Channels(), &ListedStation::channels}};
}

// Under no station's base topic: no subscription pattern of a station matches it.
std::string MarkerTopic() {
  return "qtr57-listing/" + std::to_string(getpid()) + "-" +
         std::to_string(Clock::now().time_since_epoch().count());
}

std::vector<std::string> Subscriptions() {
  std::vector<std::string> subscriptions;
  std::string base = "+";
  for (int levels = 1; levels <= DEEPEST_BASE; ++levels, base += "/+") {
    for (const Member& member : Members()) {
      subscriptions.push_back(base + member.suffix);
    }
  }
  return subscriptions;
}

// The messages taken so far, by base topic; the latest one on a topic counts.
class Collector {
 public:
  void Take(const std::string& topic, std::string payload) {
    for (const Member& member : m_members) {
      if (topic.ends_with(member.suffix)) {
        ListedStation& station = m_found[topic.substr(0, topic.size() - member.suffix.size())];
        station.*member.payload = std::move(payload);
        return;
      }
    }
  }

  // Sorted by base, as the map keeps them. An availability alone is not a station: many
  // programs publish one (a Zigbee2MQTT device, for one).
  std::vector<ListedStation> Stations() const {
    std::vector<ListedStation> stations;
    for (const auto& [base, found] : m_found) {
      if (!found.availability.empty() &&
          (!found.link.empty() || !found.rx1.empty() || !found.rx2.empty())) {
        stations.push_back(found);
        stations.back().base = base;
      }
    }
    return stations;
  }

 private:
  std::vector<Member> m_members = Members();
  std::map<std::string, ListedStation> m_found;
};

// "2 s", "1.5 s".
std::string SecondsText(milliseconds duration) {
  const auto count = duration.count();
  std::string text = std::to_string(count / 1000);
  if (count % 1000 != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof(fraction), ".%03d", static_cast<int>(count % 1000));
    std::string digits(fraction);
    while (digits.back() == '0') {
      digits.pop_back();
    }
    text += digits;
  }
  return text + " s";
}

std::string Broker(const Settings& settings) {
  return settings.host + ":" + std::to_string(settings.port);
}

// A payload as the line shows it: the word itself when it is one of the words the topic has,
// "unknown" when none is retained, anything else quoted and escaped.
std::string Shown(const std::string& payload, bool isWord) {
  if (payload.empty()) {
    return "unknown";
  }
  return isWord ? payload : diagnostics::Quoted(payload);
}

std::string ShownState(const std::string& payload) {
  return Shown(payload, broker::ParseReceiverWord(payload).has_value());
}

// The base as it stands when it is printable ASCII; quoted otherwise (a control byte, a
// character beyond ASCII that could turn a terminal's text around) and when empty.
std::string ShownBase(const std::string& base) {
  const bool printable = std::all_of(base.begin(), base.end(), [](char character) {
    return character >= 0x20 && character < 0x7f;
  });
  return printable && !base.empty() ? base : diagnostics::Quoted(base, LONGEST_QUOTED_BASE);
}

// "; channels 1 \"Beverage NE\"", or nothing when the station names no channel.
std::string ChannelsText(const std::string& payload) {
  const std::optional<state::ChannelNames> names = StationNames(payload);
  if (!names) {
    return "; channels unreadable";
  }
  const std::string text = NamesText(*names);
  return text.empty() ? std::string() : "; channels " + text;
}

}  // namespace

StationListing ListStations(broker::BrokerAccount account, milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  const std::string marker = MarkerTopic();
  const Settings settings = account.settings;
  broker::ClientRole role;
  role.client = "the listing";
  // A client id of its own: the broker would otherwise drop the panel's connection for this one.
  role.clientIdSuffix = "-list-" + std::to_string(getpid());
  role.subscriptions = Subscriptions();
  role.subscriptions.push_back(marker);
  role.oneShot = true;
  // No will: a listing that goes away says nothing about any station.

  // The connection's thread wakes this one, which has no event loop, through a condition. Every
  // retained message is kept until taken: a dropped one would show a state the broker holds as
  // unknown.
  auto inbox = std::make_shared<Inbox>(std::numeric_limits<std::size_t>::max());
  std::mutex mutex;
  std::condition_variable arrived;
  bool pending = false;
  inbox->SetWake([&] {
    {
      const std::scoped_lock lock(mutex);
      pending = true;
    }
    arrived.notify_one();
  });
  auto connection =
      std::make_unique<broker::BrokerConnection>(std::move(account), std::move(role), inbox);
  connection->Start();

  Collector collector;
  std::optional<Clock::time_point> lastNews;  // the connect, then each message
  std::optional<int> markerId;                // the marker, published once subscribed
  std::optional<Clock::time_point> acknowledged;
  bool ended = false;      // the marker came back: every retained message came before it
  bool connected = false;  // a disconnect then is a loss, not a broker out of reach
  StationListing::Cut cut = StationListing::Cut::None;
  std::string error = connection->Ready() ? "" : "no client for the broker at " + Broker(settings);
  const Clock::time_point collectUntil = deadline - std::min(FOR_THE_END, bound / 4);
  const Clock::time_point connectUntil =
      std::min(collectUntil, Clock::now() + CONNECT_PATIENCE - FOR_THE_END);
  // Failed, complete, or cut short: the listing has its end.
  const auto over = [&] { return !error.empty() || ended || cut != StationListing::Cut::None; };
  while (!over()) {
    for (bool more = true; more && !over();) {
      for (Inbox::Entry& entry : inbox->Take(Inbox::MOST_MESSAGES, more)) {
        switch (entry.kind) {
          case Inbox::Entry::Kind::Disconnected:
            // Unreachable, refused or lost: the connection said so on standard error already.
            // Lost, what came is kept.
            if (connected) {
              cut = StationListing::Cut::Lost;
            } else {
              error = entry.news;
            }
            break;
          case Inbox::Entry::Kind::Message:
            if (entry.topic == marker) {
              ended = true;
            } else {
              collector.Take(entry.topic, std::move(entry.payload));
            }
            break;
          case Inbox::Entry::Kind::Subscribed:
            markerId = connection->PublishNoted(marker, "end", false);
            break;
          case Inbox::Entry::Kind::Acknowledged:
            if (markerId && entry.messageId == *markerId) {
              acknowledged = Clock::now();
            }
            break;
          case Inbox::Entry::Kind::Connected:
            connected = true;
            break;
        }
        lastNews = Clock::now();
        if (over()) {
          break;
        }
      }
    }
    const Clock::time_point now = Clock::now();
    if (over()) {
      break;
    }
    if (acknowledged && now - *lastNews >= QUIET_AFTER_ACKNOWLEDGEMENT) {
      ended = true;  // the marker was dropped; all that was retained came before its ack
      break;
    }
    if (lastNews && !acknowledged && now - *lastNews >= SILENCE_OF_A_STALL) {
      cut = StationListing::Cut::Silence;
      break;
    }
    if (!lastNews && now >= connectUntil) {
      // The connect hangs (a host that never answers): the connection says nothing of it.
      error = "no answer from the broker at " + Broker(settings) + " within " +
              SecondsText(std::min(bound, CONNECT_PATIENCE));
      diagnostics::Log(diagnostics::Priority::Error, "MQTT: " + error);
      break;
    }
    if (now >= collectUntil) {
      cut = StationListing::Cut::Bound;  // connected, and the broker still sends
      break;
    }
    Clock::time_point wakeAt = lastNews ? collectUntil : std::min(collectUntil, connectUntil);
    if (acknowledged) {
      wakeAt = std::min(wakeAt, *lastNews + QUIET_AFTER_ACKNOWLEDGEMENT);
    } else if (lastNews) {
      wakeAt = std::min(wakeAt, *lastNews + SILENCE_OF_A_STALL);
    }
    std::unique_lock lock(mutex);
    arrived.wait_until(lock, wakeAt, [&pending] { return pending; });
    pending = false;
  }

  inbox->Close();  // no wake after this: the condition and its flag end with this call
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  // A connection that does not stop at once is blocked in a connect: it is let go of, and ends
  // by itself, rather than holding the listing up to its bound.
  broker::StopOrLetGo(connection, std::clamp(left, milliseconds{0}, FOR_THE_END));
  if (!error.empty()) {
    return {{}, error};
  }
  return {collector.Stations(), {}, cut};
}

std::string IncompleteLine(const StationListing& listing, milliseconds bound) {
  const std::string seen = std::to_string(listing.stations.size()) + " station(s) seen";
  switch (listing.cut) {
    case StationListing::Cut::Silence:
      return "the broker sent nothing for " + SecondsText(SILENCE_OF_A_STALL) +
             " before the end of its retained messages: the listing is incomplete, " + seen;
    case StationListing::Cut::Lost:
      return "the connection was lost before the end of the broker's retained messages: the "
             "listing is incomplete, " +
             seen;
    case StationListing::Cut::None:
    case StationListing::Cut::Bound:
      break;
  }
  return "the broker was still sending its retained messages after " + SecondsText(bound) +
         ": the listing is incomplete, " + seen + "; --wait SECONDS waits longer";
}

std::string StationLine(const ListedStation& station) {
  return ShownBase(station.base) + ": " +
         Shown(station.availability,
               station.availability == "online" || station.availability == "offline") +
         ", link " + Shown(station.link, station.link == "up" || station.link == "down") +
         ", RX1 " + ShownState(station.rx1) + ", RX2 " + ShownState(station.rx2) +
         ChannelsText(station.channels);
}

std::vector<std::string> ListingLines(const std::vector<ListedStation>& stations,
                                      const Settings& settings) {
  if (stations.empty()) {
    return {"no station found on the broker at " + Broker(settings)};
  }
  std::vector<std::string> lines;
  lines.reserve(stations.size());
  for (const ListedStation& station : stations) {
    lines.push_back(StationLine(station));
  }
  return lines;
}

}  // namespace stations
