// Paths and typed access of a parameter group.
#include "cfgtree/cfgtree_param_group.h"

#include <type_traits>

namespace kro_parameter {

namespace {

// Decides whether a stored value may be read as T. The one widening is int to double; a double is
// not accepted as an int.
template <typename T>
bool accepts(const ParamValue& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v.isBool();
  } else if constexpr (std::is_same_v<T, int>) {
    return v.isInt();
  } else if constexpr (std::is_same_v<T, double>) {
    return v.isDouble() || v.isInt();
  } else {
    return v.isString();
  }
}

// Call it only after accepts<T> said yes. The double case converts by value instead of taking a
// reference, because the stored value may be an int.
template <typename T>
T take(ParamValue& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return static_cast<bool&>(v);
  } else if constexpr (std::is_same_v<T, int>) {
    return static_cast<int&>(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return static_cast<double>(v);
  } else {
    return static_cast<std::string&>(v);
  }
}

}  // namespace

ParamGroup::ParamGroup() : lastError_(0) {}

// The result of the load is dropped here, so a caller has to look at getLastError().
ParamGroup::ParamGroup(const std::string& name) : lastError_(0) {
  if (!name.empty()) loadParamFile(name);
}

ParamGroup::~ParamGroup() = default;

// Makes "a.b" and "a/b" the same path. A member whose name itself contains a dot or slash can
// therefore not be reached by path.
void ParamGroup::resolve(std::string& path) {
  for (char& c : path) {
    if (c == '.') c = '/';
  }
}

// Empty segments are skipped, so "/a//b/" gives "a" and "b". This is why the paths from
// getParamList, which begin with a slash, can be passed back in.
void ParamGroup::split(const std::string& path, std::vector<std::string>& segments) {
  segments.clear();
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    size_t stop = slash == std::string::npos ? path.size() : slash;
    if (stop > start) segments.push_back(path.substr(start, stop - start));
    start = stop + 1;
  }
}

// An empty path finds nothing, while a path made only of separators has no segments and yields the
// root. The pointer leads into root_ itself, so writing through it changes the tree, and it must
// not be kept across changes to the tree. A miss is not recorded here; findOrStore does that.
ParamValue* ParamGroup::findParam(const std::string& path) {
  if (path.empty()) return nullptr;
  std::string resolved(path);
  resolve(resolved);
  std::vector<std::string> segments;
  split(resolved, segments);
  ParamValue* current = &root_;
  for (const std::string& s : segments) {
    // Must come before the access by name, because that adds a missing member, as the builder
    // relies on, and a mere lookup would then change the tree.
    if (!current->hasMember(s)) return nullptr;
    current = &(*current)[s];
  }
  return current;
}

// Records a miss but does not clear the code on success, so lastError_ may stem from an earlier
// call unless clearLastError() came before.
ParamValue* ParamGroup::findOrStore(const std::string& path) {
  ParamValue* v = findParam(path);
  if (!v) lastError_ = PARAM_NOT_FOUND;
  return v;
}

// On a miss or a wrong type out keeps the value it had, so callers can preset a default.
template <typename T>
bool ParamGroup::getScalar(const std::string& path, T& out) {
  ParamValue* v = findOrStore(path);
  if (!v) return false;
  if (!accepts<T>(*v)) {
    lastError_ = PARAM_TYPE_MISMATCH;
    return false;
  }
  out = take<T>(*v);
  return true;
}

// Unlike getScalar this empties out at once. Elements are checked one by one: reading [1, 2, "x"]
// as ints returns false and leaves 1 and 2 in out.
template <typename T>
bool ParamGroup::getList(const std::string& path, std::vector<T>& out) {
  out.clear();
  ParamValue* v = findOrStore(path);
  if (!v) return false;
  if (!v->isArray()) {
    lastError_ = PARAM_TYPE_MISMATCH;
    return false;
  }
  const int n = v->size();
  for (int i = 0; i < n; ++i) {
    ParamValue& e = (*v)[i];
    if (!accepts<T>(e)) {
      lastError_ = PARAM_TYPE_MISMATCH;
      return false;
    }
    out.push_back(take<T>(e));
  }
  return true;
}

bool ParamGroup::getParam(const std::string& path, bool& out) { return getScalar(path, out); }
bool ParamGroup::getParam(const std::string& path, int& out) { return getScalar(path, out); }
bool ParamGroup::getParam(const std::string& path, double& out) { return getScalar(path, out); }
bool ParamGroup::getParam(const std::string& path, std::string& out) { return getScalar(path, out); }
bool ParamGroup::getParam(const std::string& path, std::vector<bool>& out) { return getList(path, out); }
bool ParamGroup::getParam(const std::string& path, std::vector<int>& out) { return getList(path, out); }
bool ParamGroup::getParam(const std::string& path, std::vector<double>& out) { return getList(path, out); }
bool ParamGroup::getParam(const std::string& path, std::vector<std::string>& out) { return getList(path, out); }

bool ParamGroup::getParam(const std::string& path, int* out, size_t count) {
  std::vector<int> values;
  if (!getList(path, values)) return false;
  // Copies the smaller of count and the list length and still returns true. With count 4 and a
  // list of three, out[3] keeps its old content. A null out only tests that the list exists and
  // has the right type.
  for (size_t i = 0; out && i < count && i < values.size(); ++i) out[i] = values[i];
  return true;
}

bool ParamGroup::getParam(const std::string& path, double* out, size_t count) {
  std::vector<double> values;
  if (!getList(path, values)) return false;
  for (size_t i = 0; out && i < count && i < values.size(); ++i) out[i] = values[i];
  return true;
}

bool ParamGroup::getParam(const std::string& path, ParamValue& out) {
  // Cleared first, so after a miss the caller holds an invalid value and not an old one.
  out.invalidParam();
  ParamValue* v = findOrStore(path);
  if (!v) return false;
  out = *v;
  return true;
}

// The typed setters change an existing parameter of the same type; they neither add one nor
// convert its type.
bool ParamGroup::setParam(const std::string& path, bool value) {
  ParamValue* v = findOrStore(path);
  if (!v) return false;
  if (!v->isBool()) {
    lastError_ = PARAM_TYPE_MISMATCH;
    return false;
  }
  *v = value;
  return true;
}

bool ParamGroup::setParam(const std::string& path, int value) {
  ParamValue* v = findOrStore(path);
  if (!v) return false;
  if (!v->isInt()) {
    lastError_ = PARAM_TYPE_MISMATCH;
    return false;
  }
  *v = value;
  return true;
}

bool ParamGroup::setParam(const std::string& path, double value) {
  ParamValue* v = findOrStore(path);
  if (!v) return false;
  // Stricter than reading: a parameter stored as the int 5 can be read as a double, but setting it
  // to 5.5 fails with a type mismatch.
  if (!v->isDouble()) {
    lastError_ = PARAM_TYPE_MISMATCH;
    return false;
  }
  *v = value;
  return true;
}

bool ParamGroup::setParam(const std::string& path, const std::string& value) {
  ParamValue* v = findOrStore(path);
  if (!v) return false;
  if (!v->isString()) {
    lastError_ = PARAM_TYPE_MISMATCH;
    return false;
  }
  *v = value;
  return true;
}

// Without this overload a string literal would pick the bool version, since a pointer converts to
// bool before it converts to std::string. Null is stored as an empty string.
bool ParamGroup::setParam(const std::string& path, const char* value) {
  return setParam(path, std::string(value ? value : ""));
}

// Replaces the whole array, so its length may change. Only the target being an array is checked;
// the types of its old elements do not matter.
template <typename T>
bool ParamGroup::setList(const std::string& path, const std::vector<T>& value) {
  ParamValue* v = findOrStore(path);
  if (!v) return false;
  if (!v->isArray()) {
    lastError_ = PARAM_TYPE_MISMATCH;
    return false;
  }
  // Filled aside and moved in at the end, so the tree keeps the old list until the new one is
  // complete.
  ParamValue list;
  // Needed for an empty vector, where the loop below adds nothing.
  list.setSize(0);
  for (size_t i = 0; i < value.size(); ++i) {
    // The cast hands the constructor a plain T, also for vector<bool>, which stores packed bits
    // instead of bool objects.
    list[static_cast<int>(i)] = ParamValue(static_cast<T>(value[i]));
  }
  *v = std::move(list);
  return true;
}

bool ParamGroup::setParam(const std::string& path, const std::vector<bool>& value) { return setList(path, value); }
bool ParamGroup::setParam(const std::string& path, const std::vector<int>& value) { return setList(path, value); }
bool ParamGroup::setParam(const std::string& path, const std::vector<double>& value) { return setList(path, value); }
bool ParamGroup::setParam(const std::string& path, const std::vector<std::string>& value) {
  return setList(path, value);
}

// No type check: whatever stands at the path, a whole subtree included, is replaced. The path "/"
// replaces the root, while an empty path is not found.
bool ParamGroup::setParam(const std::string& path, const ParamValue& value) {
  ParamValue* v = findOrStore(path);
  if (!v) return false;
  *v = value;
  return true;
}

// A negative answer also sets lastError_ to PARAM_NOT_FOUND.
bool ParamGroup::hasParam(const std::string& path) { return findOrStore(path) != nullptr; }

bool ParamGroup::deleteParam(const std::string& path) {
  // Here an empty path means the whole tree, although findParam finds nothing for it. The
  // remembered file path stays, unlike in reset().
  if (path.empty()) {
    root_.invalidParam();
    return true;
  }
  std::string resolved(path);
  resolve(resolved);
  std::vector<std::string> segments;
  split(resolved, segments);
  // A path of separators only names the root, which has no parent to lose it.
  if (segments.empty()) {
    lastError_ = PARAM_NOT_FOUND;
    return false;
  }
  ParamValue* parent = &root_;
  // Walks to the holder of the last segment, because a member can only be removed through its
  // parent. The test i + 1 < size avoids subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (!parent->hasMember(segments[i])) {
      lastError_ = PARAM_NOT_FOUND;
      return false;
    }
    parent = &(*parent)[segments[i]];
  }
  if (!parent->delMember(segments.back())) {
    lastError_ = PARAM_NOT_FOUND;
    return false;
  }
  return true;
}

// Collects the paths of the leaves; an array counts as one leaf and its elements are not listed. A
// tree of a with member b, and a list c, gives "/a/b" and "/c". A root that is itself a scalar or
// array gives an empty path.
void ParamGroup::appendList(ParamValue& value, const std::string& prefix, std::vector<std::string>& list) {
  if (value.isScalar() || value.isArray()) {
    list.push_back(prefix);
  } else if (value.isStruct()) {
    for (auto& member : value) appendList(member.second, prefix + "/" + member.first, list);
  }
}

void ParamGroup::getListFromParamValue(ParamValue& value, const std::string& prefix, std::vector<std::string>& list) {
  list.clear();
  appendList(value, prefix, list);
}

void ParamGroup::getParamList(std::vector<std::string>& list) {
  list.clear();
  if (root_.isValid()) appendList(root_, "", list);
}

// Returns the field itself and not a copy, so later calls change what a kept reference shows, and
// the caller can write to it.
unsigned long long& ParamGroup::getLastError() { return lastError_; }

void ParamGroup::clearLastError() { lastError_ = 0; }

void ParamGroup::reset() {
  root_.invalidParam();
  path_.clear();
  lastError_ = 0;
}

}  // namespace kro_parameter
