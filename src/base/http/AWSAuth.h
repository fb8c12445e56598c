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

  // Signs again only within the same store: the same host and port (never
  // from https to http), or, once publicStore() is set, from one https
  // endpoint of the public store's service to another (a bucket's region:
  // isPublicStoreEndpoint).
  bool signsAfterRedirect(const HTTPRequest& from, const HTTPRequest& to) const override;
  // The requests go to the public store, whose endpoints redirect to each
  // other; without it (a store named by its own URL) only its host is signed for.
  void setPublicStore(bool on) { publicStore_ = on; }
  bool publicStore() const { return publicStore_; }

 private:
  AWSCredentials* credentials_;
  std::string service_;
  bool publicStore_ = false;
};

// True for host names of the public store's object service (any letter
// case): s3.amazonaws.com, s3-REGION.amazonaws.com, s3.REGION.amazonaws.com
// and s3.dualstack.REGION.amazonaws.com, each also under a bucket's name.
bool isPublicStoreEndpoint(const std::string& host);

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
