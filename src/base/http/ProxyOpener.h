// ProxyOpener.h: the base of the openers that connect through a proxy: the
// proxy's address and credentials, and the route's description.
#pragma once
#include <string>

#include "base/http/HTTPOpener.h"

class ProxyOpener : public HTTPOpener {
 public:
  // "<scheme>://", "user:<hidden>@" when a user or password is set (the
  // password is never shown), the host and ":port" when a port is set.
  std::string describe() const override;

 protected:
  // `scheme` names the proxy's kind in the description and must outlive the
  // opener; `port`: digits or a service name.
  ProxyOpener(const HTTPClient& client, const char* scheme, std::string host, std::string port,
              std::string user, std::string password);

  std::string host_, port_, user_, password_;

 private:
  const char* scheme_;
};
