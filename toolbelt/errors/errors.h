#pragma once
// Errors as values. An Error is either nil (no error) or a chain of texts,
// outermost first; each link keeps the call stack where it was made.
//   Error e = Error::New("dial failed");
//   e = Error::Wrap(e, "connect");      // e.Text() == "connect: dial failed"
// Wrapping a nil error gives nil, so `return Error::Wrap(step(), "x")` is safe.
#include <memory>
#include <string>
#include <vector>

namespace toolbelt {

// What a caller may test of an error without reading its text. A wrap keeps
// the kind of the error it wraps.
enum class ErrorKind {
  Other,
  Timeout,      // a deadline passed
  Closed,       // the object was closed
  TooLarge,     // a message above the size limit
  Unreachable,  // the peer refused, reset or could not be reached
};

// The names of a captured stack's frames as backtrace_symbols gives them
// ("prog(symbol+0x12) [0x4011]"), each frame named by its call, one byte
// before its return address: a function whose last instruction is a call
// that does not return is still named (its return address is the next
// function's start). Empty when the names cannot be had.
std::vector<std::string> StackFrameNames(const std::vector<void*>& stack);

class [[nodiscard]] Error {
 public:
  Error() = default;  // nil

  static Error New(std::string text, ErrorKind kind = ErrorKind::Other);
  static Error Wrap(const Error& inner, std::string outer);

  bool IsNil() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // Other for nil and for errors made without a kind.
  ErrorKind Kind() const { return node_ ? node_->kind : ErrorKind::Other; }
  // False for nil.
  bool Is(ErrorKind k) const { return node_ != nullptr && node_->kind == k; }

  // The whole chain, outer texts first: "outer: middle: inner" (the %v form).
  std::string Text() const;
  // The text of the innermost link only.
  std::string Innermost() const;
  // The chain with the call stack of each link after its text (the %+v form).
  std::string Verbose() const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> inner;
    std::vector<void*> stack;
    ErrorKind kind = ErrorKind::Other;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace toolbelt
