// UrlText.h: URL texts outside the HTTP client: hiding the secrets they may
// carry (a password, a presigned URL's signature or token) wherever a text is
// printed or stored, and naming the files beside a remote object (its index).
#pragma once
#include <string>
#include <string_view>

// The text that stands for a hidden secret.
extern const char kHiddenCredential[];

// `text` with every URL in it ("scheme://...", up to a blank, a quote, "<" or
// ">", without the punctuation of a sentence after it) made safe to print and
// store: the password of its user information and
// the value of each query parameter that carries a credential
// (isCredentialQueryName) become kHiddenCredential. Everything else, and a
// text without URLs, is returned unchanged. The one mask for messages,
// command-line echoes, crash reports, request dumps and output headers.
std::string maskUrlSecrets(std::string_view text);

// True for query parameter names whose values are credentials, in any letter
// case: sig, signature, token, key, password, passwd, pwd, secret, apikey,
// api_key, awsaccesskeyid, and every name ending in "signature", "token",
// "secret", "password" or "credential" (X-Amz-Signature, X-Amz-Credential,
// X-Amz-Security-Token, X-Goog-Signature, access_token ...).
bool isCredentialQueryName(std::string_view name);

// True for the paths that name remote objects: "http://", "https://", "s3://".
bool isRemotePath(std::string_view path);

// A remote path cut before its query: `base` is the object's URL, `query` the
// rest from the "?" on ("" without one). A local path is all `base`: "?" is an
// ordinary character of file names.
struct PathAndQuery {
  std::string base;
  std::string query;
};
PathAndQuery splitPathQuery(const std::string& path);

// The name of a file beside `path` with `suffix` added to its name: path +
// suffix, but for a URL with a query the suffix goes before the query, as
// other tools look it up: "https://h/x.bam?sig=1" + ".bai" gives
// "https://h/x.bam.bai?sig=1".
std::string pathWithSuffix(const std::string& path, const std::string& suffix);

// `path` with its last `extensionLength` characters (before a URL's query)
// replaced by `suffix`: ("https://h/x.bam?sig=1", 4, ".bai") gives
// "https://h/x.bai?sig=1". The caller checks that the extension is there.
std::string pathWithExtensionReplaced(const std::string& path, std::size_t extensionLength,
                                      const std::string& suffix);

// The extension test of a path, made on its name before a URL's query: true
// when that name ends in `extension`, compared without regard to case.
bool pathEndsWith(const std::string& path, std::string_view extension);
