#pragma once

#include <QString>

namespace bus {

// Where scripts find the panel on the session bus, all taken from the application id as the
// desktop entry standard's D-Bus activation takes them: the name is the id, the object path the
// id with dots as slashes. Scripts spell these out, so they never change once released.
struct BusNames {
  QString service;   // "org.example.qtr57_remote_interface"
  QString path;      // "/org/example/qtr57_remote_interface"
  QString selector;  // the receivers' interface, "<id>.Selector1"

  static BusNames For(const QString& appId);
  // The panel of the station under base topic `base`: a name and a path of its own beside the
  // local panel's, "<id>.station.<base escaped>", so that each station has its one window; the
  // same interface, so that a script only changes where it sends its calls.
  static BusNames ForStation(const QString& appId, const QString& base);
};

// `base` as one element of a bus name and of an object path: each letter and digit kept, every
// other byte of its UTF-8 (and a leading digit) as '_' and two lower-case hex digits, so that no
// two topics give one element: "qtr57/shack" is "qtr57_2fshack". A topic that would make the name
// longer than a bus allows is given "_h" and its SHA-256 in hex instead.
QString StationElement(const QString& appId, const QString& base);

// What every panel serves beside its own interface, so that starting it again raises it.
inline constexpr char APPLICATION_INTERFACE[] = "org.freedesktop.Application";

}  // namespace bus
