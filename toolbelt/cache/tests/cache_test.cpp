/*
 * Checks Memoize with functions that count their runs, so a second call that computed again would
 * show in the count. The table lasts for the whole process, so each test needs functions no other
 * test has memoised.
 */
#include "toolbelt/cache/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> calls{0};
std::string counted() {
  std::string s = "v";
  s += std::to_string(++calls);
  return s;
}
std::string emptyText() {
  ++calls;
  return "";
}
int other() { return 42; }

TEST(Memoize, FirstResultKeptPerFunction) {
  calls = 0;
  EXPECT_EQ(toolbelt::cache::Memoize(&counted), "v1");
  EXPECT_EQ(toolbelt::cache::Memoize(&counted), "v1");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(toolbelt::cache::Memoize(&other), 42);  // a different function, its own entry
}

TEST(Memoize, EmptyResultIsKeptToo) {
  calls = 0;
  EXPECT_EQ(toolbelt::cache::Memoize(&emptyText), "");
  EXPECT_EQ(toolbelt::cache::Memoize(&emptyText), "");
  EXPECT_EQ(calls.load(), 1);
}

int slowOnce() {
  // Keeps the first computation running long enough for other threads to miss the table too;
  // several may compute, so only the values are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return 7;
}

TEST(Memoize, ConcurrentFirstCallsAllGetAValue) {
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      if (toolbelt::cache::Memoize(&slowOnce) != 7) ++bad;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
