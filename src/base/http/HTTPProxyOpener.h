// HTTPProxyOpener.h: connections through an HTTP proxy's CONNECT tunnel, with
// Basic credentials once the proxy has asked for them (407).
#pragma once
#include <atomic>
#include <string>

#include "base/http/ProxyOpener.h"

class HTTPAuth;

class HTTPProxyOpener : public ProxyOpener {
 public:
  // `port`: digits or a service name. The user and password (possibly empty)
  // are sent only after the proxy answers 407 with a Basic challenge; from
  // then on every CONNECT carries them at once.
  HTTPProxyOpener(const HTTPClient& client, std::string host, std::string port, std::string user,
                  std::string password);
  ~HTTPProxyOpener() override;

  // Requests exempted by bypassesProxy() connect directly.
  HTTPConnection open(const HTTPRequest& request, HTTPResponse& response) override;

 private:
  // Connects to the proxy and sends `connect`, signed with the credentials
  // when installed; the connection on status 200, else null.
  HTTPConnection tunnel(HTTPRequest& connect, const HTTPRequest& target, HTTPResponse& response);

  // Null until a proxy asked for credentials; then installed once and kept
  // (and deleted) with the opener, so no thread ever signs with a freed one.
  std::atomic<HTTPAuth*> proxyAuth_{nullptr};
};
