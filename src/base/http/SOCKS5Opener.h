// SOCKS5Opener.h: connections through a SOCKS5 proxy (RFC 1928), with the
// user name and password method (RFC 1929) when a user is given.
#pragma once
#include <string>

#include "base/http/ProxyOpener.h"

class SOCKS5Opener : public ProxyOpener {
 public:
  // `port`: digits or a service name.
  SOCKS5Opener(const HTTPClient& client, std::string host, std::string port, std::string user,
               std::string password);

  // Requests exempted by bypassesProxy() connect directly. Host names go to
  // the proxy to resolve; a user, password or host name over 255 bytes (the
  // protocol's length byte) fails the open with a message.
  // A failure that the proxy gave, or met on the way to it, is marked as
  // the proxy's (HTTPResponse::proxy).
  HTTPConnection open(const HTTPRequest& request, HTTPResponse& response) override;

 private:
  HTTPConnection negotiate(const HTTPRequest& request, HTTPResponse& response);
};
