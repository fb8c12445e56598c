// HTTPOpener.h: opens the connection for one HTTP request, directly, with TLS
// for "https" requests; the proxy openers derive from it.
#pragma once
#include <memory>
#include <string>
#include <vector>

typedef struct bio_st BIO;
typedef struct ssl_ctx_st SSL_CTX;

class HTTPClient;
struct HTTPRequest;
struct HTTPResponse;

struct BioChainFree {
  void operator()(BIO* bio) const;
};
// A connection: a buffering filter, for "https" a TLS filter, then the socket.
// Freeing it closes the socket.
using HTTPConnection = std::unique_ptr<BIO, BioChainFree>;

// One opener serves every thread of the process; open() takes no lock.
// Connections are never reused: one request, one connection.
class HTTPOpener {
 public:
  // Runs the process's one-time set-up on first use (OpenSSL, the no-proxy
  // list from no_proxy or NO_PROXY, SIGPIPE ignored) and builds the TLS
  // context with the client's certificate settings.
  explicit HTTPOpener(const HTTPClient& client);
  virtual ~HTTPOpener();
  HTTPOpener(const HTTPOpener&) = delete;
  HTTPOpener& operator=(const HTTPOpener&) = delete;

  // An open connection to the request's server, or null. On failure the
  // response says why when that is known: status 400, reason "Failed to open
  // connection" and a one-line body; a proxy's own refusal stays as it came.
  // TLS verifies the server's certificate against the trusted roots
  // (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and its name against the
  // request's host, and sends that host name (SNI).
  virtual HTTPConnection open(const HTTPRequest& request, HTTPResponse& response);
  // The route as text: "DIRECT", or the proxy URL with its password hidden.
  virtual std::string describe() const;

 protected:
  // Puts TLS for `host` between the buffering filter and the socket of an
  // open plain connection (a proxy tunnel); false after describing the failure.
  bool startTls(HTTPConnection& connection, const std::string& host, HTTPResponse& response);

  SSL_CTX* tlsContext = nullptr;  // null when it could not be made: https then fails
  int connectTimeoutMs = 0;       // > 0: a connect limit shorter than the stall bound
};

// How long a connect, or a wait for the next bytes of an answer (a read that
// makes no progress), may last before that attempt fails: 60 seconds, as the
// common object-store clients use. The environment variable
// KESTROVA_HTTP_STALL_SECONDS may shorten it to a whole number of seconds
// from 1 to 60 (any other value is ignored), so that a test can show a silent
// server without waiting minutes. Read once per process.
int httpStallSeconds();

// After a failed read or write on `connection`: true when it failed because
// `who` (a host name, or a proxy's description) sent nothing for the stall
// bound; the response is then marked stalled with a body that says so.
bool noteStall(BIO* connection, HTTPResponse& response, const std::string& who);

// OpenSSL's error queue of this thread as text (emptying it); "" when empty.
std::string openSslErrorText();

// Sets the response to the opener's own failure: status 400, reason "Failed
// to open connection", body `text` (ending in "\n").
void setOpenFailure(HTTPResponse& response, const std::string& text);

// A connected socket BIO to host:service (service: digits or a name from the
// services database), trying each resolved address in turn; null after
// describing the failure. Each connect is limited to the stall bound, or to
// timeoutMs when that is shorter and > 0; the socket's reads and writes to the
// stall bound.
HTTPConnection connectTcp(const std::string& host, const std::string& service,
                          HTTPResponse& response, int timeoutMs = 0);

// The target port of a proxied request (its port, else its scheme's), or -1
// after describing the failure.
int proxyTargetPort(const HTTPRequest& request, HTTPResponse& response);

// True when the request must not use a proxy: its `direct` flag, or an entry
// of the no-proxy list that is "*" or ends the host name (any letter case; an
// empty entry matches every host).
bool bypassesProxy(const HTTPRequest& request);
bool bypassesProxy(const HTTPRequest& request, const std::vector<std::string>& noProxyList);
