// ProxyOpener.cpp: the proxy's settings and the route's description.
#include "base/http/ProxyOpener.h"

#include <utility>

#include "base/http/HTTPRequest.h"

// Keeps one proxy's address and credentials for the openers derived from it, and renders them as
// the route text used in messages.
ProxyOpener::ProxyOpener(const HTTPClient& client, const char* scheme, std::string host, std::string port,
                         std::string user, std::string password)
    : HTTPOpener(client),
      host_(std::move(host)),
      port_(std::move(port)),
      user_(std::move(user)),
      password_(std::move(password)),
      scheme_(scheme) {}

std::string ProxyOpener::describe() const {
  std::string text = std::string(scheme_) + "://";
  if (!user_.empty() || !password_.empty())
    text += user_ + ":" + (password_.empty() ? "" : kHiddenCredential) + "@";
  text += host_;
  if (!port_.empty()) text += ":" + port_;
  return text;
}
