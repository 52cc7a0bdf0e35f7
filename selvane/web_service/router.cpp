/*
 * Maps a method and path to a ready-made chain of handlers and runs it. Each method has a table of
 * exact paths and a list of catch-all prefixes, filled at registration with the middleware already
 * joined to the handler. Serve decodes the path, looks it up, and falls back to a trailing-slash
 * redirect, then to the no-route chain. Nothing here locks, so registration must be finished
 * before requests are served.
 */
#include "selvane/web_service/router.h"

#include <stdexcept>

namespace selvane::web_service {

// Copies the middleware as it stands now: a route registered before a later Use does not get that
// middleware, so the order of registration calls matters.
Router::Chain Router::chainWith(const std::vector<HandlerFunc>& last) const {
  auto chain = std::make_shared<std::vector<HandlerFunc>>(middleware_);
  chain->insert(chain->end(), last.begin(), last.end());
  return chain;
}

void Router::Use(HandlerFunc middleware) {
  middleware_.push_back(std::move(middleware));
  // Unlike the routes' chains, this one is rebuilt on each change, so unmatched requests pass
  // through all the middleware.
  noRouteChain_ = chainWith(noRoute_);
}

void Router::Handle(const std::string& method, const std::string& pattern, HandlerFunc handler) {
  if (pattern.empty() || pattern[0] != '/') throw std::invalid_argument("path must begin with '/': " + pattern);
  Tree& t = trees_[method];
  size_t star = pattern.find('*');
  if (star == std::string::npos) {
    if (!t.statics.emplace(pattern, chainWith({std::move(handler)})).second) {
      throw std::invalid_argument("route registered twice: " + method + " " + pattern);
    }
    return;
  }
  if (pattern[star - 1] != '/' || pattern.find('/', star) != std::string::npos || star + 1 == pattern.size()) {
    throw std::invalid_argument("catch-all must be the last, named segment: " + pattern);
  }
  t.catchAlls.push_back({pattern.substr(0, star), pattern.substr(star + 1), chainWith({std::move(handler)})});
}

void Router::NoRoute(HandlerFunc handler) {
  noRoute_.push_back(std::move(handler));
  noRouteChain_ = chainWith(noRoute_);
}

// An exact path wins over any catch-all, and among catch-alls the longest prefix wins: "/a/b/c"
// takes "/a/b/" over "/a/". The parameter keeps its leading slash, so "/files/x.txt" under
// "/files/" gives "/x.txt". The result points into the tree and params is written only for a
// catch-all match.
const Router::Chain* Router::find(const Tree& t, const std::string& path,
                                std::map<std::string, std::string>* params) const {
  auto it = t.statics.find(path);
  if (it != t.statics.end()) return &it->second;
  const CatchAll* best = nullptr;
  for (const auto& ca : t.catchAlls) {
    if (path.compare(0, ca.prefix.size(), ca.prefix) == 0 && (best == nullptr || ca.prefix.size() > best->prefix.size())) {
      best = &ca;
    }
  }
  if (best == nullptr) return nullptr;
  (*params)[best->param] = path.substr(best->prefix.size() - 1);
  return &best->chain;
}

// Tells whether the path would match with its final slash removed or added. For an added slash
// only a catch-all with exactly that prefix counts, as "/files/" does for "/files"; a shorter
// prefix covering the path would already have matched in find.
bool Router::trailingSlashMatch(const Tree& t, const std::string& path) const {
  std::map<std::string, std::string> unused;
  if (path.size() > 1 && path.back() == '/') {
    return find(t, path.substr(0, path.size() - 1), &unused) != nullptr;
  }
  std::string withSlash = path + "/";
  if (t.statics.count(withSlash) != 0) return true;
  for (const auto& ca : t.catchAlls) {
    if (ca.prefix == withSlash) return true;
  }
  return false;
}

std::string EscapePath(const std::string& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for non-ASCII text; each byte
  // of a UTF-8 character is escaped separately.
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ',' || c == '/' || c == ':' ||
                c == ';' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

void Router::redirect(Context& c, const std::string& path) const {
  std::string target = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
  std::string url = EscapePath(target);
  const std::string& uri = c.RequestURI();
  size_t q = uri.find('?');
  // The query is carried over as the client sent it, so "/a/?x=1" goes to "/a?x=1"; a bare '?' is
  // dropped.
  if (q != std::string::npos && q + 1 < uri.size()) url += uri.substr(q);
  std::string method = c.Method();
  // 307 makes the client repeat the same method and body, which 301 does not guarantee.
  int code = method == "GET" ? 301 : 307;
  c.SetHeader("Location", url);
  if (method == "GET" || method == "HEAD") {
    // The URL holds the client's raw query, so it is escaped before it goes into the HTML link.
    std::string esc;
    for (char ch : url) {
      switch (ch) {
        case '&': esc += "&amp;"; break;
        case '<': esc += "&lt;"; break;
        case '>': esc += "&gt;"; break;
        case '"': esc += "&#34;"; break;
        case '\'': esc += "&#39;"; break;
        default: esc += ch;
      }
    }
    c.String(code, "text/html; charset=utf-8",
             "<a href=\"" + esc + "\">" + (code == 301 ? "Moved Permanently" : "Temporary Redirect") + "</a>.\n\n");
  } else {
    c.AbortWithStatus(code);
  }
}

void Router::Serve(Context& c) const {
  const std::string& uri = c.RequestURI();
  // The query is cut off before decoding, so an encoded "%3F" stays part of the path.
  std::string rawPath = uri.substr(0, uri.find('?'));
  std::string path;
  if (!DecodePath(rawPath, &path) || path.empty() || path[0] != '/') {
    c.String(400, "text/plain; charset=utf-8", "400 Bad Request");
    return;
  }
  c.SetPath(path);
  std::string method = c.Method();
  auto tree = trees_.find(method);
  if (tree != trees_.end()) {
    std::map<std::string, std::string> params;
    if (const Chain* chain = find(tree->second, path, &params)) {
      c.SetParams(std::move(params));
      c.SetHandlers(*chain);
      c.Next();
      return;
    }
    if (method != "CONNECT" && path != "/" && trailingSlashMatch(tree->second, path)) {
      redirect(c, path);
      return;
    }
  }
  // The stored chain is null until Use or NoRoute has been called; an empty chain then stands in.
  c.SetHandlers(noRouteChain_ ? noRouteChain_ : chainWith({}));
  c.Status(404);
  c.Next();
  // The 404 was set before the chain ran, so a handler may change it; the plain text goes out only
  // if no handler answered, took the connection over or chose another status.
  if (!c.Written() && !c.Hijacked() && c.StatusCode() == 404) {
    c.String(404, "text/plain", "404 page not found");
  }
}

}  // namespace selvane::web_service
