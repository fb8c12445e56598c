// HTTPClient.h: performs HTTP requests with headers, signing, redirects and
// waits on 429, through a connection opener chosen from the environment.
#pragma once
#include <memory>
#include <string>
#include <vector>

class HTTPAuth;
class HTTPOpener;
struct HTTPRequest;
struct HTTPResponse;

// Set the certificate fields, then init(); any number of threads may then
// call perform() at once, each with its own request and response. Failures
// are reported through the result and the response, never by exceptions.
class HTTPClient {
 public:
  HTTPClient();
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Chooses the opener: http_proxy, else HTTP_PROXY (set but empty counts as
  // set), names an HTTP CONNECT proxy ("http" or no scheme) or a SOCKS5 proxy
  // ("socks", "socks5"); any other scheme, or neither variable, connects
  // directly. A proxy URL without port uses the scheme word as service name.
  void init();

  // One request and its response over a new connection. False when the
  // scheme is not "http"/"https" (status 400, reason "Unknown scheme ..."),
  // the connection could not be opened (status 400 with the reason in the
  // body unless the opener kept a proxy's answer, marked by
  // HTTPResponse::proxy) or the exchange broke; a peer silent for the stall
  // bound (httpStallSeconds) breaks it with HTTPResponse::stalled set.
  bool exchange(const HTTPRequest& request, HTTPResponse& response);

  // The full operation, at most 5 attempts: sets "Host" and "Connection:
  // close", lets `auth` sign, exchanges, follows 301/302/303/307 (changing
  // the request's URL fields) and pauses after 429. True with the server's
  // status otherwise, also for errors such as 404, and after 5 redirects or
  // 429s with the last status and an empty body. A redirect without a usable
  // Location fails (false) with a message in the body. A redirect to another
  // scheme, host or port drops the request's credential headers
  // (isCredentialHeader, "X-Amz-*") and user information; when `auth` would
  // sign for the new target and refuses to (HTTPAuth::signsAfterRedirect),
  // perform fails instead, with the redirect's status, a body naming both
  // URLs (masked) and the request left as it was sent.
  bool perform(HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth);

  // The route of this client's requests (see HTTPOpener::describe); "" before init.
  std::string describe() const;

  std::string caCert;      // DER certificate to trust besides the system's roots
  std::string clientCert;  // DER client certificate
  std::string clientKey;   // DER private key of the client certificate
  const std::vector<std::string>* trustedCerts = nullptr;  // further DER certificates; not owned
  int connectTimeoutMs = 0;  // > 0: a connect limit below the stall bound (the credential lookups use it)

 private:
  std::unique_ptr<HTTPOpener> opener_;
};

// The process's client without certificates, built and initialised on first
// use from the environment of that moment; used by every remote input.
HTTPClient& defaultHTTPClient();
