#pragma once
// JSON that comes from outside: the one reader of its text (a nesting limit
// checked on the text before it is parsed, the sign of -0 kept), and walkers
// over parsed values that never recurse, so that no message can exhaust a
// thread's stack.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selvane::web_service {

// Far above any real message; a deeper text is refused like one that does not parse.
inline constexpr size_t kMaxJSONDepth = 256;

// How much of a text a reader takes: its first value (what follows is not
// read, as the readers of request bodies and WebSocket messages do), or the
// whole text as one value.
enum class JSONExtent { FirstValue, WholeText };

// What one pass over the first JSON value of a text finds before it is parsed.
struct JSONScan {
  // False when arrays and objects nest deeper than the limit.
  bool withinNesting = true;
  // Offsets of the number tokens "-0", which nlohmann reads as the integer 0.
  std::vector<size_t> negativeZeros;
};

// Scans the first JSON value of the text (a byte-order mark skipped as the
// parser does); a text that is not JSON may pass (its parse then fails).
JSONScan ScanJSON(std::string_view text, size_t maxDepth = kMaxJSONDepth);

// False when the first JSON value of the text nests arrays and objects deeper
// than maxDepth.
bool WithinNesting(std::string_view text, size_t maxDepth = kMaxJSONDepth);

// The text with each "-0" at the given offsets written "-0.0", the same number
// read as a double, so it keeps its sign.
std::string WithSignedZeros(std::string_view text, const std::vector<size_t>& at);

// The one reader of JSON text from outside: too deep a text fails like one
// that does not parse, and the number -0 reads as the double -0 (as every
// JSON reader of our peers reads it); other numbers keep the kind nlohmann
// gives them (integer, unsigned or double). The text is read in place, copied
// only when it holds a -0. On failure, *err gets the reason and *out is left
// alone.
template <class J>
bool ReadJSON(std::string_view text, JSONExtent extent, J* out, std::string* err, size_t maxDepth = kMaxJSONDepth) {
  JSONScan scan = ScanJSON(text, maxDepth);
  if (!scan.withinNesting) {
    *err = "json: nesting too deep";
    return false;
  }
  std::string rewritten;
  if (!scan.negativeZeros.empty()) {
    rewritten = WithSignedZeros(text, scan.negativeZeros);
    text = rewritten;
  }
  J v;
  nlohmann::detail::json_sax_dom_parser<J> dom(v);
  try {
    J::sax_parse(text.data(), text.data() + text.size(), &dom, J::input_format_t::json,
                 extent == JSONExtent::WholeText);
  } catch (const std::exception& e) {
    *err = e.what();
    return false;
  }
  *out = std::move(v);
  return true;
}

// The first JSON value of the text (see ReadJSON).
template <class J>
bool ParseFirstValue(std::string_view text, J* out, std::string* err) {
  return ReadJSON(text, JSONExtent::FirstValue, out, err);
}

// Visits every value of v (v itself first), depth first, without recursion;
// stops and returns false as soon as visit returns false.
template <class J, class F>
bool EveryValue(J& v, F visit) {
  std::vector<J*> todo{&v};
  while (!todo.empty()) {
    J* cur = todo.back();
    todo.pop_back();
    if (!visit(*cur)) return false;
    if (cur->is_structured()) {
      for (auto& e : *cur) todo.push_back(&e);
    }
  }
  return true;
}

// The same JSON value in another nlohmann container (sorted or ordered keys),
// built without recursion.
template <class To, class From>
To ConvertJSON(const From& root) {
  auto scalar = [](const From& v) -> To {
    switch (v.type()) {
      case From::value_t::string:
        return v.template get<std::string>();
      case From::value_t::boolean:
        return v.template get<bool>();
      case From::value_t::number_integer:
        return v.template get<int64_t>();
      case From::value_t::number_unsigned:
        return v.template get<uint64_t>();
      case From::value_t::number_float:
        return v.template get<double>();
      case From::value_t::object:
        return To::object();
      case From::value_t::array:
        return To::array();
      default:
        return nullptr;
    }
  };
  To out = scalar(root);
  // Each container of the source with its copy; members are appended in
  // order. The copies live inside `out`, whose containers are filled before
  // any member is added to a container that holds them, so pointers stay valid
  // for the members of one container at a time.
  struct Frame {
    const From* src;
    To* dst;
  };
  std::vector<Frame> todo;
  if (root.is_structured()) todo.push_back({&root, &out});
  while (!todo.empty()) {
    Frame f = todo.back();
    todo.pop_back();
    std::vector<Frame> children;
    if (f.src->is_object()) {
      for (auto it = f.src->begin(); it != f.src->end(); ++it) (*f.dst)[it.key()] = scalar(it.value());
      for (auto it = f.src->begin(); it != f.src->end(); ++it) {
        if (it.value().is_structured()) children.push_back({&it.value(), &(*f.dst)[it.key()]});
      }
    } else {
      for (const auto& e : *f.src) f.dst->push_back(scalar(e));
      size_t i = 0;
      for (const auto& e : *f.src) {
        if (e.is_structured()) children.push_back({&e, &(*f.dst)[i]});
        ++i;
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) todo.push_back(*it);
  }
  return out;
}

}  // namespace selvane::web_service
