// HTTPOpener.cpp: the one-time set-up, the TLS context, TCP connections, the
// no-proxy test and direct connections.
#include "base/http/HTTPOpener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/http/HTTPClient.h"
#include "base/http/HTTPRequest.h"
#include "base/http/HTTPText.h"

namespace {

// Opens the connection for one request as a chain of OpenSSL BIOs: a buffer on top of the socket,
// with a TLS layer between them for https. The constructor runs the process-wide set-up and builds
// the TLS context from the client's certificates; open then resolves and connects, and startTls
// rebuilds the chain around the handshake. A failure comes back as an empty connection or false,
// with the reason in the response where one was set. The no-proxy list is shared by the process
// and filled once, while the first opener is being built.
std::vector<std::string>& noProxyList() {
  static std::vector<std::string> list;
  return list;
}

// OpenSSL 3 initialises itself thread-safely and needs no lock callbacks; the
// rest runs once, whichever thread builds the first opener.
void setUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    const char* list = std::getenv("no_proxy");
    // The upper-case name counts only when the lower-case one is unset; a no_proxy that is set but
    // empty still wins.
    if (list == nullptr) list = std::getenv("NO_PROXY");
    if (list != nullptr) noProxyList() = splitByChar(list, ',');
    // A peer that closes its end must give a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves the pointer it is given, hence the local p. Bytes that do not decode give a null
// pointer, which callers must test.
X509Ptr decodeCertificate(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The certificates to trust are the system's roots (verification is always
// on), plus the client's own; a server name is checked in startTls.
bool setupTlsContext(SSL_CTX*& context, const HTTPClient& client) {
  // The context is handed out through the reference even when a later step returns false; the
  // constructor then frees it.
  context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return false;
  // A read that meets only TLS protocol records carries on by itself instead of asking for a
  // retry, which noteStall would take for a reached time limit.
  SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(context);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  if (!client.caCert.empty()) {
    X509Ptr ca = decodeCertificate(client.caCert);
    if (!ca) return false;
    // The store takes its own reference, so ca may be freed at the end of this block.
    X509_STORE_add_cert(store, ca.get());
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_add_client_CA(context, ca.get());
  }
  if (!client.clientCert.empty()) {
    X509Ptr cert = decodeCertificate(client.clientCert);
    if (!cert || SSL_CTX_use_certificate(context, cert.get()) != 1) return false;
  }
  if (!client.clientKey.empty()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(client.clientKey.data());
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(client.clientKey.size()));
    if (key == nullptr) return false;
    // The certificate is set before the key, so a key that does not belong to it is refused here.
    int ok = SSL_CTX_use_PrivateKey(context, key);
    EVP_PKEY_free(key);
    if (ok != 1) return false;
  }
  if (client.trustedCerts != nullptr)
    for (const std::string& der : *client.trustedCerts)
      if (X509Ptr cert = decodeCertificate(der)) X509_STORE_add_cert(store, cert.get());
  return true;
}

bool isIpLiteral(const std::string& host) {
  unsigned char addr[16];
  return inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
}

// connect() with a time limit: non-blocking connect, poll, then blocking again.
int connectWithin(int fd, const sockaddr* addr, socklen_t len, int timeoutMs) {
  if (timeoutMs <= 0) return ::connect(fd, addr, len);
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, addr, len);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = poll(&p, 1, timeoutMs);
    if (rc == 0) {
      errno = ETIMEDOUT;
      rc = -1;
    } else if (rc > 0) {
      int err = 0;
      socklen_t errLen = sizeof err;
      // Being writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
      rc = err == 0 ? 0 : -1;
      if (err != 0) errno = err;
    }
  }
  // The fcntl call may change errno, which the caller needs for its message and for telling a
  // timeout.
  int saved = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return rc;
}

}  // namespace

// Frees the chain from the given head down to the socket BIO, which connectTcp made with
// BIO_CLOSE, so the descriptor is closed too.
void BioChainFree::operator()(BIO* bio) const { BIO_free_all(bio); }

// Printing empties the calling thread's OpenSSL error queue, so a second call in a row returns "".
// The text is copied before the memory BIO that holds it is freed.
std::string openSslErrorText() {
  BIO* mem = BIO_new(BIO_s_mem());
  if (mem == nullptr) return "";
  ERR_print_errors(mem);
  char* data = nullptr;
  long size = BIO_get_mem_data(mem, &data);
  std::string text = size > 0 ? std::string(data, static_cast<std::size_t>(size)) : "";
  BIO_free(mem);
  return text;
}

void setOpenFailure(HTTPResponse& response, const std::string& text) {
  response.status = 400;
  // describeFailure compares this exact reason to tell the client's own failure from a server's
  // 400, so both places must change together.
  response.reason = "Failed to open connection";
  response.body = text;
}

// Read once per process. "5" gives 5, while "0", "61", "120" and "5s" give 60; the limit of two
// characters also keeps atoi in range.
int httpStallSeconds() {
  static const int seconds = [] {
    constexpr int kStallSeconds = 60;
    const char* text = std::getenv("KESTROVA_HTTP_STALL_SECONDS");
    if (text == nullptr || *text == '\0' || std::strspn(text, "0123456789") != std::strlen(text) ||
        std::strlen(text) > 2)
      return kStallSeconds;
    int value = std::atoi(text);
    return value >= 1 && value <= kStallSeconds ? value : kStallSeconds;
  }();
  return seconds;
}

// Sets only the flag and the body, leaving status and reason to the caller. It must run right
// after the failed operation, while the BIO's retry flag still belongs to it.
bool noteStall(BIO* connection, HTTPResponse& response, const std::string& who) {
  // The sockets block, so a read or write that asks to be retried is one
  // that reached the socket's time limit.
  if (connection == nullptr || !BIO_should_retry(connection)) return false;
  response.stalled = true;
  response.body = "No answer from " + who + " within " + std::to_string(httpStallSeconds()) + " s\n";
  return true;
}

HTTPConnection connectTcp(const std::string& host, const std::string& service,
                          HTTPResponse& response, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    setOpenFailure(response, "Failed to resolve hostname " + host + ": " + gai_strerror(rc) + "\n");
    return nullptr;
  }
  const int stallMs = httpStallSeconds() * 1000;
  // A caller's limit can only shorten the wait: with a stall bound of 60 s, 2000 gives 2000 ms,
  // while 0 and 90000 give 60000 ms.
  const int limitMs = timeoutMs > 0 && timeoutMs < stallMs ? timeoutMs : stallMs;
  const timeval stall{httpStallSeconds(), 0};
  // One bound for all the addresses of a name, so that a host with several
  // (IPv6 and IPv4) is not waited for once per address.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  const char* failure = "create socket";
  int savedErrno = 0;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      failure = "create socket";
      savedErrno = errno;
      continue;
    }
    int on = 1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the shared time is used up, the remaining addresses fail as timeouts without being
    // tried. This also keeps 0 or less from reaching connectWithin, where it would mean no limit.
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      failure = "connect";
    } else if (connectWithin(fd, a->ai_addr, a->ai_addrlen, static_cast<int>(left.count())) != 0) {
      failure = "connect";
    } else if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
      failure = "turn on keepalive";
    } else {
      // Keep-alive cannot end a wait on a peer whose kernel still answers
      // its probes; the time limits on the socket's reads and writes do.
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
      int idle = 600, interval = 75, count = 8;
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
      break;
    }
    // Saved before close, which may overwrite errno. The break above skips this clean-up, so fd is
    // valid after the loop only for a connected socket.
    savedErrno = errno;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    setOpenFailure(response, std::string("Failed to ") + failure + ": " + std::strerror(savedErrno) + "\n");
    response.stalled = savedErrno == ETIMEDOUT;
    return nullptr;
  }
  // From here the BIO owns the descriptor; only if it could not be made is the descriptor closed
  // by hand.
  BIO* socket = BIO_new_socket(fd, BIO_CLOSE);
  if (socket == nullptr) ::close(fd);
  return HTTPConnection(socket);
}

// Gives the port as a number: "443" is taken as it is, an empty port with scheme "https" is looked
// up as a service name, and -1 means that the failure is already in the response.
int proxyTargetPort(const HTTPRequest& request, HTTPResponse& response) {
  const std::string& text = request.port.empty() ? request.scheme : request.port;
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 5) {
    int port = std::atoi(text.c_str());
    if (port <= 65535) return port;
  }
  if (servent* s = getservbyname(text.c_str(), nullptr)) return ntohs(static_cast<uint16_t>(s->s_port));
  setOpenFailure(response, "Unknown port " + text + "\n");
  return -1;
}

bool bypassesProxy(const HTTPRequest& request, const std::vector<std::string>& list) {
  if (request.direct != 0) return true;
  for (const std::string& entry : list) {
    if (entry == "*") return true;
    if (entry.size() <= request.host.size() &&
        strcasecmp(request.host.c_str() + request.host.size() - entry.size(), entry.c_str()) == 0)
      return true;
  }
  return false;
}

// The list is filled by setUpOnce, so it is empty until the first opener is built.
bool bypassesProxy(const HTTPRequest& request) { return bypassesProxy(request, noProxyList()); }

// The client's certificates are read here, so changing them later has no effect on this opener;
// HTTPClient::init builds a new one.
HTTPOpener::HTTPOpener(const HTTPClient& client) : connectTimeoutMs(client.connectTimeoutMs) {
  setUpOnce();
  if (!setupTlsContext(tlsContext, client) && tlsContext != nullptr) {
    // A certificate of the client that does not decode: no https at all,
    // rather than a connection without the identity the caller asked for.
    SSL_CTX_free(tlsContext);
    tlsContext = nullptr;
  }
}

// SSL_CTX_free accepts the null left by a failed set-up.
HTTPOpener::~HTTPOpener() { SSL_CTX_free(tlsContext); }

std::string HTTPOpener::describe() const { return "DIRECT"; }

// Expects a buffer BIO directly over the transport and leaves buffer, TLS and transport in its
// place. On failure the connection is given up and must not be used again.
bool HTTPOpener::startTls(HTTPConnection& connection, const std::string& host, HTTPResponse& response) {
  if (tlsContext == nullptr) {
    setOpenFailure(response, "No TLS context for " + host + ": " + openSslErrorText() + "\n");
    return false;
  }
  // The connection is a buffering filter over the socket; the buffer holds
  // nothing yet (servers speak TLS only after our hello).
  BIO* buffer = connection.release();
  // Unlinking first lets BIO_free drop the buffer alone. Until connection.reset(tls) nothing owns
  // the socket BIO, so a return in between has to free it.
  BIO* socket = BIO_pop(buffer);
  BIO_free(buffer);
  if (socket == nullptr) return false;
  BIO* tls = BIO_new_ssl(tlsContext, 1);
  if (tls == nullptr) {
    BIO_free_all(socket);
    return false;
  }
  SSL* ssl = nullptr;
  BIO_get_ssl(tls, &ssl);
  if (isIpLiteral(host)) {
    // An address is checked against the certificate's IP entries and is not sent as a server name,
    // which TLS reserves for DNS names.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    // Refuses patterns such as "w*.example.com"; "*.example.com" still matches one label. The
    // expected name must be set before the handshake, which does the checking.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, host.c_str());
  }
  BIO_push(tls, socket);
  connection.reset(tls);
  ERR_clear_error();
  if (BIO_do_handshake(tls) <= 0) {
    if (noteStall(tls, response, host)) {
      // noteStall leaves the status alone, and with status 0 HTTPClient::exchange would replace
      // its text by a general one.
      response.status = 400;
      response.reason = "Failed to open connection";
      connection.reset();
      return false;
    }
    // Read before connection.reset(), which frees ssl with the chain. A certificate problem is
    // named in preference to the general error queue.
    long verify = SSL_get_verify_result(ssl);
    std::string why = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : openSslErrorText();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    setOpenFailure(response, "TLS handshake with " + host + " failed: " + why + "\n");
    connection.reset();
    return false;
  }
  BIO* top = BIO_new(BIO_f_buffer());
  if (top == nullptr) {
    connection.reset();
    return false;
  }
  connection.reset(BIO_push(top, connection.release()));
  return true;
}

HTTPConnection HTTPOpener::open(const HTTPRequest& request, HTTPResponse& response) {
  // Without a port the scheme serves as service name, so getaddrinfo turns "https" into 443.
  const std::string& service = request.port.empty() ? request.scheme : request.port;
  HTTPConnection connection = connectTcp(request.host, service, response, connectTimeoutMs);
  if (!connection) return nullptr;
  BIO* buffer = BIO_new(BIO_f_buffer());
  // The response has no reason here; HTTPClient::exchange fills one in when the status is still 0.
  if (buffer == nullptr) return nullptr;
  connection.reset(BIO_push(buffer, connection.release()));
  if (request.scheme == "https" && !startTls(connection, request.host, response)) return nullptr;
  return connection;
}
