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

  // Whether a redirect from `from` to `to`, which leaves its origin (another
  // scheme, host or port), may still be signed by this authenticator: the
  // credentials are meant for the host they were given for. The base class
  // signs nothing, so true; BasicAuth never leaves the origin (false).
  virtual bool signsAfterRedirect(const HTTPRequest& from, const HTTPRequest& to) const;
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
  bool signsAfterRedirect(const HTTPRequest& from, const HTTPRequest& to) const override;

 private:
  bool proxy_;
};
