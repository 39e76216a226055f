#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "web/login_throttle.h"
#include "web/web_settings.h"

// libsoup's and GLib's types, kept out of this header so that its users need no GLib headers.
using SoupServer = struct _SoupServer;
using SoupServerMessage = struct _SoupServerMessage;
using SoupWebsocketConnection = struct _SoupWebsocketConnection;
using GHashTable = struct _GHashTable;
using GTlsCertificate = struct _GTlsCertificate;
using GSocketService = struct _GSocketService;
using GSocketConnection = struct _GSocketConnection;
using GObject = struct _GObject;

namespace web {

class UserLink;

// The web program's server: the pages from a fixed table of compiled-in files, the login that
// opens a broker connection with the user's credentials, sessions in a cookie, and the live
// socket each page keeps (WebSocket, from the page's own origin and a valid session only).
// libsoup's server, run by the thread's GLib main loop, which is Qt's event loop here.
class WebServer : public QObject {
  Q_OBJECT

 public:
  explicit WebServer(WebSettings settings, QObject* parent = nullptr);
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Loads the TLS files (when given) and listens; false, with one line said, when it cannot.
  bool Start();
  // Loads the TLS certificate and key again (SIGHUP); the old ones stay on a fault.
  bool ReloadTls();
  // Logs every session out, closes their sockets and broker connections.
  void Stop();
  // For systemd's status line.
  std::string Status() const;

 private:
  struct Session;
  struct PendingLogin;

  static void OnRequest(SoupServer* server, SoupServerMessage* message, const char* path,
                        GHashTable* query, void* self);
  static void OnEarly(SoupServer* server, SoupServerMessage* message, const char* path,
                      GHashTable* query, void* self);
  static void OnSocket(SoupServer* server, SoupServerMessage* message, const char* path,
                       SoupWebsocketConnection* connection, void* self);
  static void OnSocketMessage(SoupWebsocketConnection* connection, int type, void* bytes,
                              void* self);
  static void OnSocketClosed(SoupWebsocketConnection* connection, void* self);
  static void OnMessageFinished(SoupServerMessage* message, void* self);
  static int OnIncoming(GSocketService* service, GSocketConnection* connection, GObject* source,
                        void* self);
  static void OnConnectionGone(void* self, GObject* connection);

  // A connection accepted: bounded in number per address and in all, closed when idle, then
  // handed to libsoup (through TLS when set up). False: refused.
  bool Incoming(GSocketConnection* connection);
  // Closes the connections that sent no whole request within the idle time.
  void SweepConnections();
  void Request(SoupServerMessage* message, const std::string& path);
  void Early(SoupServerMessage* message, const std::string& path);
  void Socket(SoupServerMessage* message, SoupWebsocketConnection* connection);
  void SocketMessage(SoupWebsocketConnection* connection, const std::string& text);
  void SocketClosed(SoupWebsocketConnection* connection);

  void Login(SoupServerMessage* message);
  void TryLogin(const std::shared_ptr<PendingLogin>& pending);
  void LoginAnswered(const std::shared_ptr<PendingLogin>& pending, bool accepted);
  void Logout(SoupServerMessage* message);
  void EndSession(const std::string& token);
  void ExpireIdle();
  // The session the request's cookie names, its idle time renewed; nullptr for none.
  Session* SessionOf(SoupServerMessage* message);
  bool SameOrigin(SoupServerMessage* message) const;
  std::string CookieName() const;

  // A connection the program accepted, by its peer's address and port.
  struct Connection {
    GSocketConnection* connection = nullptr;  // not owned: libsoup holds it
    std::string address;
    std::chrono::steady_clock::time_point since;
    bool spoke = false;  // sent a whole request's headers
  };

  WebSettings m_settings;
  std::string m_origin;
  SoupServer* m_server = nullptr;
  GSocketService* m_service = nullptr;
  GTlsCertificate* m_certificate = nullptr;
  std::map<std::string, Connection> m_connections;
  QTimer m_sweep;
  LoginThrottle m_throttle;
  std::map<std::string, std::unique_ptr<Session>> m_sessions;  // by token
  std::vector<std::shared_ptr<PendingLogin>> m_pending;
  // Each open socket's session token.
  std::map<SoupWebsocketConnection*, std::string> m_sockets;
  QTimer m_expiry;
};

}  // namespace web
