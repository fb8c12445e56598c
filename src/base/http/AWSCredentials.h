// AWSCredentials.h: the keys and region for signing object-store requests,
// gathered once from the environment, the shared config and credentials
// files and the instance-metadata endpoint, and refreshed from their source.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Guards the creation of the process's credentials and every change of their keys.
extern std::mutex credentialsMutex;

struct AWSKeys {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty: none
  std::string region;
};

class AWSCredentials {
 public:
  // Bits of `sources`.
  static constexpr int kInstanceMetadata = 1;
  static constexpr int kFiles = 2;
  static constexpr int kEnvironment = 4;

  // Later sources override earlier ones: the config file (section "default"
  // or "profile NAME"), the credentials file (section NAME), the
  // instance-metadata endpoint when no credentials file was read, then
  // AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY / AWS_SESSION_TOKEN. The profile
  // is `profile`, else AWS_PROFILE, else "default". The region: the config
  // file, AWS_DEFAULT_REGION, the endpoint's availability zone, else
  // "us-east-1". Throws std::runtime_error when no keys are found or a file
  // named by AWS_CONFIG_FILE / AWS_SHARED_CREDENTIALS_FILE cannot be read.
  //
  // The endpoint is 169.254.169.254 unless AWS_EC2_METADATA_SERVICE_ENDPOINT
  // names another ("http://host:port"); it is reached directly, never through
  // a proxy, and a connect waits at most a second.
  AWSCredentials(int sources, const char* profile);

  // Re-reads the refresh source when it changed (credentials file) or its
  // keys expire within 300 s (endpoint). False when the source cannot be
  // read; the keys in hand then stay. Thread-safe.
  bool refresh();

  // A consistent copy of the keys and the region.
  AWSKeys keys() const;

  const std::string& profile() const { return profile_; }
  const std::string& configFile() const { return configFile_; }
  // The refresh source: a credentials file's path, "." for the endpoint, or
  // empty when there is nothing to refresh.
  const std::string& credentialsFile() const { return credentialsFile_; }

 private:
  void setKeys(const std::map<std::string, std::string>& values, const char* idKey,
               const char* secretKey, const char* tokenKey);

  std::string accessKeyId_, secretAccessKey_, sessionToken_, region_;
  std::string configFile_, configSection_, credentialsFile_, profile_;
  std::atomic<std::int64_t> stamp_{0};  // credentials file: its mtime; endpoint: the keys' expiry
  int sources_;
};

// The process's credentials, made on first use with every source allowed.
// A failed construction throws to the caller and is tried again next time.
AWSCredentials* getAWSCredentials();

// Reads `section` of an INI file into `out`: 0 read, 1 left unread (with
// `stamp`: read less than 300 s ago, or not modified since), -1 unreadable or
// a line without "=" in the section (entries read so far stay). "#" starts a
// comment; keys and values are trimmed of white space.
int readIniSection(const std::string& path, const std::string& section,
                   std::map<std::string, std::string>& out, std::int64_t* stamp);

// Fetches role keys from the instance-metadata endpoint into `out`: 0 new
// keys, 1 the keys whose expiry is `expiry` are good for 300 s more, -1 failure.
int fetchInstanceCredentials(std::map<std::string, std::string>& out, std::int64_t* expiry);
