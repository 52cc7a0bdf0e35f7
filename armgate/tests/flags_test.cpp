/*
 * Pins how armgate::FlagSet reads a command line: the accepted spellings, the exact error texts
 * and the usage text. Two tables run through parse(), which builds a new set with the same three
 * flags for each row, so no value carries over. The usage test registers the flags itself and
 * never parses.
 */
#include <gtest/gtest.h>

#include "armgate/nodes/armgate/flags.h"

namespace {

struct Parsed {
  armgate::FlagSet::Result result;
  std::string ip;
  int64_t port;
  bool sdk;
  std::string message;
  std::vector<std::string> rest;
};

// The flags are bound to fields of p, so Parse writes the values straight into the result. Errors
// come back in message and the words left over in rest.
Parsed parse(std::vector<std::string> args) {
  armgate::FlagSet fs("armgate");
  Parsed p{};
  fs.String(&p.ip, "ip", "", "controller ip override (e.g., 192.168.1.10)");
  fs.Int(&p.port, "port", 0, "Proxy service port override (e.g., 8080)");
  fs.Bool(&p.sdk, "sdk", false, "SDK mode");
  p.result = fs.Parse(args, &p.message);
  p.rest = fs.Args();
  return p;
}

using R = armgate::FlagSet::Result;

// Numbers follow their prefix: 0x1F90 is 4096 + 3840 + 144 = 8080, and both 017 and 0o17 are octal
// 15. Parsing stops at the first word that is not a flag, so in "x rest -port 9" the port stays 0.
// "--" also stops it and is dropped, while a lone "-" is kept in rest.
TEST(Flags, Forms) {
  struct Case {
    std::vector<std::string> args;
    std::string ip;
    int64_t port;
    bool sdk;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "", 0, false, {}},
      {{"-ip", "10.0.0.2"}, "10.0.0.2", 0, false, {}},
      {{"--ip=10.0.0.3", "--port", "8080"}, "10.0.0.3", 8080, false, {}},
      {{"-port=0x1F90"}, "", 8080, false, {}},
      {{"-port", "-5"}, "", -5, false, {}},
      {{"-sdk", "-port", "7"}, "", 7, true, {}},
      {{"-sdk", "false"}, "", 0, true, {"false"}},  // a switch takes no next word
      {{"-sdk=false", "-ip", "a"}, "a", 0, false, {}},
      {{"-ip", "x", "rest", "-port", "9"}, "x", 0, false, {"rest", "-port", "9"}},
      {{"--", "-port", "9"}, "", 0, false, {"-port", "9"}},
      {{"-", "-port", "9"}, "", 0, false, {"-", "-port", "9"}},
      {{"-ip="}, "", 0, false, {}},
      {{"-port", "0o17"}, "", 15, false, {}},
      {{"-port", "017"}, "", 15, false, {}},
      {{"-port", "1_000"}, "", 0, false, {}},  // refused below
  };
  // i + 1 leaves out the last row, which is expected to fail and is checked in ErrorsAndHelp.
  for (size_t i = 0; i + 1 < std::size(cases); ++i) {
    const auto& c = cases[i];
    Parsed p = parse(c.args);
    ASSERT_EQ(p.result, R::Ok) << i << " " << p.message;
    EXPECT_EQ(p.ip, c.ip) << i;
    EXPECT_EQ(p.port, c.port) << i;
    EXPECT_EQ(p.sdk, c.sdk) << i;
    EXPECT_EQ(p.rest, c.rest) << i;
  }
}

// Messages name a flag with one dash even if it was typed with two. 9223372036854775808 is 2^63,
// one above the largest int64_t, so it is out of range and not a parse error.
TEST(Flags, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    R result;
    std::string message;
  } cases[] = {
      {{"-h"}, R::Help, ""},
      {{"--help"}, R::Help, ""},
      {{"-x"}, R::Error, "flag provided but not defined: -x"},
      {{"--nope=1"}, R::Error, "flag provided but not defined: -nope"},
      {{"-port"}, R::Error, "flag needs an argument: -port"},
      {{"-port", "abc"}, R::Error, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port", "1_000"}, R::Error, "invalid value \"1_000\" for flag -port: parse error"},
      {{"-port", "9223372036854775808"}, R::Error, "invalid value \"9223372036854775808\" for flag -port: value out of range"},
      {{"-sdk=maybe"}, R::Error, "invalid boolean value \"maybe\" for -sdk: parse error"},
      {{"---ip"}, R::Error, "bad flag syntax: ---ip"},
      {{"-=x"}, R::Error, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.result, c.result) << c.args[0];
    EXPECT_EQ(p.message, c.message) << c.args[0];
  }
}

// A switch is listed without a type name, and the empty, 0 and false defaults are not printed.
TEST(Flags, Usage) {
  armgate::FlagSet fs("armgate");
  std::string ip;
  int64_t port;
  bool sdk;
  fs.String(&ip, "ip", "", "controller ip override (e.g., 192.168.1.10)");
  fs.Int(&port, "port", 0, "Proxy service port override (e.g., 8080)");
  fs.Bool(&sdk, "sdk", false, "SDK mode");
  EXPECT_EQ(fs.Usage(),
            "Usage of armgate:\n"
            "  -ip string\n    \tcontroller ip override (e.g., 192.168.1.10)\n"
            "  -port int\n    \tProxy service port override (e.g., 8080)\n"
            "  -sdk\n    \tSDK mode\n");
}

}  // namespace
