// SameText.h: compares two texts that may run to many thousands of lines (a
// run's output, samtools or bcftools view, a metrics table) and, when they
// differ, says where: both line counts, the first differing line and a few
// lines around it on each side.
//
// EXPECT_EQ on two strings makes GoogleTest diff them line by line, in time
// and memory that grow with the product of their line counts: a failure on a
// text of 100,000 lines takes gigabytes and minutes, or the machine. This
// walks both texts once and keeps nothing but the message.
//
//   EXPECT_SAME_TEXT(readFile(one), readFile(eight)) << "extra context";
//   ASSERT_SAME_TEXT(records, commandOutput("samtools view " + bam));
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#define EXPECT_SAME_TEXT(a, b) EXPECT_PRED_FORMAT2(::sametext::sameTextFormat, a, b)
#define ASSERT_SAME_TEXT(a, b) ASSERT_PRED_FORMAT2(::sametext::sameTextFormat, a, b)

namespace sametext {

inline constexpr std::size_t kContextLines = 3;  // shown before and after the first differing line
inline constexpr std::size_t kShownChars = 300;  // of each shown line; longer ones are cut, saying so

// Lines are what newlines end; a last line without one still counts.
inline std::size_t lineCount(std::string_view text) {
  const auto newlines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return newlines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Control characters other than the tab are spelled out, so that a stray
// carriage return or a binary byte shows in the message instead of acting on
// the terminal.
inline void appendVisible(std::string& out, std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t' || (u >= 0x20 && u != 0x7f)) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
}

// One line, cut to kShownChars. `column` (0-based, or npos) is where the
// texts first differ on it: a cut keeps it in view, so that two long lines
// that differ far to the right do not look the same.
inline void appendLine(std::string& out, std::string_view line, std::size_t column) {
  if (line.size() <= kShownChars) {
    appendVisible(out, line);
    return;
  }
  std::size_t from = 0;
  if (column != std::string_view::npos && column >= kShownChars - kShownChars / 4)
    from = std::min(column - kShownChars / 3, line.size() - kShownChars);
  if (from > 0) out += "[" + std::to_string(from) + " chars cut] ";
  appendVisible(out, line.substr(from, kShownChars));
  if (from + kShownChars < line.size())
    out += " [" + std::to_string(line.size() - from - kShownChars) + " more chars cut]";
}

// The lines `first`..`last` (0-based) of `text`, which starts at line 0 at
// offset 0; `start` is the offset of line `first`. Marks line `mark`, and says
// where the text ends and whether its last line lacks a newline.
inline void appendLines(std::string& out, std::string_view text, std::size_t start, std::size_t first,
                        std::size_t last, std::size_t mark, std::size_t markColumn) {
  for (std::size_t i = first; i <= last; ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "  %s %8zu  ", i == mark ? ">" : " ", i + 1);
    out += number;
    if (start >= text.size()) {
      out += "(the text ends before this line)\n";
      return;
    }
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    appendLine(out, text.substr(start, stop - start), i == mark ? markColumn : std::string_view::npos);
    if (end == std::string_view::npos) {
      out += "  (no newline at the end of the text)\n";
      return;
    }
    out += '\n';
    start = end + 1;
  }
}

// A GoogleTest predicate formatter: passes when `a` and `b` hold the same
// bytes; otherwise the failure names both expressions, their line counts, the
// 1-based number and column of the first line that differs, and up to
// kContextLines lines before and after it from each side. Linear in the
// texts' sizes; the message is bounded whatever they are.
inline ::testing::AssertionResult sameTextFormat(const char* aExpr, const char* bExpr, std::string_view a,
                                                 std::string_view b) {
  if (a == b) return ::testing::AssertionSuccess();
  const std::size_t at =
      static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  // The texts agree up to `at`, so the line holding it starts at the same
  // offset in both and has the same number.
  const std::size_t line = static_cast<std::size_t>(std::count(a.begin(), a.begin() + at, '\n'));
  const std::size_t lineStart = at == 0 ? 0 : a.rfind('\n', at - 1) + 1;  // npos + 1 == 0
  std::size_t contextStart = lineStart, firstShown = line;
  while (firstShown > 0 && line - firstShown < kContextLines) {
    contextStart = contextStart - 1 == 0 ? 0 : a.rfind('\n', contextStart - 2) + 1;
    --firstShown;
  }
  const std::size_t lastShown = line + kContextLines;
  const std::size_t column = at - lineStart;

  std::string msg = "The texts differ.\n";
  msg += "  " + std::string(aExpr) + ": " + std::to_string(lineCount(a)) + " lines, " + std::to_string(a.size()) +
         " bytes\n";
  msg += "  " + std::string(bExpr) + ": " + std::to_string(lineCount(b)) + " lines, " + std::to_string(b.size()) +
         " bytes\n";
  msg += "First difference: line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1) +
         " (byte " + std::to_string(at) + ")";
  const bool aEnds = at == a.size(), bEnds = at == b.size();
  if ((aEnds && b.substr(at) == "\n") || (bEnds && a.substr(at) == "\n"))
    msg += ": only the newline at the end of the text";
  else if (aEnds || bEnds)
    msg += std::string(": ") + (aEnds ? aExpr : bExpr) + " ends where the other goes on";
  msg += "\n";
  msg += std::string(aExpr) + ":\n";
  appendLines(msg, a, contextStart, firstShown, lastShown, line, column);
  msg += std::string(bExpr) + ":\n";
  appendLines(msg, b, contextStart, firstShown, lastShown, line, column);
  return ::testing::AssertionFailure() << msg;
}

}  // namespace sametext
