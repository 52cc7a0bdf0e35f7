#pragma once
// Command-line flags in the usual form of the controller line's programs:
// "-name" or "--name"; a value as "-name=value" or as the next word (switches
// take only "=value"); parsing stops at the first word that is not a flag, or
// after "--". "-h" and "-help" ask for the usage text.
#include <cstdint>
#include <string>
#include <vector>

namespace armgate {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void String(std::string* target, const std::string& name, std::string def, const std::string& usage);
  void Int(int64_t* target, const std::string& name, int64_t def, const std::string& usage);
  void Bool(bool* target, const std::string& name, bool def, const std::string& usage);

  enum class Result { Ok, Help, Error };
  // Parses the words after the program name. On Error, *message holds the
  // parser's message ("flag provided but not defined: -x" and the like).
  Result Parse(const std::vector<std::string>& args, std::string* message);
  // The words left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:" and one entry per flag, in name order.
  std::string Usage() const;

 private:
  enum class Kind { Text, Int, Bool };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string usage;
    std::string defText;
  };
  const Flag* find(const std::string& name) const;
  bool set(const Flag& f, const std::string& value, std::string* message);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

// Parses an integer as the flags take it: optional sign, then decimal, or
// 0x / 0o / 0b / leading-0 octal forms, underscores between digits allowed
// with a base prefix. False on a syntax error or a value out of range.
bool ParseFlagInt(const std::string& s, int64_t* out, bool* outOfRange);

}  // namespace armgate
