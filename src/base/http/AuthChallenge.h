// AuthChallenge.h: the challenges of a "Proxy-Authenticate" header (RFC 7235
// section 2.1: auth-scheme, then auth-params).
#pragma once
#include <map>
#include <string>
#include <vector>

struct AuthChallenge {
  std::string scheme;                         // in lower case
  std::map<std::string, std::string> params;  // names in lower case; the first value of a name wins
};

// Parses `text` into `out` (cleared first). False when the text does not
// parse or holds no challenge. Tokens and quoted strings are limited to 1023
// characters.
bool parseAuthChallenges(const std::string& text, std::vector<AuthChallenge>& out);
