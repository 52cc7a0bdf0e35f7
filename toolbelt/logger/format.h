#pragma once
// Go-style text formatting for the service's log lines and error texts.
//
//   toolbelt::Sprintf("连接 %v 失败: %v", addr, err);
//   toolbelt::Sprintf("%016X", hash);            // zero-padded upper-case hex
//   toolbelt::Sprintf("%.3f %t %q", 1.5, true, "a\"b");
//   toolbelt::Sprintf("%v", std::chrono::microseconds(1234567));   // "1.234567s"
//   toolbelt::Sprint("a", 1, 2, "b");            // "a1 2b": blank only between two non-texts
//
// Verbs: %v %+v %s %q %d %x %X %o %b %c %f %F %e %E %g %G %t %p %T %%, with the flags
// '-', '+', '0', ' ', '#', a width and a precision ('*' not supported).
// %v of a toolbelt::Error is its Text(), %+v its Verbose(); a nil Error prints "<nil>".
// std::chrono durations print as Go prints a time.Duration ("1.5ms", "2m3s", "0s").
// Widths and precisions of texts count code points, as Go does.
// Mismatches print Go's markers: "%!d(string=x)", "%!v(MISSING)", "%!(EXTRA int=1)".
//
// Other argument types: a type with a member `std::string String() const` prints it;
// a std::vector / std::array / std::span of printable values prints as "[a b c]";
// std::optional prints its value or "<nil>"; anything with operator<< prints through it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "toolbelt/errors/errors.h"

namespace toolbelt {

namespace fmtdetail {

// A type-erased reference to one argument; lives only for the call.
struct Arg {
  enum Kind : uint8_t { kInt, kUint, kFloat, kFloat32, kBool, kText, kError, kDuration, kPointer, kChar, kCustom };
  Kind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    bool b;
    struct {
      const char* p;
      size_t n;
    } s;
    const Error* err;
    const void* ptr;
    struct {
      const void* obj;
      // Writes the value for verb 'v' / 's' etc.; plus is the '+' flag.
      void (*write)(std::string& out, const void* obj, char verb, bool plus);
      const char* type;
    } c;
  };
};

template <typename T>
concept HasString = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};
template <typename T>
concept Streamable = requires(std::ostream& os, const T& t) { os << t; };
template <typename T>
concept Rangeish = requires(const T& t) {
  t.begin();
  t.end();
  typename T::value_type;
} && !std::is_convertible_v<const T&, std::string_view>;

template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

void formatArgs(std::string& out, std::string_view fmt, const Arg* args, size_t n);
void printArgs(std::string& out, const Arg* args, size_t n);
void writeValue(std::string& out, const Arg& a, char verb, bool plus);

template <typename T>
Arg makeArg(const T& v);

template <typename T>
void writeRange(std::string& out, const void* obj, char verb, bool plus) {
  const T& r = *static_cast<const T*>(obj);
  out += '[';
  bool first = true;
  for (const auto& e : r) {
    if (!first) out += ' ';
    first = false;
    Arg a = makeArg(e);
    writeValue(out, a, verb, plus);
  }
  out += ']';
}

template <typename T>
void writeOptional(std::string& out, const void* obj, char verb, bool plus) {
  const T& o = *static_cast<const T*>(obj);
  if (!o) {
    out += "<nil>";
    return;
  }
  Arg a = makeArg(*o);
  writeValue(out, a, verb, plus);
}

template <typename T>
void writeStringer(std::string& out, const void* obj, char, bool) {
  out += static_cast<const T*>(obj)->String();
}

template <typename T>
void writeStreamed(std::string& out, const void* obj, char, bool) {
  std::ostringstream os;
  os << *static_cast<const T*>(obj);
  out += os.str();
}

template <typename T>
Arg makeArg(const T& v) {
  using D = std::remove_cvref_t<T>;
  Arg a{};
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::kBool;
    a.b = v;
  } else if constexpr (std::is_same_v<D, char>) {
    a.kind = Arg::kChar;
    a.i = static_cast<unsigned char>(v);
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = Arg::kInt;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = Arg::kInt;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::kUint;
    a.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = std::is_same_v<D, float> ? Arg::kFloat32 : Arg::kFloat;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_same_v<D, Error>) {
    a.kind = Arg::kError;
    a.err = &v;
  } else if constexpr (IsDuration<D>::value) {
    a.kind = Arg::kDuration;
    a.i = std::chrono::duration_cast<std::chrono::nanoseconds>(v).count();
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    a.kind = Arg::kText;
    if constexpr (std::is_pointer_v<D>) {
      if (v == nullptr) {
        a.kind = Arg::kPointer;
        a.ptr = nullptr;
        return a;
      }
    }
    std::string_view sv(v);
    a.s.p = sv.data();
    a.s.n = sv.size();
  } else if constexpr (std::is_null_pointer_v<D>) {
    a.kind = Arg::kPointer;
    a.ptr = nullptr;
  } else if constexpr (HasString<D>) {
    a.kind = Arg::kCustom;
    a.c = {&v, &writeStringer<D>, "stringer"};
  } else if constexpr (IsOptional<D>::value) {
    a.kind = Arg::kCustom;
    a.c = {&v, &writeOptional<D>, "optional"};
  } else if constexpr (Rangeish<D>) {
    a.kind = Arg::kCustom;
    a.c = {&v, &writeRange<D>, "slice"};
  } else if constexpr (std::is_pointer_v<D>) {
    a.kind = Arg::kPointer;
    a.ptr = static_cast<const void*>(v);
  } else if constexpr (Streamable<D>) {
    a.kind = Arg::kCustom;
    a.c = {&v, &writeStreamed<D>, "value"};
  } else {
    static_assert(sizeof(D) == 0, "toolbelt::Sprintf: argument type cannot be printed");
  }
  return a;
}

}  // namespace fmtdetail

// Formats like Go's fmt.Sprintf.
template <typename... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  std::string out;
  if constexpr (sizeof...(Args) == 0) {
    fmtdetail::formatArgs(out, fmt, nullptr, 0);
  } else {
    const fmtdetail::Arg a[] = {fmtdetail::makeArg(args)...};
    fmtdetail::formatArgs(out, fmt, a, sizeof...(Args));
  }
  return out;
}

// Appends like Sprintf, into an existing text.
template <typename... Args>
void Appendf(std::string& out, std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    fmtdetail::formatArgs(out, fmt, nullptr, 0);
  } else {
    const fmtdetail::Arg a[] = {fmtdetail::makeArg(args)...};
    fmtdetail::formatArgs(out, fmt, a, sizeof...(Args));
  }
}

// Writes the values like Go's fmt.Sprint: %v each, with a blank between two
// neighbours of which neither is a text.
template <typename... Args>
std::string Sprint(const Args&... args) {
  std::string out;
  if constexpr (sizeof...(Args) > 0) {
    const fmtdetail::Arg a[] = {fmtdetail::makeArg(args)...};
    fmtdetail::printArgs(out, a, sizeof...(Args));
  }
  return out;
}

// Go's time.Duration text of a count of nanoseconds ("1.5s", "2h0m0s", "0s").
std::string DurationString(int64_t ns);

// Go's strconv.Quote: double quotes, backslash escapes for what is not printable.
std::string Quote(std::string_view s);

}  // namespace toolbelt
