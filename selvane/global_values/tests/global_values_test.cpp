/*
 * Checks the word scan with a table of argument lists, then checks that the process-wide record is
 * fixed at first use. The table calls Scan directly and touches no shared state. The second test
 * needs to make the first Instance call in its process, or its own arguments would come too late.
 */
#include "selvane/global_values/global_values.h"

#include <gtest/gtest.h>

using selvane::global_values::GlobalValues;

TEST(ArgumentScan, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string process, location;
    bool print, sdk;
  };
  // The last word that sets the process wins, so "-n tool sync_time" ends as "sync_time". Words
  // match exactly, so "-L", "--sdk" and "-location" set nothing.
  const Case cases[] = {
      {{"armgate", "boot", "-l", "pc"}, "boot", "pc", false, false},
      {{"armgate", "--", "-l", "controller", "-n", "tool"}, "tool", "controller", false, false},
      {{"armgate", "--", "-l", "controller", "-n", "tool", "sync_time"}, "sync_time", "controller", false, false},
      {{"armgate", "boot", "-l"}, "boot", "", false, false},
      {{"armgate", "-n"}, "", "", false, false},
      // The value word is examined as a word too.
      {{"armgate", "-l", "-sdk"}, "", "-sdk", false, true},
      {{"armgate", "--location", "tp", "--location", "pc"}, "", "pc", false, false},
      {{"armgate", "--name", "boot"}, "boot", "", false, false},
      {{"armgate", "--enabled-print", "-sdk", "-l", "tp"}, "", "tp", true, true},
      {{"armgate", "-L", "tp", "--sdk", "-location"}, "", "", false, false},
      {{"boot"}, "", "", false, false},  // the program name itself is not scanned
      {{}, "", "", false, false},
  };
  for (const auto& c : cases) {
    GlobalValues g = GlobalValues::Scan(c.args);
    EXPECT_EQ(g.GetProcess(), c.process);
    EXPECT_EQ(g.GetLocation(), c.location);
    EXPECT_EQ(g.GetEnabledPrint(), c.print);
    EXPECT_EQ(g.GetSdk(), c.sdk);
  }
}

TEST(ArgumentScan, InstanceUsesGivenArgsOnce) {
  const char* argv[] = {"armgate", "-l", "tp"};
  selvane::global_values::SetArgs(3, argv);
  EXPECT_EQ(selvane::global_values::Instance().GetLocation(), "tp");
  const char* later[] = {"armgate", "-l", "pc"};
  selvane::global_values::SetArgs(3, later);
  EXPECT_EQ(selvane::global_values::Instance().GetLocation(), "tp");
}
