// HTTPProxyOpener.cpp: the CONNECT exchange and the 407 challenge.
#include "base/http/HTTPProxyOpener.h"

#include <vector>

#include "base/http/AuthChallenge.h"
#include "base/http/HTTPAuth.h"
#include "base/http/HTTPRequest.h"

// Opens a connection through an HTTP proxy by sending it a CONNECT request over a plain
// connection; once the proxy answers 200, that same connection leads to the target, with TLS on
// top for "https". open() builds the request and calls tunnel(), a second time only after a 407
// that offers Basic. The credentials object is shared by the threads using the opener, so once one
// thread has installed it, later requests are signed at the first attempt.
HTTPProxyOpener::HTTPProxyOpener(const HTTPClient& client, std::string host, std::string port,
                                 std::string user, std::string password)
    : ProxyOpener(client, "http", std::move(host), std::move(port), std::move(user), std::move(password)) {}

HTTPProxyOpener::~HTTPProxyOpener() { delete proxyAuth_.load(); }

HTTPConnection HTTPProxyOpener::tunnel(HTTPRequest& connect, const HTTPRequest& target,
                                       HTTPResponse& response) {
  // The qualified call makes a plain direct connection to the proxy, which `connect` names as its
  // host; the override here would try to tunnel again.
  HTTPConnection connection = HTTPOpener::open(connect, response);
  if (!connection) {
    response.proxy = describe();
    return nullptr;
  }
  if (HTTPAuth* auth = proxyAuth_.load()) auth->sign(connect);
  if (!writeRequest(connection.get(), connect) || !readResponse(connection.get(), response, false)) {
    noteStall(connection.get(), response, "the proxy " + describe());
    return nullptr;
  }
  if (response.status != 200) {
    // The refusal is the proxy's, whatever its status says (a 401, a 403).
    response.proxy = describe();
    return nullptr;
  }
  // readHeaders() joins repeated names with a comma and the body readers append, so leftovers
  // would mix with the server's answer if it is read into the same response.
  response.headers.clear();
  response.body.clear();
  if (target.scheme == "https" && !startTls(connection, target.host, response)) return nullptr;
  return connection;
}

HTTPConnection HTTPProxyOpener::open(const HTTPRequest& request, HTTPResponse& response) {
  if (bypassesProxy(request)) return HTTPOpener::open(request, response);
  int port = proxyTargetPort(request, response);
  if (port < 0) return nullptr;

  HTTPRequest connect;
  connect.method = "CONNECT";
  connect.scheme = "http";
  connect.host = host_;
  connect.port = port_;
  connect.user = user_;
  connect.password = password_;
  // writeRequest() sends the path as the request target: an "https" request to example.com without
  // a port gives "CONNECT example.com:443 HTTP/1.1".
  connect.path = request.host + ":" + std::to_string(port);
  connect.headers["Host"] = request.host;

  if (HTTPConnection tunnelled = tunnel(connect, request, response)) return tunnelled;
  if (response.status != 407) return nullptr;

  auto challengeHeader = response.headers.find("proxy-authenticate");
  if (challengeHeader == response.headers.end()) return nullptr;
  std::vector<AuthChallenge> challenges;
  if (!parseAuthChallenges(challengeHeader->second, challenges)) {
    response.body = "Failed to parse authentiation challenge: " + challengeHeader->second + "\n";
    return nullptr;
  }
  // Credentials that went with this very CONNECT were refused.
  if (connect.headers.count("Proxy-Authorization") != 0) {
    response.body = "Proxy authentiation failed\n";
    return nullptr;
  }
  response.body.clear();
  bool basic = false;
  for (const AuthChallenge& c : challenges) {
    if (c.scheme == "basic") {
      basic = true;
      break;
    }
    response.body += "Unsupported authentication scheme: " + c.scheme;
  }
  if (!basic) return nullptr;
  // Installed once: a thread that loses the race keeps the winner's object,
  // which is never replaced while other threads may be signing with it.
  HTTPAuth* expected = nullptr;
  auto fresh = std::make_unique<BasicAuth>(true);
  // Only the winner gives up ownership; a loser's object is freed on return.
  if (proxyAuth_.compare_exchange_strong(expected, fresh.get())) fresh.release();

  response.headers.clear();
  response.body.clear();
  connect.headers.erase("Proxy-Authorization");
  // The refused connection is already closed, so this opens a new one. A second 407 goes back to
  // the caller without another try.
  return tunnel(connect, request, response);
}
