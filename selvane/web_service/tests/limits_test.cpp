// Bounds on outside JSON and the worker threads, on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "selvane/web_service/json_limits.h"
#include "selvane/web_service/worker_pool.h"

namespace ws = selvane::web_service;
using namespace std::chrono_literals;

namespace {

std::string Nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonLimits, NestingIsMeasuredOnTheFirstValueOnly) {
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {"", true},
      {"5", true},
      {"\"[[[[\"", true},                      // brackets inside a string
      {"\"x\" " + Nested(300), true},            // after the first value: not read
      {Nested(256), true},
      {Nested(257), false},
      {Nested(257, '{', '}'), false},
      {"{\"a\":" + Nested(255) + "}", true},
      {"{\"a\":" + Nested(256) + "}", false},
      {"[\"\\\"]\"," + Nested(255) + "]", true},  // an escaped quote does not end the string
      {Nested(10) + " " + Nested(300), true},    // trailing text after the first value
      {std::string(100000, '['), false},         // unterminated and deep
      {"\xEF\xBB\xBF" + Nested(257), false},     // behind a byte-order mark, which the parser skips
      {"\xEF\xBB\xBF" + Nested(256), true},
      {"\xEF\xBB\xBF\"x\" " + Nested(300), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws::WithinNesting(c.text), c.within) << c.text.substr(0, 40);
  }
  EXPECT_FALSE(ws::WithinNesting(Nested(3), 2));
  EXPECT_TRUE(ws::WithinNesting(Nested(2), 2));
}

// A value far deeper than any parse would let through: the walkers must not
// recurse on it.
nlohmann::ordered_json DeepValue(size_t depth) {
  nlohmann::ordered_json v = 1.5;
  for (size_t i = 0; i < depth; ++i) {
    nlohmann::ordered_json o = (i % 2) ? nlohmann::ordered_json::object() : nlohmann::ordered_json::array();
    if (o.is_object()) {
      // The deep member last: an ordered object copies its members when it grows.
      o["a"] = i;
      o["z"] = std::move(v);
    } else {
      o.push_back(std::move(v));
    }
    v = std::move(o);
  }
  return v;
}

TEST(JsonLimits, WalkersDoNotRecurse) {
  auto deep = DeepValue(100000);
  size_t n = 0;
  EXPECT_TRUE(ws::EveryValue(deep, [&](const nlohmann::ordered_json&) { return ++n, true; }));
  EXPECT_EQ(n, 100000u + 1 + 50000);
  auto sorted = ws::ConvertJSON<nlohmann::json>(deep);
  size_t m = 0;
  EXPECT_TRUE(ws::EveryValue(sorted, [&](const nlohmann::json&) { return ++m, true; }));
  EXPECT_EQ(m, n);
  // Stops at the first refusal.
  size_t k = 0;
  EXPECT_FALSE(ws::EveryValue(deep, [&](const nlohmann::ordered_json& v) { return ++k, !v.is_number_float(); }));
  EXPECT_LT(k, n);
}

TEST(JsonLimits, ConvertKeepsEveryValueAndSortsKeysWhenAsked) {
  auto in = nlohmann::ordered_json::parse(
      R"({"z":[1,-2,18446744073709551615,2.5,"s",true,null,{"y":{},"b":[]}],"a":{"k":[[]],"c":false}})");
  auto sorted = ws::ConvertJSON<nlohmann::json>(in);
  EXPECT_EQ(sorted.dump(), R"({"a":{"c":false,"k":[[]]},"z":[1,-2,18446744073709551615,2.5,"s",true,null,{"b":[],"y":{}}]})");
  EXPECT_TRUE(sorted["z"][0].is_number_unsigned() || sorted["z"][0].is_number_integer());
  EXPECT_TRUE(sorted["z"][2].is_number_unsigned());
  auto back = ws::ConvertJSON<nlohmann::ordered_json>(sorted);
  EXPECT_EQ(back.dump(), sorted.dump());
  EXPECT_EQ(ws::ConvertJSON<nlohmann::json>(nlohmann::ordered_json("x")), "x");
}

TEST(WorkerPool, RunsTasksOnThreadsMadeOnDemandUpToTheCap) {
  ws::WorkerPool pool(3, 200ms);
  EXPECT_EQ(pool.Threads(), 0u);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> running{0}, done{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.Post([&, gate] {
      ++running;
      gate.wait();
      ++done;
    }));
  }
  auto until = std::chrono::steady_clock::now() + 20s;
  while (running.load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(running.load(), 3);  // the cap; the other two wait their turn
  EXPECT_EQ(pool.Threads(), 3u);
  release.set_value();
  until = std::chrono::steady_clock::now() + 20s;
  while (done.load() < 5 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done.load(), 5);
  // Threads without work end by themselves.
  until = std::chrono::steady_clock::now() + 20s;
  while (pool.Threads() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.Threads(), 0u);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.Post([&] { ran = true; }));
  until = std::chrono::steady_clock::now() + 20s;
  while (!ran.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran.load());
}

TEST(WorkerPool, DestructorRunsWhatIsQueuedAndJoins) {
  std::atomic<int> done{0};
  {
    ws::WorkerPool pool(1, 10s);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pool.Post([&] {
        std::this_thread::sleep_for(20ms);
        ++done;
      }));
    }
  }
  EXPECT_EQ(done.load(), 4);
}

}  // namespace
