// S3File.h: an object of an S3-compatible store, s3://bucket/key, read like an
// HTTPFile with every request signed (Signature Version 4, service "s3").
#pragma once
#include <memory>

#include "readdata/stream/HTTPFile.h"

class AWSAuth;

// Virtual-hosted addressing over https: the host is the bucket's name under
// the store's public domain. AWS_ENDPOINT_URL_S3, else AWS_ENDPOINT_URL, names
// another store ("http://host:port"), addressed by path (/bucket/key).
// Credentials come from getAWSCredentials(); when none can be found the open
// fails with EACCES, and error_text() says why.
class S3File : public HTTPFile {
 public:
  // A URL with an empty bucket or key, or with a port, user information or
  // query, fails with ENOENT.
  S3File(const char* url, const char* mode);
  ~S3File() override;

  [[nodiscard]] std::unique_ptr<IOHandle> clone() override;

 private:
  S3File(CloneOf, const S3File& source);

  std::unique_ptr<AWSAuth> signer;
};
