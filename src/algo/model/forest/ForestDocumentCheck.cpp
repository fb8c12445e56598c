// ForestDocumentCheck.cpp: a recursive-descent reading of the YAML subset that
// cv::FileStorage writes. Every step consumes text or ends the check, nesting
// is bounded, so the check ends on any input.
#include "algo/model/forest/ForestDocumentCheck.h"

#include "base/text/FieldParse.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace model {

namespace {

constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxToken = 64;
constexpr std::size_t kMaxKeys = 256;

bool isWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isWordChar(char c) { return isWordStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [sign] digits [. [digits]] [e [sign] digits], or .Nan, .Inf, -.Inf, +.Inf:
// the spellings of OpenCV's number writer.
bool isNumber(std::string_view t) {
  if (t == ".Nan" || t == ".Inf" || t == "-.Inf" || t == "+.Inf") return true;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  const std::size_t digits = i;
  while (i < t.size() && isDigit(t[i])) ++i;
  if (i == digits) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    const std::size_t expDigits = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    if (i == expDigits) return false;
  }
  return i == t.size();
}

bool isWord(std::string_view t) {
  if (t.empty() || !isWordStart(t[0])) return false;
  for (char c : t)
    if (!isWordChar(c)) return false;
  return true;
}

class Checker {
 public:
  explicit Checker(std::string_view text) : t_(text) {}

  void document() {
    const std::string_view first = restOfLine();
    if (first != "%YAML:1.0" && first != "%YAML 1.0") fail("the document does not begin with %YAML:1.0");
    nextLine();
    if (restOfLine() != "---") fail("no \"---\" after the %YAML line");
    nextLine();
    skipEmptyLines();
    if (atEnd()) fail("the document holds nothing");
    if (indentHere() != 0) fail("the top level is indented");
    blockMap(0, 1);
    if (!atEnd()) fail("text after the top-level map");
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("forest document line " + std::to_string(line_) + ": " + what);
  }

  bool atEnd() const { return at_ >= t_.size(); }
  char peek() const { return atEnd() ? '\0' : t_[at_]; }

  std::string_view restOfLine() const {
    const std::size_t nl = t_.find('\n', at_);
    return t_.substr(at_, (nl == std::string_view::npos ? t_.size() : nl) - at_);
  }
  // From inside a line to the start of the next; a line that does not end
  // with a newline ends the text.
  void nextLine() {
    const std::size_t nl = t_.find('\n', at_);
    at_ = nl == std::string_view::npos ? t_.size() : nl + 1;
    ++line_;
  }
  void skipEmptyLines() {
    while (!atEnd() && t_[at_] == '\n') {
      ++at_;
      ++line_;
    }
  }
  // The indentation of the line at at_ (a line start), without consuming it.
  int indentHere() const {
    std::size_t i = at_;
    while (i < t_.size() && t_[i] == ' ') ++i;
    if (i < t_.size() && t_[i] == '\t') fail("a tab in the indentation");
    return static_cast<int>(i - at_);
  }
  // Trailing blanks, then the end of the line.
  void endOfLine() {
    while (peek() == ' ') ++at_;
    if (atEnd()) return;
    if (peek() != '\n') fail("unexpected " + quotedField(restOfLine()));
    nextLine();
  }

  void checkDepth(int depth) const {
    if (depth > kMaxDepth) fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  std::string_view word() {
    const std::size_t from = at_;
    if (!isWordStart(peek())) fail("a key that is no word: " + quotedField(restOfLine()));
    while (!atEnd() && isWordChar(t_[at_])) ++at_;
    if (at_ - from > kMaxToken) fail("a key of more than " + std::to_string(kMaxToken) + " characters");
    return t_.substr(from, at_ - from);
  }

  // The child of a key or "-" that ends its line: a block at a deeper
  // indentation, or nothing (an empty value) when the next line is not deeper.
  void childBlock(int indent, int depth) {
    skipEmptyLines();
    if (atEnd()) return;
    const int child = indentHere();
    if (child <= indent) return;
    if (t_[at_ + static_cast<std::size_t>(child)] == '-')
      blockSeq(child, depth + 1);
    else
      blockMap(child, depth + 1);
  }

  // What follows "key:" or "-" on its line.
  void valueAfter(int indent, int depth) {
    if (atEnd() || peek() == '\n') {
      nextLineIfAny();
      childBlock(indent, depth);
      return;
    }
    if (peek() != ' ') fail("no blank after the \":\" or \"-\": " + quotedField(restOfLine()));
    while (peek() == ' ') ++at_;
    if (peek() == '\n' || atEnd()) {
      nextLineIfAny();
      childBlock(indent, depth);
      return;
    }
    if (peek() == '!') {
      tag();
      if (atEnd() || peek() == '\n') {
        nextLineIfAny();
        childBlock(indent, depth);
        return;
      }
      if (peek() != ' ') fail("no blank after a tag");
      while (peek() == ' ') ++at_;
      if (peek() != '[' && peek() != '{') fail("a tag followed by " + quotedField(restOfLine()));
    }
    if (peek() == '[' || peek() == '{')
      flow(depth + 1);
    else
      scalar(true);
    endOfLine();
  }

  void nextLineIfAny() {
    if (!atEnd()) nextLine();
  }

  void tag() {
    if (t_.substr(at_, 2) != "!!") fail("a tag that does not begin with \"!!\"");
    at_ += 2;
    const std::size_t from = at_;
    while (!atEnd() && isWordChar(t_[at_])) ++at_;
    if (at_ == from || at_ - from > kMaxToken) fail("a tag that is no type name");
  }

  // A key given twice in one map: the reader would take one of the two.
  void newKey(std::vector<std::string_view>& keys, std::string_view key) const {
    // No map of the writer's holds more than a few keys; the bound keeps
    // this search short.
    if (keys.size() >= kMaxKeys) fail("a map of more than " + std::to_string(kMaxKeys) + " keys");
    for (std::string_view k : keys)
      if (k == key) fail("the key \"" + std::string(key) + "\" twice in one map");
    keys.push_back(key);
  }

  // Steps past the indentation of the block's next line; false where the
  // block ends (the text ends, or a line of less indentation).
  bool nextLineOf(int indent) {
    skipEmptyLines();
    if (atEnd()) return false;
    const int here = indentHere();
    if (here < indent) return false;
    if (here > indent) fail("unexpected indentation");
    at_ += static_cast<std::size_t>(here);
    return true;
  }

  void blockMap(int indent, int depth) {
    checkDepth(depth);
    std::vector<std::string_view> keys;
    while (nextLineOf(indent)) {
      if (peek() == '-') fail("a sequence item inside a map");
      newKey(keys, word());
      if (peek() != ':') fail("a key without \":\": " + quotedField(restOfLine()));
      ++at_;
      valueAfter(indent, depth);
    }
  }

  void blockSeq(int indent, int depth) {
    checkDepth(depth);
    while (nextLineOf(indent)) {
      if (peek() != '-') fail("a map key inside a sequence");
      ++at_;
      valueAfter(indent, depth);
    }
  }

  // Blanks and line ends between the tokens of a flow collection.
  void flowSpace() {
    for (;;) {
      if (peek() == ' ') {
        ++at_;
      } else if (peek() == '\n') {
        ++at_;
        ++line_;
      } else {
        return;
      }
    }
  }

  void flow(int depth) {
    checkDepth(depth);
    const char open = peek();
    const char close = open == '[' ? ']' : '}';
    ++at_;
    flowSpace();
    if (peek() == close) {
      ++at_;
      return;
    }
    std::vector<std::string_view> keys;
    for (;;) {
      if (atEnd()) fail("the text ends inside a flow collection");
      if (open == '{') {
        newKey(keys, word());
        flowSpace();
        if (peek() != ':') fail("a flow-map key without \":\"");
        ++at_;
        flowSpace();
      }
      if (peek() == '[' || peek() == '{')
        flow(depth + 1);
      else
        scalar(false);
      flowSpace();
      if (peek() == close) {
        ++at_;
        return;
      }
      if (peek() != ',') fail(std::string("no \",\" or \"") + close + "\" after an element");
      ++at_;
      flowSpace();
    }
  }

  // A number, a word or a quoted text, ended by the line's end (block) or by
  // a blank, ",", "]" or "}" (flow).
  void scalar(bool block) {
    const std::size_t from = at_;
    if (peek() == '"') {
      ++at_;
      while (!atEnd() && t_[at_] != '"') {
        const unsigned char c = static_cast<unsigned char>(t_[at_]);
        if (!isPrintableAscii(c) || c == '\\') fail("a quoted text holding " + quotedField(t_.substr(at_, 1)));
        ++at_;
      }
      if (atEnd()) fail("a quoted text without its closing quote");
      ++at_;
      if (at_ - from > kMaxToken + 2) fail("a text of more than " + std::to_string(kMaxToken) + " characters");
      return;
    }
    while (!atEnd()) {
      const char c = t_[at_];
      if (c == '\n' || c == ' ' || (!block && (c == ',' || c == ']' || c == '}'))) break;
      ++at_;
      if (at_ - from > kMaxToken) fail("a value of more than " + std::to_string(kMaxToken) + " characters");
    }
    const std::string_view v = t_.substr(from, at_ - from);
    if (v.empty()) fail("an empty value");
    if (!isNumber(v) && !isWord(v)) fail("a value that is no number or word: " + quotedField(v));
  }

  std::string_view t_;
  std::size_t at_ = 0;
  int line_ = 1;
};

}  // namespace

void checkForestDocument(std::string_view text) { Checker(text).document(); }

}  // namespace model
