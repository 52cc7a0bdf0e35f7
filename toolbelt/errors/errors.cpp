/*
 * Builds error chains and turns them into text. Each link is an immutable node that points to the
 * one it wraps, so New and Wrap add a node in front and copies share the rest. The text methods
 * walk from the outermost node inwards; only Verbose turns the stored addresses into names.
 */
#include "toolbelt/errors/errors.h"

#include <execinfo.h>

#include <cstdlib>

namespace toolbelt {
namespace {

// Keeps raw addresses only, at most 32 frames before the skip; naming them is left until someone
// prints the stack.
std::vector<void*> captureStack() {
  void* frames[32];
  int n = ::backtrace(frames, 32);
  // Drop the frames of this file (captureStack and New/Wrap).
  int skip = n > 2 ? 2 : 0;
  return std::vector<void*>(frames + skip, frames + n);
}

void appendStack(std::string& out, const std::vector<void*>& stack) {
  for (const std::string& name : StackFrameNames(stack)) {
    out += "\n\t";
    out += name;
  }
}

}  // namespace

std::vector<std::string> StackFrameNames(const std::vector<void*>& stack) {
  std::vector<std::string> out;
  if (stack.empty()) return out;
  std::vector<void*> calls(stack.size());
  for (size_t i = 0; i < stack.size(); ++i) calls[i] = static_cast<char*>(stack[i]) - 1;
  char** names = ::backtrace_symbols(calls.data(), static_cast<int>(calls.size()));
  if (names == nullptr) return out;
  out.assign(names, names + calls.size());
  // backtrace_symbols returns a single malloc block with both the pointers and the strings, so one
  // free releases it once the names are copied.
  std::free(names);
  return out;
}

Error Error::New(std::string text, ErrorKind kind) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, captureStack(), kind}));
}

Error Error::Wrap(const Error& inner, std::string outer) {
  if (inner.IsNil()) return Error();
  // The inner node is shared, not copied.
  return Error(std::make_shared<const Node>(Node{std::move(outer), inner.node_, captureStack(), inner.Kind()}));
}

std::string Error::Text() const {
  std::string out;
  for (const Node* n = node_.get(); n != nullptr; n = n->inner.get()) {
    if (n != node_.get()) out += ": ";
    out += n->text;
  }
  return out;
}

std::string Error::Innermost() const {
  const Node* n = node_.get();
  if (n == nullptr) return "";
  while (n->inner) n = n->inner.get();
  return n->text;
}

std::string Error::Verbose() const {
  std::string out;
  for (const Node* n = node_.get(); n != nullptr; n = n->inner.get()) {
    if (n != node_.get()) out += "\n";
    out += n->text;
    appendStack(out, n->stack);
  }
  return out;
}

}  // namespace toolbelt
