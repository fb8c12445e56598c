// S3File.cpp: object names, the store's address and the signer.
#include "readdata/stream/S3File.h"

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "base/http/AWSAuth.h"
#include "base/http/AWSCredentials.h"
#include "base/text/UrlText.h"

namespace {

const char kStoreDomain[] = "s3.amazonaws.com";

const char* endpointOverride() {
  // The S3-specific variable is tried first, and one that is set but empty counts as unset, so the
  // search moves on to the next.
  for (const char* name : {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return nullptr;
}

// Null, with why in `failure`, when no credentials can be found.
std::unique_ptr<AWSAuth> makeSigner(std::string& failure) {
  try {
    return std::make_unique<AWSAuth>(getAWSCredentials(), "s3");
  } catch (const std::exception& e) {
    failure = e.what();
    return nullptr;
  }
}

}  // namespace

S3File::S3File(const char* url, const char* mode) : HTTPFile(mode) {
  if (errnum != 0) return;
  std::string scheme, bucket, port, user, password, key, query;
  splitUrl(url, scheme, bucket, port, user, password, key, query);
  // The key keeps its leading slash, so "/" alone has size 1 and counts as an empty key.
  if (scheme != "s3" || bucket.empty() || !port.empty() || !user.empty() || !password.empty() ||
      key.size() < 2 || !query.empty()) {
    errno = errnum = ENOENT;
    return;
  }
  askedUrl_ = maskUrlSecrets(url);
  signer = makeSigner(failure_);
  if (!signer) {
    errno = errnum = EACCES;
    return;
  }
  // A borrowed pointer: the signer member owns the object and must stay in place as long as auth
  // is used.
  auth = signer.get();
  request.method = "GET";
  if (const char* endpoint = endpointOverride()) {
    std::string ignoredUser, ignoredPassword, ignoredPath, ignoredQuery;
    splitUrl(endpoint, request.scheme, request.host, request.port, ignoredUser, ignoredPassword,
             ignoredPath, ignoredQuery);
    // Bucket "b" and key "/k" give "/b/k"; any path or query in the endpoint is ignored.
    request.path = "/" + bucket + key;
  } else {
    request.scheme = "https";
    request.host = bucket + "." + kStoreDomain;
    request.path = key;
    signer->setPublicStore(true);
  }
  request.headers["Connection"] = "close";
  stat();
}

S3File::S3File(CloneOf, const S3File& source) : HTTPFile(CloneOf{}, source) {
  // The clone makes a signer of its own, so its auth pointer does not depend on the source's
  // lifetime.
  signer = makeSigner(failure_);
  if (!signer) {
    errno = errnum = EACCES;
    return;
  }
  signer->setPublicStore(source.signer->publicStore());
  auth = signer.get();
}

// Defined here, where AWSAuth is a complete type, because destroying the unique_ptr needs its
// definition.
S3File::~S3File() = default;

std::unique_ptr<IOHandle> S3File::clone() {
  std::unique_ptr<IOHandle> copy(new S3File(CloneOf{}, *this));
  // The failed copy is destroyed on return, so its error code and text are first carried over to
  // this object.
  if (copy->error() != 0) {
    errnum = copy->error();
    failure_ = copy->error_text();
    return nullptr;
  }
  return copy;
}
