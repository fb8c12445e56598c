// AuthChallenge.cpp: a small parser of challenge lists.
#include "base/http/AuthChallenge.h"

#include <cstring>

#include "base/http/HTTPText.h"

namespace {

constexpr std::size_t kMaxToken = 1023;

class ChallengeText {
 public:
  explicit ChallengeText(const std::string& text) : t_(text) {}

  bool atEnd() const { return pos_ == t_.size(); }
  char peek() const { return t_[pos_]; }
  void skip() { ++pos_; }

  std::size_t skipBlanks() {
    std::size_t from = pos_;
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t')) ++pos_;
    return pos_ - from;
  }

  // The longest run of non-separators; false when empty or too long.
  bool token(std::string& out) {
    std::size_t from = pos_;
    while (pos_ < t_.size() && !isSeparator(t_[pos_])) ++pos_;
    out = t_.substr(from, pos_ - from);
    return !out.empty() && out.size() <= kMaxToken;
  }

  // At a double quote: the text up to the closing quote, "\" taking the next
  // character literally.
  bool quoted(std::string& out) {
    out.clear();
    ++pos_;
    while (pos_ < t_.size()) {
      char c = t_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ == t_.size()) return false;
        c = t_[pos_++];
      }
      out += c;
      if (out.size() > kMaxToken) return false;
    }
    return false;
  }

  // After a parameter value: a comma (and the blanks after it) or the end.
  bool listSeparator() {
    skipBlanks();
    if (atEnd()) return true;
    if (peek() != ',') return false;
    skip();
    skipBlanks();
    return true;
  }

 private:
  static bool isSeparator(char c) { return c != '\0' && std::strchr("\"(),/:;<=>?@[\\]{} \t", c); }

  const std::string& t_;
  std::size_t pos_ = 0;
};

}  // namespace

bool parseAuthChallenges(const std::string& text, std::vector<AuthChallenge>& out) {
  out.clear();
  ChallengeText in(text);
  std::string scheme;
  std::size_t blanksAfterScheme = 0;
  bool haveScheme = false;  // a parameter position held the next challenge's scheme
  while (true) {
    if (!haveScheme) {
      in.skipBlanks();
      if (in.atEnd()) return !out.empty();
      if (!in.token(scheme)) return false;
      blanksAfterScheme = in.skipBlanks();
    }
    haveScheme = false;
    AuthChallenge challenge;
    challenge.scheme = lowerCase(scheme);
    if (blanksAfterScheme == 0 || in.atEnd()) {
      // A scheme alone: a comma or the end must follow.
      if (!in.atEnd()) {
        if (in.peek() != ',') return false;
        in.skip();
        in.skipBlanks();
      }
      out.push_back(std::move(challenge));
      continue;
    }
    while (!in.atEnd()) {
      std::string name, value;
      if (!in.token(name)) return false;
      std::size_t blanks = in.skipBlanks();
      if (in.atEnd() || in.peek() != '=') {
        // Not a parameter: the next challenge's scheme (also when it is the
        // last word of the list, as in "Basic realm=x, Negotiate").
        scheme = name;
        blanksAfterScheme = blanks;
        haveScheme = true;
        break;
      }
      in.skip();
      in.skipBlanks();
      if (!in.atEnd() && in.peek() == '"') {
        if (!in.quoted(value)) return false;
      } else if (!in.token(value)) {
        return false;
      }
      if (!in.listSeparator()) return false;
      challenge.params.emplace(lowerCase(name), value);
    }
    out.push_back(std::move(challenge));
  }
}
