#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>

#include "broker/mosquitto_library.h"

struct mosquitto;
struct mosquitto_message;

namespace mqtt_testing {

class TestBroker;

// An operator with mosquitto_pub: sends `payload` (bytes as they are; empty sends an empty
// message) at QoS 1 and waits until the broker took it, with the event loop running.
void Publish(const TestBroker& broker, const QString& topic, const QByteArray& payload,
             bool retain = false);
// Every message retained under `filter` now, topic -> payload (mosquitto_sub --retained-only).
QMap<QString, QByteArray> Retained(const TestBroker& broker, const QString& filter);
// Runs a client tool to its end with the event loop running; its exit code, -1 when it never
// ended.
int RunClient(const QString& program, const QStringList& arguments, const QByteArray& input = {});

// An operator watching from construction until destruction, on a libmosquitto client of the
// test's own: every message under `filter`, in order, retained ones first.
class Subscriber {
 public:
  Subscriber(const TestBroker& broker, const QString& filter);
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // The last payload seen on `topic`; empty when none.
  QByteArray Latest(const QString& topic) const;
  // How many messages arrived on `topic`.
  int Count(const QString& topic) const;
  // Waits, with the event loop running, until the last payload on `topic` is `payload`.
  bool WaitFor(const QString& topic, const QByteArray& payload, int timeoutMs = 20000) const;

 private:
  static void OnSubscribe(mosquitto* client, void* self, int id, int count, const int* granted);
  static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);

  broker::MosquittoLibrary m_library;
  mosquitto* m_client = nullptr;
  std::string m_filter;
  mutable std::mutex m_mutex;
  bool m_subscribed = false;
  QList<QPair<QString, QByteArray>> m_messages;
};

}  // namespace mqtt_testing
