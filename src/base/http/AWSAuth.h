// AWSAuth.h: AWS Signature Version 4 ("AWS4-HMAC-SHA256") request signing for
// the object store.
#pragma once
#include <ctime>
#include <string>

#include "base/http/HTTPAuth.h"

class AWSCredentials;
struct AWSKeys;

// Signs each attempt afresh: refreshes the credentials, copies their keys and
// region under credentialsMutex, and replaces the signing headers and
// "Authorization". Several threads may sign different requests at once.
class AWSAuth : public HTTPAuth {
 public:
  // `credentials` must outlive the signer (the process's object does).
  AWSAuth(AWSCredentials* credentials, std::string service)
      : credentials_(credentials), service_(std::move(service)) {}
  void sign(HTTPRequest& request) override;

 private:
  AWSCredentials* credentials_;
  std::string service_;
};

// Sets "X-Amz-Date", "X-Amz-Content-SHA256", "Host" (the host without port),
// "X-Amz-Security-Token" (with a session token) and "Authorization", and makes
// the method upper case. Signs "host", "content-type" and "x-amz-*" headers,
// their values trimmed and inner runs of blanks taken as one space; the path
// and query are signed exactly as the request holds them. `now` is the
// signing time (seconds since the epoch).
void signRequestV4(HTTPRequest& request, const std::string& service, const AWSKeys& keys,
                   std::time_t now);
// The same at the current time.
void signRequestV4(HTTPRequest& request, const std::string& service, const AWSKeys& keys);

// SHA-256 of `data` in lower-case hexadecimal.
std::string sha256Hex(const std::string& data);
