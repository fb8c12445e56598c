// SOCKS5Opener.cpp: the SOCKS5 greeting, sub-negotiation and CONNECT request.
#include "base/http/SOCKS5Opener.h"

#include <arpa/inet.h>
#include <openssl/bio.h>

#include <cstdint>
#include <cstdio>

#include "base/http/HTTPRequest.h"

namespace {

// Opens a connection through a SOCKS5 proxy. open() connects exempted requests directly and hands
// the others to negotiate(), which runs the greeting, the login if the proxy asks for it, and the
// connect request over one buffered connection. Each step sends a whole message and reads a reply
// of known length, so that afterwards the stream stands where the target's own bytes begin. An
// early return frees the connection and so closes the socket.
constexpr std::size_t kMaxField = 255;

// Indexed by the proxy's reply code, so the order matters; negotiate() looks up codes 1 to 8 only.
const char* const kReplyText[] = {
    "Succeeded",
    "General SOCKS server failure",
    "Connection not allowed by ruleset",
    "Network unreachable",
    "Host unreachable",
    "Connection refused",
    "TTL expired",
    "Command not supported",
    "Address type not supported",
};

// The flush is essential: the buffering filter could otherwise keep the short message while the
// proxy waits for it and this side waits for the answer.
bool sendAll(BIO* bio, const std::string& bytes) {
  return BIO_write(bio, bytes.data(), static_cast<int>(bytes.size())) ==
             static_cast<int>(bytes.size()) &&
         BIO_flush(bio) > 0;
}

// BIO_read may return fewer bytes than asked for, so the loop moves `out` on and counts `n` down
// until the reply is complete.
bool readExactlyOnce(BIO* bio, unsigned char* out, int n) {
  while (n > 0) {
    int got = BIO_read(bio, out, n);
    if (got <= 0) return false;
    out += got;
    n -= got;
    // Part of it, then the socket's time limit: no second wait.
    if (n > 0 && BIO_should_retry(bio)) return false;
  }
  return true;
}

// A broken exchange leaves the status at 0 without a message; a proxy that
// stays silent is said to be.
bool readExactly(BIO* bio, unsigned char* out, int n, HTTPResponse& response, const std::string& who) {
  if (readExactlyOnce(bio, out, n)) return true;
  if (noteStall(bio, response, who)) {
    // open() names the proxy in the response only when the status is not 0.
    response.status = 400;
    response.reason = "Failed to open connection";
  }
  return false;
}

std::string formatted(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

SOCKS5Opener::SOCKS5Opener(const HTTPClient& client, std::string host, std::string port,
                           std::string user, std::string password)
    : ProxyOpener(client, "socks5", std::move(host), std::move(port), std::move(user), std::move(password)) {}

HTTPConnection SOCKS5Opener::open(const HTTPRequest& request, HTTPResponse& response) {
  if (bypassesProxy(request)) return HTTPOpener::open(request, response);
  HTTPConnection connection = negotiate(request, response);
  // Whatever went wrong before the tunnel stood is the proxy's answer.
  if (!connection && response.status != 0) response.proxy = describe();
  return connection;
}

HTTPConnection SOCKS5Opener::negotiate(const HTTPRequest& request, HTTPResponse& response) {
  int port = proxyTargetPort(request, response);
  if (port < 0) return nullptr;
  // One length byte each: longer fields cannot be sent (and must not be cut).
  if (user_.size() > kMaxField || password_.size() > kMaxField) {
    setOpenFailure(response, "SOCKS5 user name and password are limited to 255 bytes each\n");
    return nullptr;
  }
  unsigned char addr[16];
  std::string address;
  // Address literals go out in binary as type 1 (IPv4) or 4 (IPv6). Anything else goes as type 3,
  // a name the proxy resolves itself: "example.com" becomes the bytes 3 and 11, then the name.
  if (inet_pton(AF_INET, request.host.c_str(), addr) == 1) {
    address = '\x01' + std::string(reinterpret_cast<char*>(addr), 4);
  } else if (inet_pton(AF_INET6, request.host.c_str(), addr) == 1) {
    address = '\x04' + std::string(reinterpret_cast<char*>(addr), 16);
  } else {
    if (request.host.size() > kMaxField) {
      setOpenFailure(response, "SOCKS5 host name longer than 255 bytes: " + request.host + "\n");
      return nullptr;
    }
    address = '\x03' + std::string(1, static_cast<char>(request.host.size())) + request.host;
  }

  HTTPConnection connection = connectTcp(host_, port_, response, connectTimeoutMs);
  if (!connection) return nullptr;
  BIO* buffer = BIO_new(BIO_f_buffer());
  if (buffer == nullptr) return nullptr;
  // release() empties the pointer first, so reset() frees nothing and the new head owns both BIOs.
  // startTls() relies on the buffering filter being in front of the socket.
  connection.reset(BIO_push(buffer, connection.release()));
  BIO* bio = connection.get();
  unsigned char reply[4];
  const std::string proxyName = "the proxy " + describe();

  // Version 5, the number of methods, then the methods: 0 is no login, 2 is user name and
  // password, offered only when a user is set. The explicit lengths keep the zero bytes, at which
  // a plain literal would end.
  std::string greeting = user_.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
  if (!sendAll(bio, greeting) || !readExactly(bio, reply, 2, response, proxyName)) return nullptr;
  if (reply[0] != 5) {
    setOpenFailure(response, formatted("Unknown SOCKS version %d\n", reply[0]));
    return nullptr;
  }
  if (reply[1] == 2) {
    // The login has its own version number, 1, which the reply repeats. User "bob" with password
    // "secret" gives 1, 3, "bob", 6, "secret"; the size check above makes each length fit its
    // byte.
    std::string login = "\x01" + std::string(1, static_cast<char>(user_.size())) + user_ +
                        std::string(1, static_cast<char>(password_.size())) + password_;
    if (!sendAll(bio, login) || !readExactly(bio, reply, 2, response, proxyName)) return nullptr;
    if (reply[0] != 1) {
      setOpenFailure(response, formatted("Unknown basic auth version %d\n", reply[0]));
      return nullptr;
    }
    if (reply[1] != 0) {
      setOpenFailure(response, "Basic auth failed\n");
      return nullptr;
    }
  } else if (reply[1] != 0) {
    setOpenFailure(response, "Auth methods not supported\n");
    return nullptr;
  }

  std::string connect = std::string("\x05\x01\x00", 3) + address;
  // High byte first: port 443 goes out as 1 and 187.
  connect += static_cast<char>(port >> 8);
  connect += static_cast<char>(port & 0xff);
  // The fixed start of the reply: version, result code, a reserved zero and the type of the
  // address that follows.
  if (!sendAll(bio, connect) || !readExactly(bio, reply, 4, response, proxyName)) return nullptr;
  if (reply[0] != 5) {
    setOpenFailure(response, formatted("Unknown SOCKS version %d\n", reply[0]));
    return nullptr;
  }
  if (reply[1] >= 1 && reply[1] <= 8) {
    setOpenFailure(response, std::string(kReplyText[reply[1]]) + "\n");
    return nullptr;
  }
  if (reply[1] != 0 || reply[2] != 0) {
    setOpenFailure(response, "SOCKS protocol error\n");
    return nullptr;
  }
  // Room for the longest case, a 255-byte name and two port bytes.
  unsigned char bound[258];
  int skip = 0;
  // The proxy's bound address and port are not used but must be read off, or they would be taken
  // for the target's first bytes. The count is 4 + 2 for IPv4, 16 + 2 for IPv6, and for a name its
  // length byte's value plus 2.
  if (reply[3] == 1) {
    skip = 6;
  } else if (reply[3] == 4) {
    skip = 18;
  } else if (reply[3] == 3) {
    if (!readExactly(bio, bound, 1, response, proxyName)) return nullptr;
    skip = bound[0] + 2;
  }
  if (skip > 0 && !readExactly(bio, bound, skip, response, proxyName)) return nullptr;
  // TLS starts only after the plain exchange with the proxy has ended, and is given the target's
  // host, not the proxy's.
  if (request.scheme == "https" && !startTls(connection, request.host, response)) return nullptr;
  return connection;
}
