#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "broker/broker_setup.h"
#include "broker/settings.h"

namespace stations {

// A selector on a broker, as its retained messages under its base topic B show it: the
// payloads of B/availability, B/link, B/rx1/state and B/rx2/state as received (outside input,
// unchecked). Empty: none retained (an empty payload is a cleared retained message).
struct ListedStation {
  std::string base;
  std::string availability;
  std::string link;
  std::string rx1;
  std::string rx2;
  std::string channels;  // B/channels

  bool operator==(const ListedStation&) const = default;
};

// What a broker's listing gave: the stations, sorted by base topic, or why there are none.
struct StationListing {
  std::vector<ListedStation> stations;
  // Empty when the broker answered. Otherwise the one line already said on standard error
  // (cannot reach the broker, refused, no answer in time): the caller only ends with a failure.
  std::string error;
  // Why the listing ended before the end of what the broker retains, when it did: the bound ran
  // out while the broker still sent, the broker fell silent, or the connection was lost (the
  // connection said how on standard error). `stations` are then those seen by then, some of them
  // perhaps without every message the broker holds.
  enum class Cut { None, Bound, Silence, Lost };
  Cut cut = Cut::None;
};

// How long a listing waits for the broker unless told otherwise.
constexpr std::chrono::seconds LISTING_BOUND{10};

// The stations the broker of `account` holds retained messages of: a base topic of one to eight
// levels counts when it has an availability and at least one of link, rx1/state and rx2/state,
// so that another program's availability alone is not taken for a station. The listing waits
// until the broker has sent all it retains: after the subscriptions it publishes a message to
// itself, which the broker sends back only after every retained message (or, when an ACL drops
// it, acknowledges after them), within `bound` of the call in all. A broker that falls silent
// for 5 s before that end has stalled, and a connection lost before it is gone: the listing ends
// there, incomplete, with the stations seen. A client of its own
// ("<client id>-list-<pid>", no will), so that the panel's own connection is never knocked off.
StationListing ListStations(broker::BrokerAccount account,
                            std::chrono::milliseconds bound = LISTING_BOUND);

// The line that says a listing is incomplete, why, and how many stations were seen.
std::string IncompleteLine(const StationListing& listing, std::chrono::milliseconds bound);

// One line for `station`: "qtr57/shack/A50285BI: online, link up, RX1 3, RX2 manual", and when
// the station names its channels "; channels 1 \"Beverage NE\", 3 \"40 m dipole\"" (names as
// stations::StationNames takes them, "; channels unreadable" when they cannot be).
// "unknown" for what is not retained; whatever is no valid word, and a base topic with any byte
// outside printable ASCII, quoted and escaped, so that no control byte reaches a terminal.
std::string StationLine(const ListedStation& station);

// The listing's lines: one per station, or one saying that none was found on the broker.
std::vector<std::string> ListingLines(const std::vector<ListedStation>& stations,
                                      const broker::Settings& settings);

}  // namespace stations
