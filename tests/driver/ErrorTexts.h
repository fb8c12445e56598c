// ErrorTexts.h: checks that a run failed and said each expected text, in order.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunTool.h"

// A run that must end non-zero with every one of `texts` on standard error,
// each after the one before it.
inline void expectFailureSaying(const ToolResult& r, const std::vector<std::string>& texts) {
  EXPECT_NE(r.status, 0);
  std::size_t at = 0;
  for (const std::string& text : texts) {
    at = r.err.find(text, at);
    ASSERT_NE(at, std::string::npos) << "missing: " << text << "\n" << r.err;
  }
}
