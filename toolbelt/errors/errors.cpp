#include "toolbelt/errors/errors.h"

#include <execinfo.h>

#include <cstdlib>

namespace toolbelt {
namespace {

std::vector<void*> captureStack() {
  void* frames[32];
  int n = ::backtrace(frames, 32);
  // Drop the frames of this file (captureStack and New/Wrap).
  int skip = n > 2 ? 2 : 0;
  return std::vector<void*>(frames + skip, frames + n);
}

void appendStack(std::string& out, const std::vector<void*>& stack) {
  if (stack.empty()) return;
  char** names = ::backtrace_symbols(stack.data(), static_cast<int>(stack.size()));
  if (names == nullptr) return;
  for (size_t i = 0; i < stack.size(); ++i) {
    out += "\n\t";
    out += names[i];
  }
  std::free(names);
}

}  // namespace

Error Error::New(std::string text, ErrorKind kind) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, captureStack(), kind}));
}

Error Error::Wrap(const Error& inner, std::string outer) {
  if (inner.IsNil()) return Error();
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
