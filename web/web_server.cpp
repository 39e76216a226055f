// GLib's and libsoup's headers before Qt's: Qt's keyword macros clash with GIO's (and this
// target is built with QT_NO_KEYWORDS besides).
#include <libsoup/soup.h>

#include "web/web_server.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "broker/small_file.h"
#include "diagnostics/log.h"
#include "diagnostics/quoted.h"
#include "web/session_token.h"
#include "web/user_link.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

// 'self' without 'unsafe-inline' makes a browser ignore script and style written into the page
// itself, so the pages must keep both in files of their own, served from the table below.
constexpr std::string_view SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";
// The longest user name and password a login form may carry.
constexpr std::size_t LONGEST_USER = 256;
// Both limits count bytes of UTF-8, not characters: an accented letter usually takes two.
constexpr std::size_t LONGEST_PASSWORD = 1024;
// Logins waiting for the broker or for their delay, at most.
constexpr std::size_t MOST_PENDING_LOGINS = 64;
// Counted per session, not per browser or address. Early refuses the handshake once this many
// sockets are listed, so the seventeenth page open at the same time gets no socket.
constexpr std::size_t MOST_SOCKETS_PER_SESSION = 16;
// ExpireIdle runs only this often, so a session can outlive its idle limit by about as much: with
// a limit of 600 seconds it ends somewhere between 600 and 615.
constexpr std::chrono::seconds EXPIRY_CHECK{15};
// Connections waiting to be accepted: a flood of them must not crowd out the next browser.
constexpr int LISTEN_BACKLOG = 1024;

// What a page's path serves: the compiled-in file and its type, or a page that needs a session.
struct Served {
  std::string_view path;
  // A path in Qt's resource system, where the leading ":/" stands for files compiled into the
  // program.
  std::string_view resource;
  // Sent as the Content-Type together with nosniff, so the browser will not correct a wrong one: a
  // script listed with a text/plain type would not run.
  std::string_view type;
  bool needsSession;
};

// Only the two station pages ask for a session. The scripts, the style sheet and the images go to
// anyone who asks, so nothing private may be put into them. The search takes the first match,
// which means a second entry for the same path would have no effect.
constexpr std::array SERVED{
    Served{"/login", ":/web/login.html", "text/html; charset=utf-8", false},
    Served{"/stations", ":/web/stations.html", "text/html; charset=utf-8", true},
    Served{"/station", ":/web/station.html", "text/html; charset=utf-8", true},
    Served{"/app.css", ":/web/app.css", "text/css; charset=utf-8", false},
    Served{"/login.js", ":/web/login.js", "text/javascript; charset=utf-8", false},
    Served{"/live.js", ":/web/live.js", "text/javascript; charset=utf-8", false},
    Served{"/stations.js", ":/web/stations.js", "text/javascript; charset=utf-8", false},
    Served{"/station.js", ":/web/station.js", "text/javascript; charset=utf-8", false},
    Served{"/images/slot_disabled.png", ":/images/slot_disabled.png", "image/png", false},
    Served{"/images/slot_disabled@2x.png", ":/images/slot_disabled@2x.png", "image/png", false},
    Served{"/images/slot_free.png", ":/images/slot_free.png", "image/png", false},
    Served{"/images/slot_free@2x.png", ":/images/slot_free@2x.png", "image/png", false},
    Served{"/images/slot_selected.png", ":/images/slot_selected.png", "image/png", false},
    Served{"/images/slot_selected@2x.png", ":/images/slot_selected@2x.png", "image/png", false},
    Served{"/images/remote_off.png", ":/images/remote_off.png", "image/png", false},
    Served{"/images/remote_off@2x.png", ":/images/remote_off@2x.png", "image/png", false},
    Served{"/images/remote_on.png", ":/images/remote_on.png", "image/png", false},
    Served{"/images/remote_on@2x.png", ":/images/remote_on@2x.png", "image/png", false},
    Served{"/images/icon_32.png", ":/images/icon_32.png", "image/png", false},
};

// Every answer built by Answer or Redirect passes through here. The headers are replaced rather
// than appended, so calling it twice on one message leaves a single value of each.
void SecurityHeaders(SoupServerMessage* message) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // data() can serve as a C string only because the view covers a whole literal, whose terminating
  // zero follows it. A view cut out of a longer text would run on past its end.
  soup_message_headers_replace(headers, "Content-Security-Policy", SECURITY_POLICY.data());
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // Not no-referrer: under it a browser sends "Origin: null" with a form, and the origin check
  // of the login could no longer tell our own page from any other. No referrer leaves the site.
  soup_message_headers_replace(headers, "Referrer-Policy", "same-origin");
  // Nothing is kept by the browser, so each visit to a page asks the server again and meets the
  // session check, also after a logout.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
}

// Sets the headers, then the status, then the body if there is one. An empty body leaves the
// response without a content type.
void Answer(SoupServerMessage* message, unsigned status, std::string_view type = "text/plain",
            const QByteArray& body = {}) {
  SecurityHeaders(message);
  soup_server_message_set_status(message, status, nullptr);
  if (!body.isEmpty()) {
    // The type is copied into a string because a view need not end in a zero. SOUP_MEMORY_COPY is
    // needed because the body is often a temporary that is gone before libsoup writes the answer.
    soup_server_message_set_response(message, std::string(type).c_str(), SOUP_MEMORY_COPY,
                                     body.constData(), static_cast<gsize>(body.size()));
  }
}

void Text(SoupServerMessage* message, unsigned status, const char* text) {
  Answer(message, status, "text/plain; charset=utf-8", QByteArray(text));
}

// 303 See Other makes the browser fetch the target with GET even after a POST, so reloading the
// page it lands on does not send the login form again.
void Redirect(SoupServerMessage* message, const char* to) {
  SecurityHeaders(message);
  soup_server_message_set_status(message, SOUP_STATUS_SEE_OTHER, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Location", to);
}

// A connection whose request broke a bound is closed after the answer, so that whatever else it
// sends is never read.
void Refuse(SoupServerMessage* message, unsigned status, const char* text) {
  Text(message, status, text);
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection",
                               "close");
}

// A missing header reads as an empty string, so callers need no null check: without a Cookie
// header there is no token to find, and without an Origin header there is nothing that could
// match.
std::string Header(SoupServerMessage* message, const char* name) {
  const char* value =
      soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
  return value == nullptr ? std::string() : std::string(value);
}

// Peers without a known host all share the name "?", and with it one address in the login throttle
// and in the log.
std::string Address(SoupServerMessage* message) {
  const char* host = soup_server_message_get_remote_host(message);
  return host == nullptr ? std::string("?") : std::string(host);
}

// A peer's address and port: the key of its connection.
std::string PeerKey(GSocketAddress* address, std::string* host = nullptr) {
  // Incoming refuses a connection whose key is empty, and Early finds no entry for one.
  if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) {
    return {};
  }
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  const std::string name = text;
  g_free(text);
  if (host != nullptr) {
    *host = name;
  }
  return name + " " + std::to_string(g_inet_socket_address_get_port(inet));
}

void Shut(GSocketConnection* connection) {
  // Not g_io_stream_close: libsoup has reads pending on it. A shutdown ends them, and libsoup
  // closes the connection as a peer's close.
  g_socket_shutdown(g_socket_connection_get_socket(connection), TRUE, TRUE, nullptr);
}

// True when the text holds no ASCII control characters. Bytes from 0x80 up pass, so names in UTF-8
// are accepted, while a line feed (0x0a) is not. The cast matters: where char is signed, those
// high bytes would be negative and count as below 0x20.
bool IsPlainText(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char character) {
    const auto byte = static_cast<unsigned char>(character);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

// One login, owned by m_sessions under its token. All pages of the browser share its link to the
// broker, its idle time and its message allowance. Each socket listed here is also a key in
// m_sockets, which leads back to the token; the two must change together.
struct WebServer::Session {
  std::string user;
  std::unique_ptr<UserLink> link;
  // The session holds one reference to each of these, taken in Socket and released in SocketClosed
  // or EndSession.
  std::vector<SoupWebsocketConnection*> sockets;
  // Renewed by SessionOf and by each message from a page. News sent out to the pages does not
  // renew it, so a page that is merely left open does not keep its session alive.
  Clock::time_point lastUsed;
  // Messages from the pages: a bucket that fills at the rate allowed, up to a second's worth
  // more.
  double allowance = 0;
  // When the allowance was last topped up; the time since then decides how much is added.
  Clock::time_point lastFill;
};

// A login form whose answer is held back while it waits for its delay and then for the broker. It
// is shared because the link's signal handlers and the queued removal from m_pending hold on to it
// too.
struct WebServer::PendingLogin {
  SoupServerMessage* message = nullptr;  // null once the client went away
  // Copied at the start, since the throttle and the log need it even after the message is gone.
  std::string address;
  std::string user;
  std::string password;  // until the connection is made with it
  std::unique_ptr<UserLink> link;
  QTimer delay;
  // Needed to take the "finished" handler off again before the message is resumed or the server
  // stops.
  gulong finishedHandler = 0;
};

// The timers are only set up here; they begin to run at the end of a successful Start.
WebServer::WebServer(WebSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_origin(PageOrigin(m_settings)) {
  m_expiry.setInterval(EXPIRY_CHECK);
  connect(&m_expiry, &QTimer::timeout, this, &WebServer::ExpireIdle);
  m_sweep.setInterval(std::chrono::seconds(1));
  connect(&m_sweep, &QTimer::timeout, this, &WebServer::SweepConnections);
}

// The order matters. Sessions and waiting logins end first, then no new connections are accepted,
// and only then is libsoup's server taken down. The members may be null, as Start can fail halfway
// and leaves the release of what it made to this destructor.
WebServer::~WebServer() {
  Stop();
  if (m_service != nullptr) {
    g_socket_service_stop(m_service);
    g_socket_listener_close(G_SOCKET_LISTENER(m_service));
    g_signal_handlers_disconnect_by_data(m_service, this);
    g_object_unref(m_service);
  }
  // Disconnecting the server lets go of its connections. Their weak references must be off by
  // then, or OnConnectionGone would be called while the map is being left behind, or later on a
  // server that no longer exists.
  for (const auto& [key, entry] : m_connections) {
    g_object_weak_unref(G_OBJECT(entry.connection), &WebServer::OnConnectionGone, this);
  }
  if (m_server != nullptr) {
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
  }
  if (m_certificate != nullptr) {
    g_object_unref(m_certificate);
  }
}

// Returns false, with the reason logged, when the certificate cannot be loaded, the address is not
// numeric or the port cannot be bound. The certificate comes first, so that with TLS configured
// nothing listens without one.
bool WebServer::Start() {
  m_server = soup_server_new("server-header", "", nullptr);
  if (m_settings.Tls() && !ReloadTls()) {
    return false;
  }
  // libsoup picks the handler set for the longest matching path. As /socket has an entry of its
  // own, the early handler for all paths would not run for it and has to be set there too.
  soup_server_add_early_handler(m_server, nullptr, &WebServer::OnEarly, this, nullptr);
  soup_server_add_early_handler(m_server, "/socket", &WebServer::OnEarly, this, nullptr);
  soup_server_add_handler(m_server, nullptr, &WebServer::OnRequest, this, nullptr);
  // Given the origin, libsoup itself turns down a handshake whose Origin header does not match, so
  // a page of another site cannot open a socket with the user's cookie.
  soup_server_add_websocket_handler(m_server, "/socket", m_origin.c_str(), nullptr,
                                    &WebServer::OnSocket, this, nullptr);

  GError* error = nullptr;
  // GLib parses only numeric addresses here and resolves no names, so "localhost" is translated by
  // hand.
  GInetAddress* address = g_inet_address_new_from_string(
      m_settings.listen == "localhost" ? "127.0.0.1" : m_settings.listen.c_str());
  if (address == nullptr) {
    diagnostics::Log(diagnostics::Priority::Error,
                     "listen: " + diagnostics::Quoted(m_settings.listen) + " is no IP address");
    return false;
  }
  GSocketAddress* where = g_inet_socket_address_new(address, static_cast<guint16>(m_settings.port));
  g_object_unref(address);
  // The program accepts the connections itself, so that it can bound them; libsoup serves them.
  m_service = g_socket_service_new();
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(m_service), LISTEN_BACKLOG);
  const bool listening =
      g_socket_listener_add_address(G_SOCKET_LISTENER(m_service), where, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, nullptr, &error) != FALSE;
  g_object_unref(where);
  if (!listening) {
    diagnostics::Log(diagnostics::Priority::Error, "cannot listen on " + m_settings.listen +
                                                       " port " + std::to_string(m_settings.port) +
                                                       ": " + error->message);
    g_error_free(error);
    return false;
  }
  g_signal_connect(m_service, "incoming", G_CALLBACK(&WebServer::OnIncoming), this);
  g_socket_service_start(m_service);
  m_sweep.start();
  m_expiry.start();
  return true;
}

// The new certificate is loaded completely before the old one is let go, so a failed reload leaves
// the server running with what it had. Incoming reads m_certificate for each new connection; those
// already set up keep the certificate they began with.
bool WebServer::ReloadTls() {
  const broker::FileText certificate =
      broker::ReadSmallFile(m_settings.tlsCertificate, broker::Privacy::Any);
  if (!certificate.text) {
    diagnostics::Log(diagnostics::Priority::Error,
                     m_settings.tlsCertificate + ": " + certificate.error);
    return false;
  }
  // The key is a secret: only its owner may read it.
  const broker::FileText key = broker::ReadSmallFile(m_settings.tlsKey, broker::Privacy::OwnerOnly);
  if (!key.text) {
    diagnostics::Log(diagnostics::Priority::Error, m_settings.tlsKey + ": " + key.error);
    return false;
  }
  // GLib takes the certificate and its private key from one PEM text. The line break between them
  // keeps the key's first line apart from the certificate's last when that file does not end with
  // one.
  const std::string both = *certificate.text + "\n" + *key.text;
  GError* error = nullptr;
  GTlsCertificate* loaded =
      g_tls_certificate_new_from_pem(both.c_str(), static_cast<gssize>(both.size()), &error);
  if (loaded == nullptr) {
    diagnostics::Log(diagnostics::Priority::Error,
                     m_settings.tlsCertificate + ", " + m_settings.tlsKey +
                         ": not a certificate and its key: " + error->message);
    g_error_free(error);
    return false;
  }
  if (m_certificate != nullptr) {
    g_object_unref(m_certificate);
  }
  m_certificate = loaded;
  return true;
}

// Ends the waiting logins and all sessions but leaves the listener alone, which is the
// destructor's work. With nothing waiting and nobody logged in it does nothing, so a second call
// is harmless.
void WebServer::Stop() {
  m_expiry.stop();
  for (const auto& pending : m_pending) {
    if (pending->message != nullptr) {
      // The handler carries a pointer to this server and would otherwise search m_pending after
      // the login has left it.
      g_signal_handler_disconnect(pending->message, pending->finishedHandler);
    }
  }
  m_pending.clear();
  // EndSession takes the entry out of the map, so the loop starts from the beginning each time
  // instead of stepping an iterator.
  while (!m_sessions.empty()) {
    EndSession(m_sessions.begin()->first);
  }
}

std::string WebServer::Status() const {
  return std::to_string(m_sessions.size()) + " session(s), " + std::to_string(m_sockets.size()) +
         " page(s) open";
}

// Setting, reading and deleting the cookie all take the name from here; they would miss each other
// if one of them spelled it differently.
std::string WebServer::CookieName() const {
  // Over TLS the prefix makes the browser insist on Secure, Path=/ and no Domain.
  return m_settings.Tls() ? "__Host-qtr57" : "qtr57";
}

// libsoup and GLib call plain functions, so this and the callbacks after it get the server back
// from the pointer given at registration and pass the call to the member that does the work.
void WebServer::OnEarly(SoupServer* /*server*/, SoupServerMessage* message, const char* path,
                        GHashTable* /*query*/, void* self) {
  static_cast<WebServer*>(self)->Early(message, path == nullptr ? "" : path);
}

void WebServer::OnRequest(SoupServer* /*server*/, SoupServerMessage* message, const char* path,
                          GHashTable* /*query*/, void* self) {
  static_cast<WebServer*>(self)->Request(message, path == nullptr ? "" : path);
}

void WebServer::OnSocket(SoupServer* /*server*/, SoupServerMessage* message, const char* /*path*/,
                         SoupWebsocketConnection* connection, void* self) {
  static_cast<WebServer*>(self)->Socket(message, connection);
}

// Pages talk in JSON text, so a binary message closes the socket. The state is checked first
// because messages can still arrive after closing has begun.
void WebServer::OnSocketMessage(SoupWebsocketConnection* connection, int type, void* bytes,
                                void* self) {
  if (type != SOUP_WEBSOCKET_DATA_TEXT) {
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_UNSUPPORTED_DATA, nullptr);
    }
    return;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(bytes), &size));
  static_cast<WebServer*>(self)->SocketMessage(connection, std::string(data, size));
}

void WebServer::OnSocketClosed(SoupWebsocketConnection* connection, void* self) {
  static_cast<WebServer*>(self)->SocketClosed(connection);
}

// The login is only marked, not removed: a timer or a link may still be at work for it. It keeps
// its place among the pending ones until then, and the later steps check for the null before they
// touch the message.
void WebServer::OnMessageFinished(SoupServerMessage* message, void* self) {
  auto* server = static_cast<WebServer*>(self);
  for (const auto& pending : server->m_pending) {
    if (pending->message == message) {
      pending->message = nullptr;
    }
  }
}

int WebServer::OnIncoming(GSocketService* /*service*/, GSocketConnection* connection,
                          GObject* /*source*/, void* self) {
  static_cast<WebServer*>(self)->Incoming(connection);
  // Handled either way: one refused is closed as the service lets go of it.
  return TRUE;
}

// GLib calls this while the connection is being destroyed, so the pointer may be compared but not
// used. Its peer address can no longer be asked for, which is why the entry is searched by pointer
// and not by key.
void WebServer::OnConnectionGone(void* self, GObject* connection) {
  auto& connections = static_cast<WebServer*>(self)->m_connections;
  std::erase_if(connections, [connection](const auto& entry) {
    return static_cast<void*>(entry.second.connection) == static_cast<void*>(connection);
  });
}

// Checks the limit for the address, then the limit for all, sets the socket's timeout, wraps the
// stream in TLS if there is a certificate, and hands it to libsoup. A false return means that
// nothing was kept in the map for this connection.
bool WebServer::Incoming(GSocketConnection* connection) {
  g_autoptr(GSocketAddress) remote = g_socket_connection_get_remote_address(connection, nullptr);
  g_autoptr(GSocketAddress) local = g_socket_connection_get_local_address(connection, nullptr);
  std::string host;
  const std::string key = PeerKey(remote, &host);
  if (key.empty() || local == nullptr) {
    return false;
  }
  const auto fromThere = static_cast<std::size_t>(
      std::count_if(m_connections.begin(), m_connections.end(),
                    [&host](const auto& entry) { return entry.second.address == host; }));
  // The new connection is not in the map yet, hence the "or equal": with a limit of 8, eight open
  // ones from an address make the ninth be refused.
  if (fromThere >= m_settings.mostConnectionsPerAddress) {
    return false;
  }
  if (m_connections.size() >= m_settings.mostConnections) {
    // Full: the oldest connection that never sent a whole request makes room, so that silent
    // connections cannot keep browsers out; when every one has spoken, the new one waits outside.
    auto oldest = m_connections.end();
    for (auto entry = m_connections.begin(); entry != m_connections.end(); ++entry) {
      if (!entry->second.spoke &&
          (oldest == m_connections.end() || entry->second.since < oldest->second.since)) {
        oldest = entry;
      }
    }
    if (oldest == m_connections.end()) {
      return false;
    }
    Shut(oldest->second.connection);
    // Whoever erases an entry must also take off its weak reference. The destructor does so only
    // for entries still in the map, and one left behind could call into a destroyed server.
    g_object_weak_unref(G_OBJECT(oldest->second.connection), &WebServer::OnConnectionGone, this);
    m_connections.erase(oldest);
  }
  // Every wait on this connection, for a read or a write, ends after the idle time: a peer that
  // sends nothing or reads nothing is dropped.
  g_socket_set_timeout(g_socket_connection_get_socket(connection),
                       static_cast<guint>(m_settings.idle.count()));
  // A reference of our own, so that the plain and the TLS case end alike with one release of
  // stream. The TLS stream holds the connection below it itself, so ours can be dropped once it is
  // wrapped.
  GIOStream* stream = G_IO_STREAM(g_object_ref(connection));
  if (m_certificate != nullptr) {
    GError* error = nullptr;
    GIOStream* secured = g_tls_server_connection_new(stream, m_certificate, &error);
    g_object_unref(stream);
    if (secured == nullptr) {
      diagnostics::Log(diagnostics::Priority::Error,
                       std::string("TLS: cannot set up a connection: ") + error->message);
      g_error_free(error);
      return false;
    }
    stream = secured;
  }
  // Noted before libsoup takes it: a request already there is read within the call.
  m_connections[key] = Connection{connection, host, Clock::now(), false};
  GError* error = nullptr;
  const bool taken = soup_server_accept_iostream(m_server, stream, local, remote, &error) != FALSE;
  g_object_unref(stream);
  if (!taken) {
    m_connections.erase(key);
    diagnostics::Log(diagnostics::Priority::Error,
                     std::string("cannot serve a connection: ") + error->message);
    g_error_free(error);
    return false;
  }
  // The map keeps the bare socket connection, not the TLS stream around it, because Shut and the
  // timeout work on the socket. It holds no reference, so this notice is what removes the entry
  // when libsoup lets the connection go.
  g_object_weak_ref(G_OBJECT(connection), &WebServer::OnConnectionGone, this);
  return true;
}

// The socket's timeout starts anew with each byte, so a peer that sends one now and then would
// never meet it. This measures from the moment of acceptance instead: the headers of the first
// request must be complete within the idle time, checked once a second.
void WebServer::SweepConnections() {
  const auto now = Clock::now();
  for (auto entry = m_connections.begin(); entry != m_connections.end();) {
    if (!entry->second.spoke && now - entry->second.since > m_settings.idle) {
      Shut(entry->second.connection);
      g_object_weak_unref(G_OBJECT(entry->second.connection), &WebServer::OnConnectionGone, this);
      entry = m_connections.erase(entry);
    } else {
      ++entry;
    }
  }
}

// Before the body is read: the request's size and its headers' number, and for the socket a
// valid session, so that nothing is upgraded without one.
void WebServer::Early(SoupServerMessage* message, const std::string& path) {
  // From here on the connection counts as one that has spoken: the sweep leaves it alone and it is
  // not pushed out to make room. This holds even if the request is refused below.
  if (const auto connection =
          m_connections.find(PeerKey(soup_server_message_get_remote_address(message)));
      connection != m_connections.end()) {
    connection->second.spoke = true;
  }
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  std::size_t count = 0;
  std::size_t bytes = 0;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value) != FALSE) {
    ++count;
    // The 4 matches the colon, space and line end of a header on the wire: "Host: a.b" counts 4 +
    // 3 + 4 = 11 bytes.
    bytes += std::strlen(name) + std::strlen(value) + 4;
  }
  // Once an early handler has set a status, libsoup skips the ordinary handler, so each Refuse in
  // this function settles the request before Request or Socket sees it.
  if (count > m_settings.mostHeaders || bytes > m_settings.largestRequest) {
    Refuse(message, 431U, "Too many or too large headers");
    return;
  }
  const goffset length = soup_message_headers_get_content_length(headers);
  const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  // Such bodies do not say in advance how long they are, so the size limit could not be applied
  // before reading them.
  if (encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF) {
    Refuse(message, SOUP_STATUS_LENGTH_REQUIRED, "A body needs a Content-Length");
    return;
  }
  // Headers and body share one limit: with 8192 allowed and 500 bytes of headers, the body may
  // announce up to 7692.
  if (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::size_t>(length) + bytes > m_settings.largestRequest) {
    Refuse(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "Request too large");
    return;
  }
  if (path == "/socket") {
    Session* session = SessionOf(message);
    // The new socket is not listed yet, so the sixteenth is let in when fifteen are open and the
    // next is refused.
    if (session == nullptr || session->sockets.size() >= MOST_SOCKETS_PER_SESSION) {
      Refuse(message, SOUP_STATUS_FORBIDDEN, "No session");
    }
  }
}

// Sorts requests by method first: POST changes something and must come from our own pages, GET and
// HEAD only read, and the rest is turned away. The path then chooses the action or the entry of
// the table.
void WebServer::Request(SoupServerMessage* message, const std::string& path) {
  const std::string method = soup_server_message_get_method(message);
  if (method == "POST") {
    // A form from another site must change nothing, the login included.
    if (!SameOrigin(message)) {
      Text(message, SOUP_STATUS_FORBIDDEN, "Forbidden");
      return;
    }
    if (path == "/login") {
      Login(message);
    } else if (path == "/logout") {
      Logout(message);
    } else {
      Text(message, SOUP_STATUS_NOT_FOUND, "Not found");
    }
    return;
  }
  if (method != "GET" && method != "HEAD") {
    Text(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "Method not allowed");
    return;
  }
  if (path == "/") {
    Redirect(message, SessionOf(message) != nullptr ? "/stations" : "/login");
    return;
  }
  // Only the paths of the table, compared whole: a request never names a file.
  const auto served = std::find_if(SERVED.begin(), SERVED.end(),
                                   [&path](const Served& entry) { return entry.path == path; });
  if (served == SERVED.end()) {
    Text(message, SOUP_STATUS_NOT_FOUND, "Not found");
    return;
  }
  // The lookup also renews the session's idle time, so moving between the station pages keeps it
  // alive. The files open to everyone do not reach it.
  if (served->needsSession && SessionOf(message) == nullptr) {
    Redirect(message, "/login");
    return;
  }
  QFile file(
      QString::fromUtf8(served->resource.data(), static_cast<qsizetype>(served->resource.size())));
  if (!file.open(QIODevice::ReadOnly)) {
    Text(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, "Missing");
    return;
  }
  Answer(message, SOUP_STATUS_OK, served->type, file.readAll());
}

// Compares the whole origin, so another scheme or port counts as another site. A POST that carries
// no Origin header is refused as well.
bool WebServer::SameOrigin(SoupServerMessage* message) const {
  return Header(message, "Origin") == m_origin;
}

// Finds the session named by the request's cookie, or null, and counts as use of it: the idle time
// starts again. The session stays owned by m_sessions, so the pointer holds only until EndSession
// and must not be kept.
WebServer::Session* WebServer::SessionOf(SoupServerMessage* message) {
  const std::string token = CookieValue(Header(message, "Cookie"), CookieName());
  if (!IsTokenForm(token)) {
    return nullptr;
  }
  const auto found = m_sessions.find(token);
  if (found == m_sessions.end()) {
    return nullptr;
  }
  found->second->lastUsed = Clock::now();
  return found->second.get();
}

// Reads the form, turns away what is malformed or over the limits, and then holds the message
// until the throttle's delay is over and TryLogin has asked the broker. Nothing here blocks, so
// other requests are served meanwhile.
void WebServer::Login(SoupServerMessage* message) {
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  GBytes* flat = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(flat, &size));
  const std::string text(data == nullptr ? "" : data, size);
  g_bytes_unref(flat);
  GHashTable* form = soup_form_decode(text.c_str());
  // A missing field reads as empty: without a user the login fails below, while an empty password
  // is passed on for the broker to judge.
  auto field = [form](const char* name) {
    const auto* value = static_cast<const char*>(g_hash_table_lookup(form, name));
    return value == nullptr ? std::string() : std::string(value);
  };
  auto pending = std::make_shared<PendingLogin>();
  pending->user = field("user");
  pending->password = field("password");
  // field copies the values, so the table can go before they are used.
  g_hash_table_destroy(form);
  if (pending->user.empty() || pending->user.size() > LONGEST_USER || !IsPlainText(pending->user) ||
      pending->password.size() > LONGEST_PASSWORD ||
      !QString::fromUtf8(pending->user.data(), static_cast<qsizetype>(pending->user.size()))
           .isValidUtf16()) {
    Redirect(message, "/login?failed");
    return;
  }
  // Waiting logins are not counted as sessions, so several can pass this check for the last free
  // place. LoginAnswered checks the number again before it makes a session.
  if (m_pending.size() >= MOST_PENDING_LOGINS || m_sessions.size() >= m_settings.mostSessions) {
    Text(message, SOUP_STATUS_SERVICE_UNAVAILABLE, "Too many sessions; try again later");
    return;
  }
  pending->message = message;
  pending->address = Address(message);
  pending->finishedHandler =
      g_signal_connect(message, "finished", G_CALLBACK(&WebServer::OnMessageFinished), this);
  // The handler returns without an answer; libsoup sends nothing until the message is unpaused by
  // whoever settles the login.
  soup_server_message_pause(message);
  m_pending.push_back(pending);
  // An address or a user that failed lately waits before its next try reaches the broker.
  const auto wait = m_throttle.Wait(pending->address, pending->user, Clock::now());
  pending->delay.setSingleShot(true);
  // The callback knows the login only by its address and fetches the shared owner from m_pending,
  // which TryLogin needs for its handlers.
  connect(&pending->delay, &QTimer::timeout, this, [this, raw = pending.get()] {
    for (const auto& candidate : m_pending) {
      if (candidate.get() == raw) {
        TryLogin(candidate);
        return;
      }
    }
  });
  // Even with a delay of zero the timer fires from the event loop, so an attempt never starts
  // within the request handler itself.
  pending->delay.start(wait);
}

void WebServer::TryLogin(const std::shared_ptr<PendingLogin>& pending) {
  if (pending->message == nullptr) {
    std::erase(m_pending, pending);
    return;
  }
  pending->link =
      std::make_unique<UserLink>(m_settings, pending->user, std::move(pending->password));
  pending->password.clear();
  UserLink* link = pending->link.get();
  connect(link, &UserLink::LoggedIn, this, [this, pending] { LoginAnswered(pending, true); });
  connect(link, &UserLink::Refused, this, [this, pending] { LoginAnswered(pending, false); });
  // An unreachable broker says nothing about the password, so the throttle is not told of a
  // failure and the user may try again at once.
  connect(link, &UserLink::Unreachable, this, [this, pending] {
    if (pending->message != nullptr) {
      g_signal_handler_disconnect(pending->message, pending->finishedHandler);
      Text(pending->message, SOUP_STATUS_SERVICE_UNAVAILABLE,
           "The broker cannot be reached; try again later");
      soup_server_message_unpause(pending->message);
    }
    // Not from within the link's own signal.
    QTimer::singleShot(0, this, [this, pending] { std::erase(m_pending, pending); });
  });
  // Comes after the three connections, so that no outcome can be signalled before somebody
  // listens.
  link->Begin();
}

// The throttle learns of the result even when the client has left, so hanging up early does not
// hide a wrong password. Only when the message is still there does an accepted login become a
// session.
void WebServer::LoginAnswered(const std::shared_ptr<PendingLogin>& pending, bool accepted) {
  if (accepted) {
    m_throttle.Succeeded(pending->address, pending->user);
  } else {
    m_throttle.Failed(pending->address, pending->user, Clock::now());
    diagnostics::Log(diagnostics::Priority::Warning, "login refused by the broker for " +
                                                         diagnostics::Quoted(pending->user) +
                                                         " from " + pending->address);
  }
  // Without a token there can be no session: the login then ends as a failed one, although the
  // broker accepted it.
  std::optional<std::string> token = accepted ? NewSessionToken() : std::nullopt;
  if (pending->message != nullptr) {
    // Must precede the unpause: the message finishes once its answer is sent, and this login has
    // no more use for that notice.
    g_signal_handler_disconnect(pending->message, pending->finishedHandler);
    if (token && m_sessions.size() < m_settings.mostSessions) {
      std::string cookie = CookieName() + "=" + *token + "; HttpOnly; SameSite=Strict; Path=/";
      if (m_settings.Tls()) {
        cookie += "; Secure";
      }
      Redirect(pending->message, "/stations");
      soup_message_headers_append(soup_server_message_get_response_headers(pending->message),
                                  "Set-Cookie", cookie.c_str());
      auto session = std::make_unique<Session>();
      session->user = pending->user;
      // The connection that proved the password goes on to serve the session, so the password need
      // not be kept.
      session->link = std::move(pending->link);
      session->lastUsed = Clock::now();
      session->lastFill = session->lastUsed;
      session->allowance = m_settings.messagesPerSecond;
      connect(session->link.get(), &UserLink::News, this,
              [raw = session.get()](const QByteArray& json) {
                for (SoupWebsocketConnection* socket : raw->sockets) {
                  // A socket that is closing stays in the list until its "closed" signal arrives,
                  // so it must be skipped here.
                  if (soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN) {
                    soup_websocket_connection_send_text(socket, json.constData());
                  }
                }
              });
      diagnostics::Log(
          diagnostics::Priority::Info,
          "logged in: " + diagnostics::Quoted(session->user) + " from " + pending->address);
      m_sessions.emplace(*token, std::move(session));
    } else {
      // Reached when the broker refused, when no token could be made, or when the last place was
      // taken while this login waited.
      Redirect(pending->message, "/login?failed");
    }
    soup_server_message_unpause(pending->message);
  }
  // The link goes with the pending login unless a session took it; not within its own signal.
  QTimer::singleShot(0, this, [this, pending] { std::erase(m_pending, pending); });
}

// Clears the cookie and leads to the login page whether or not a session was found, so a browser
// with a stale cookie gets rid of it too.
void WebServer::Logout(SoupServerMessage* message) {
  const std::string token = CookieValue(Header(message, "Cookie"), CookieName());
  if (IsTokenForm(token)) {
    EndSession(token);
  }
  Redirect(message, "/login");
  std::string cookie = CookieName() + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";
  // A browser rejects a cookie with the __Host- prefix that lacks Secure, even one meant to delete
  // it; the old cookie would then stay.
  if (m_settings.Tls()) {
    cookie += "; Secure";
  }
  soup_message_headers_append(soup_server_message_get_response_headers(message), "Set-Cookie",
                              cookie.c_str());
}

void WebServer::EndSession(const std::string& token) {
  const auto found = m_sessions.find(token);
  if (found == m_sessions.end()) {
    return;
  }
  std::unique_ptr<Session> session = std::move(found->second);
  // token may refer to the key inside the map, as it does when Stop calls, so it must not be read
  // after this line.
  m_sessions.erase(found);
  for (SoupWebsocketConnection* socket : session->sockets) {
    m_sockets.erase(socket);
    // Before the close, so that SocketClosed is not called for it: the entry in m_sockets and the
    // reference are dealt with right here.
    g_signal_handlers_disconnect_by_data(socket, this);
    if (soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "logged out");
    }
    g_object_unref(socket);
  }
  // The link's signals may be on the way: let it go on the next turn.
  session->link.release()->deleteLater();
}

// Collects the tokens first and ends the sessions afterwards, since EndSession erases from the map
// that the first loop walks.
void WebServer::ExpireIdle() {
  const auto now = Clock::now();
  std::vector<std::string> idle;
  for (const auto& [token, session] : m_sessions) {
    if (now - session->lastUsed > m_settings.sessionIdle) {
      idle.push_back(token);
    }
  }
  for (const std::string& token : idle) {
    EndSession(token);
  }
}

// Called once the handshake is done. It ties the connection to its session in both directions,
// sets its limits, and brings the page up to date.
void WebServer::Socket(SoupServerMessage* message, SoupWebsocketConnection* connection) {
  Session* session = SessionOf(message);
  if (session == nullptr) {
    // Ended between the handshake's check and now.
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    return;
  }
  const std::string token = CookieValue(Header(message, "Cookie"), CookieName());
  // Keeps the connection alive as long as it is listed; SocketClosed or EndSession gives this
  // reference back.
  g_object_ref(connection);
  soup_websocket_connection_set_max_incoming_payload_size(connection, m_settings.largestMessage);
  // Pings at half the idle time: a live browser's answers keep its connection from the idle
  // close, a dead one's silence ends it.
  soup_websocket_connection_set_keepalive_interval(
      connection, std::max(1U, static_cast<guint>(m_settings.idle.count() / 2)));
  g_signal_connect(connection, "message", G_CALLBACK(&WebServer::OnSocketMessage), this);
  g_signal_connect(connection, "closed", G_CALLBACK(&WebServer::OnSocketClosed), this);
  // Listed before anything is sent, so from now on the page also receives the link's news.
  session->sockets.push_back(connection);
  m_sockets.emplace(connection, token);
  const QByteArray hello =
      QJsonDocument(QJsonObject{{"kind", "hello"}, {"user", QString::fromStdString(session->user)}})
          .toJson(QJsonDocument::Compact);
  soup_websocket_connection_send_text(connection, hello.constData());
  // The news carries only what comes from now on, so a page opened later is first given the link's
  // present picture, after the greeting.
  for (const QByteArray& text : session->link->Picture()) {
    soup_websocket_connection_send_text(connection, text.constData());
  }
}

// Looks up the socket's session, charges the message to its allowance, and passes the command on
// to the link. All pages of a session draw on the same allowance. A socket no longer listed is
// ignored.
void WebServer::SocketMessage(SoupWebsocketConnection* connection, const std::string& text) {
  const auto socket = m_sockets.find(connection);
  if (socket == m_sockets.end()) {
    return;
  }
  const auto found = m_sessions.find(socket->second);
  if (found == m_sessions.end()) {
    return;
  }
  Session& session = *found->second;
  const auto now = Clock::now();
  session.lastUsed = now;
  const double rate = m_settings.messagesPerSecond;
  // With a rate of 10, a rested session holds 20. If messages then arrive all at once, the first
  // 20 pass and the next 11 are dropped, taking the allowance from 0 to -11; the 32nd finds it
  // below -10 and closes the socket.
  session.allowance =
      std::min(2 * rate, session.allowance +
                             rate * std::chrono::duration<double>(now - session.lastFill).count());
  session.lastFill = now;
  if (session.allowance < 1) {
    // Beyond the rate: dropped, and a page that keeps on is closed.
    if (session.allowance < -rate &&
        soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                                      "too many messages");
    }
    // Dropped messages are charged as well. Otherwise the allowance would stop just below 1 and
    // the closing mark could not be reached.
    session.allowance -= 1;
    return;
  }
  session.allowance -= 1;
  // Text that is not a JSON object gives an empty one, and missing or mistyped fields read as an
  // empty string or 0. Such a message still reaches Command, whose answer decides.
  const QJsonObject command =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())))
          .object();
  const std::string base = command.value("base").toString().toStdString();
  if (command.value("ask").toString() == QLatin1String("may-command")) {
    session.link->AskMayCommand(base);
    return;
  }
  const int receiver = command.value("rx").toInt();
  const std::string word = command.value("word").toString().toStdString();
  // Only the page that sent the command hears of the refusal, not the session's other pages.
  if (!session.link->Command(base, receiver, word)) {
    const QByteArray refused =
        QJsonDocument(QJsonObject{{"kind", "refused"}}).toJson(QJsonDocument::Compact);
    soup_websocket_connection_send_text(connection, refused.constData());
  }
}

// Runs when a socket closes by itself or at the peer's wish; the session goes on without it. The
// reference is given back last, because the connection may be destroyed with it.
void WebServer::SocketClosed(SoupWebsocketConnection* connection) {
  const auto socket = m_sockets.find(connection);
  if (socket == m_sockets.end()) {
    return;
  }
  if (const auto found = m_sessions.find(socket->second); found != m_sessions.end()) {
    std::erase(found->second->sockets, connection);
  }
  m_sockets.erase(socket);
  g_signal_handlers_disconnect_by_data(connection, this);
  g_object_unref(connection);
}

}  // namespace web
