// AWSCredentials.cpp: the credential sources, the INI reader and the
// instance-metadata lookups.
#include "base/http/AWSCredentials.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/http/HTTPAuth.h"
#include "base/http/HTTPClient.h"
#include "base/http/HTTPRequest.h"

// Gathers signing keys and a region from files, the instance-metadata endpoint and the
// environment, and renews them while the process runs. The constructor goes through the sources in
// order and records in credentialsFile_ which one refresh() must consult later, with stamp_ as
// that source's file time or key expiry. readIniSection() and fetchInstanceCredentials() share one
// result code: 0 for new values, 1 for nothing to do, -1 for failure. Slow work runs without this
// mutex, which is held only to swap or copy keys and to publish the process's object.
std::mutex credentialsMutex;

namespace {

// Shared by both refresh sources: changing it moves the credentials file's recheck as well as the
// lead time before role keys expire.
constexpr int kRecheckSeconds = 300;
const char kDefaultEndpoint[] = "169.254.169.254";

std::string trimSpace(const std::string& s) {
  std::size_t first = 0, last = s.size();
  while (first < last && std::isspace(static_cast<unsigned char>(s[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(s[last - 1]))) --last;
  return s.substr(first, last - first);
}

// A missing key and an empty value look the same to callers: both give "".
std::string valueOf(const std::map<std::string, std::string>& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? "" : it->second;
}

// One GET on the instance-metadata endpoint; the body on status 200.
bool metadataGet(const std::string& path, std::string& body) {
  HTTPRequest request;
  request.method = "GET";
  request.scheme = "http";
  request.host = kDefaultEndpoint;
  // An empty variable counts as unset. Only the host and port of the URL are used; the request
  // keeps plain http and the caller's path.
  if (const char* endpoint = std::getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT"); endpoint && *endpoint) {
    std::string scheme, user, password, ignoredPath, query;
    splitUrl(endpoint, scheme, request.host, request.port, user, password, ignoredPath, query);
  }
  request.path = path;
  request.direct = 1;
  HTTPClient client;
  // Off the cloud there is no endpoint: a dropped connect must not hang a run.
  client.connectTimeoutMs = 1000;
  client.init();
  HTTPResponse response;
  HTTPAuth none;
  // `body` is written only on success, so a failed lookup leaves the caller's string as it was.
  if (!client.perform(request, response, none) || response.status != 200) return false;
  body = response.body;
  return true;
}

// "%Y%m%dT%H%M%SZ", or the endpoint's own ISO form "%Y-%m-%dT%H:%M:%SZ", in UTC.
bool parseExpiration(const std::string& text, std::int64_t& out) {
  for (const char* format : {"%Y%m%dT%H%M%SZ", "%Y-%m-%dT%H:%M:%SZ"}) {
    // Cleared for each format, so fields filled by a failed first try don't leak into the second.
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    // The whole text must be used up; trailing characters make the format fail.
    if (end != nullptr && *end == '\0') {
      // timegm() reads the fields as UTC, where mktime() would apply the local time zone:
      // "19700102T000000Z" gives 86400.
      out = timegm(&tm);
      return true;
    }
  }
  return false;
}

// HOME is taken even when it is empty, and the constructor then skips the default files. Otherwise
// the password entry of the effective user decides.
std::string homeDirectory(bool useEnvironment) {
  if (useEnvironment)
    if (const char* home = std::getenv("HOME")) return home;
  if (passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";
}

}  // namespace

int readIniSection(const std::string& path, const std::string& section,
                   std::map<std::string, std::string>& out, std::int64_t* stamp) {
  if (stamp != nullptr) {
    std::int64_t now = std::time(nullptr);
    if (*stamp + kRecheckSeconds >= now) return 1;
    struct stat st;
    // The time is taken before the file is opened, so a write in between that gives a later mtime
    // is still noticed by a later call.
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (st.st_mtime <= *stamp) return 1;
    *stamp = st.st_mtime;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) return -1;
  char* raw = nullptr;
  std::size_t capacity = 0;
  bool wanted = false;
  int result = 0;
  while (getline(&raw, &capacity, file.get()) >= 0) {
    std::string line = raw;
    // Everything from the first "#" is dropped, even inside a value; without one, find() gives
    // npos and substr() keeps the whole line.
    line = trimSpace(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      // A section that appears twice is read both times, and one that never appears leaves `out`
      // untouched with result 0.
      wanted = trimSpace(line.substr(1, line.size() - 2)) == section;
      continue;
    }
    if (!wanted) continue;
    // Splits at the first "=", so a value may contain more of them; a repeated key keeps its last
    // value.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      result = -1;
      break;
    }
    out[trimSpace(line.substr(0, eq))] = trimSpace(line.substr(eq + 1));
  }
  // getline() reuses and grows a single buffer, so it is freed once, after the loop, on the
  // malformed-line path too.
  std::free(raw);
  return result;
}

int fetchInstanceCredentials(std::map<std::string, std::string>& out, std::int64_t* expiry) {
  // At time 1000 an expiry of 1300 is left alone (1299 < 1300), while 1299 triggers a fetch. An
  // expiry of 0, as the constructor passes, always fetches.
  if (expiry != nullptr && std::time(nullptr) + kRecheckSeconds - 1 < *expiry) return 1;
  const std::string base = "/latest/meta-data/iam/security-credentials/";
  std::string role, reply;
  // The first reply is the role name, which completes the path of the second request.
  if (!metadataGet(base, role) || !metadataGet(base + role, reply)) return -1;
  // With exceptions turned off, malformed JSON comes back as a discarded value, tested on the next
  // line.
  nlohmann::json json = nlohmann::json::parse(reply, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return -1;
  for (const auto& [name, value] : json.items())
    if (value.is_string()) out[name] = value.get<std::string>();
  if (valueOf(out, "Code") != "Success") return -1;
  std::int64_t when = 0;
  // If the expiry doesn't parse, the new keys are still returned but `*expiry` keeps its old
  // value, so the next refresh fetches again.
  if (expiry != nullptr && parseExpiration(valueOf(out, "Expiration"), when)) *expiry = when;
  return 0;
}

// Replaces all three fields together, with "" for a missing name, so an old session token can't
// stay beside new keys. refresh() calls it under credentialsMutex; the constructor needs no lock,
// as no other thread has the object yet.
void AWSCredentials::setKeys(const std::map<std::string, std::string>& values, const char* idKey,
                             const char* secretKey, const char* tokenKey) {
  accessKeyId_ = valueOf(values, idKey);
  secretAccessKey_ = valueOf(values, secretKey);
  sessionToken_ = valueOf(values, tokenKey);
}

AWSCredentials::AWSCredentials(int sources, const char* profile) : sources_(sources) {
  const bool env = (sources & kEnvironment) != 0;
  const char* chosen = profile != nullptr ? profile : env ? std::getenv("AWS_PROFILE") : nullptr;
  profile_ = chosen != nullptr ? chosen : "default";
  // The two files name sections differently: profile "dev" is "profile dev" in the config file but
  // plain "dev" in the credentials file.
  configSection_ = chosen != nullptr ? "profile " + profile_ : "default";
  std::string home = homeDirectory(env);

  if (sources & kFiles) {
    std::map<std::string, std::string> config;
    const char* named = env ? std::getenv("AWS_CONFIG_FILE") : nullptr;
    if (named != nullptr) {
      configFile_ = named;
      if (readIniSection(configFile_, configSection_, config, nullptr) != 0)
        throw std::runtime_error("Failed to load from AWS_CONFIG_FILE " + configFile_);
    } else if (!home.empty()) {
      configFile_ = home + "/.aws/config";
      // The file in the home directory is optional, so a failure only clears its name, whereas a
      // file named by the environment throws.
      if (readIniSection(configFile_, configSection_, config, nullptr) != 0) configFile_.clear();
    }
    if (!config.empty()) {
      setKeys(config, "aws_access_key_id", "aws_secret_access_key", "aws_session_token");
      region_ = valueOf(config, "region");
    }

    std::map<std::string, std::string> credentials;
    std::int64_t stamp = 0;
    named = env ? std::getenv("AWS_SHARED_CREDENTIALS_FILE") : nullptr;
    if (named != nullptr) {
      credentialsFile_ = named;
      if (readIniSection(credentialsFile_, profile_, credentials, &stamp) != 0)
        throw std::runtime_error("Failed to load from AWS_SHARED_CREDENTIALS_FILE " + credentialsFile_);
    } else if (!home.empty()) {
      credentialsFile_ = home + "/.aws/credentials";
      if (readIniSection(credentialsFile_, profile_, credentials, &stamp) != 0) credentialsFile_.clear();
    }
    stamp_ = stamp;
    if (!credentials.empty())
      setKeys(credentials, "aws_access_key_id", "aws_secret_access_key", "aws_session_token");
  }

  if ((sources & kInstanceMetadata) && credentialsFile_.empty()) {
    std::map<std::string, std::string> fetched;
    std::int64_t expiry = 0;
    // Keys of a failed fetch (a reply whose Code is not "Success") are not
    // taken: they would wipe out keys found in the config file.
    if (fetchInstanceCredentials(fetched, &expiry) == 0) {
      // Marks the endpoint as the refresh source; refresh() compares with this value to choose
      // between fetching and reading a file.
      credentialsFile_ = ".";
      stamp_ = expiry;
      setKeys(fetched, "AccessKeyId", "SecretAccessKey", "Token");
    }
  }

  if (env) {
    const char* id = std::getenv("AWS_ACCESS_KEY_ID");
    const char* secret = std::getenv("AWS_SECRET_ACCESS_KEY");
    // The pair is taken whole or not at all, so an id from the environment is never combined with
    // a secret from a file.
    if (id != nullptr || secret != nullptr) {
      if (id == nullptr || secret == nullptr)
        throw std::runtime_error(
            "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");
      accessKeyId_ = id;
      secretAccessKey_ = secret;
      const char* token = std::getenv("AWS_SESSION_TOKEN");
      // Cleared when unset, because a token from an earlier source wouldn't belong to these keys.
      sessionToken_ = token != nullptr ? token : "";
    }
  }
  if (accessKeyId_.empty() || secretAccessKey_.empty())
    throw std::runtime_error("No aws credential configured");

  if (const char* region = env ? std::getenv("AWS_DEFAULT_REGION") : nullptr) region_ = region;
  std::string zone;
  if (region_.empty() && (sources & kInstanceMetadata) &&
      metadataGet("/latest/meta-data/placement/availability-zone", zone)) {
    // A zone is the region plus a letter: "us-east-1a" has its last digit at 8, and the first 9
    // characters are "us-east-1".
    std::size_t lastDigit = zone.find_last_of("0123456789");
    region_ = lastDigit == std::string::npos ? "" : zone.substr(0, lastDigit + 1);
  }
  if (region_.empty()) region_ = "us-east-1";
}

bool AWSCredentials::refresh() {
  if (credentialsFile_.empty()) return true;
  std::map<std::string, std::string> values;
  // Works on a local copy, since the readers update the stamp through a plain pointer and other
  // threads may be refreshing too.
  std::int64_t stamp = stamp_.load();
  int got;
  const char *id, *secret, *token;
  if (credentialsFile_ == ".") {
    got = fetchInstanceCredentials(values, &stamp);
    id = "AccessKeyId", secret = "SecretAccessKey", token = "Token";
  } else {
    got = readIniSection(credentialsFile_, profile_, values, &stamp);
    id = "aws_access_key_id", secret = "aws_secret_access_key", token = "aws_session_token";
  }
  stamp_ = stamp;
  if (got < 0) return false;
  if (got == 0) {
    // Locked only for the swap, so keys() never waits for a file or the network. With result 1
    // nothing was read, and the current keys stay.
    std::lock_guard<std::mutex> lock(credentialsMutex);
    setKeys(values, id, secret, token);
  }
  return true;
}

AWSKeys AWSCredentials::keys() const {
  // Without the lock a concurrent refresh() could pair a new id with an old secret.
  std::lock_guard<std::mutex> lock(credentialsMutex);
  return AWSKeys{accessKeyId_, secretAccessKey_, sessionToken_, region_};
}

AWSCredentials* getAWSCredentials() {
  static std::atomic<AWSCredentials*> process{nullptr};
  // The acquire load pairs with the release store below: a thread that sees the pointer also sees
  // the finished object.
  if (AWSCredentials* made = process.load(std::memory_order_acquire)) return made;
  // Made without the lock (it may take network requests); the first to
  // publish wins and a loser's object is dropped.
  auto fresh = std::make_unique<AWSCredentials>(-1, nullptr);
  std::lock_guard<std::mutex> lock(credentialsMutex);
  // Looks again under the lock, because another thread may have published while this one was
  // building its own.
  if (AWSCredentials* made = process.load(std::memory_order_acquire)) return made;
  process.store(fresh.get(), std::memory_order_release);
  return fresh.release();  // lives until the process ends
}
