// HTTPAuth.h: authenticators that add their headers to a request just before
// each attempt to send it: none (the base class) and HTTP Basic.
#pragma once

struct HTTPRequest;

// sign() may run on several threads at once for different requests; the
// authenticators here keep no mutable state.
class HTTPAuth {
 public:
  HTTPAuth() = default;
  virtual ~HTTPAuth();
  HTTPAuth(const HTTPAuth&) = delete;
  HTTPAuth& operator=(const HTTPAuth&) = delete;

  // Adds or changes headers of `request`; the base class adds nothing.
  virtual void sign(HTTPRequest& request);
};

// The process's authenticator for plain HTTP(S) inputs: adds nothing.
HTTPAuth& defaultHTTPAuth();

// "Basic " and the Base64 of user ":" password from the request, as
// "Proxy-Authorization" (proxy) or "Authorization". A header of that name
// already on the request is left as it is.
class BasicAuth : public HTTPAuth {
 public:
  explicit BasicAuth(bool proxy) : proxy_(proxy) {}
  void sign(HTTPRequest& request) override;

 private:
  bool proxy_;
};
