// ReadHelpTest.cpp: the read help topics as the kestrova binary prints them,
// which also shows that the self-registering filters are linked into it.
#include "readdata/filter/ReadHelp.h"

#include <gtest/gtest.h>

#include <string>

#include "testutil/ShellCommand.h"

namespace {

// Runs kestrova with `args`; standard error only.
std::string stderrOf(const std::string& args, int& status) {
  CommandResult r = runCommand(std::string(KESTROVA_BINARY) + " " + args + " 2>&1 >/dev/null");
  status = r.status;
  return r.out;
}

}  // namespace

TEST(ReadHelpTest, KestrovaPrintsTheReadTopics) {
  int status = -1;
  std::string list = stderrOf("--help read_filter", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(list,
            "\nAvailable read filters:\n  OverclippingFilter\n  QualCalFilter\n"
            "\nFor specific read filter help information, type\n"
            "  driver --help read_filter read_filter_name\n");
  EXPECT_EQ(stderrOf("--help read_filter MapQualFilter", status),
            "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT\n\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(stderrOf("--help read_filter FlagFilter", status),
            "Unknown ReadFilter name FlagFilter\n");
  EXPECT_EQ(status, 1);

  std::string mask = stderrOf("--help read_flag_mask", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mask.rfind("  --read_flag_mask drop=xxx,pass=yyy\n\n", 0), 0u);
  EXPECT_NE(mask.find("        DUP\t0x400\tPCR or optical duplicate\n"), std::string::npos);
}
