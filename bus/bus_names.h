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
};

// What every panel serves beside its own interface, so that starting it again raises it.
inline constexpr char APPLICATION_INTERFACE[] = "org.freedesktop.Application";

}  // namespace bus
