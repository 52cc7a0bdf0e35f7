#pragma once
// Routes by method and decoded path: static paths, and patterns ending in a
// catch-all segment ("/rpc/*path" matches everything under "/rpc/"; the
// parameter keeps the leading "/"). Middleware runs before every route and
// before the no-route handlers. A path that misses a route of its method only
// by a trailing slash is redirected (301 for GET, 307 otherwise) without
// running the chain. A method without a route on an existing path counts as
// no route. Like middleware chains elsewhere, a route gets the middleware
// installed before it is registered.
#include <map>
#include <string>
#include <vector>

#include "selvane/web_service/context.h"

namespace selvane::web_service {

class Router {
 public:
  void Use(HandlerFunc middleware);
  void Handle(const std::string& method, const std::string& pattern, HandlerFunc handler);
  void GET(const std::string& pattern, HandlerFunc h) { Handle("GET", pattern, std::move(h)); }
  void POST(const std::string& pattern, HandlerFunc h) { Handle("POST", pattern, std::move(h)); }
  void NoRoute(HandlerFunc handler);

  // Runs the request through the routes and fills the context's answer.
  void Serve(Context& c) const;

 private:
  using Chain = std::shared_ptr<const std::vector<HandlerFunc>>;
  struct CatchAll {
    std::string prefix;  // up to and including the "/" before '*'
    std::string param;
    Chain chain;
  };
  struct Tree {
    std::map<std::string, Chain> statics;
    std::vector<CatchAll> catchAlls;
  };
  Chain chainWith(const std::vector<HandlerFunc>& last) const;
  const Chain* find(const Tree& t, const std::string& path, std::map<std::string, std::string>* params) const;
  bool trailingSlashMatch(const Tree& t, const std::string& path) const;
  void redirect(Context& c, const std::string& path) const;

  std::vector<HandlerFunc> middleware_;
  std::vector<HandlerFunc> noRoute_;
  Chain noRouteChain_;
  std::map<std::string, Tree> trees_;
};

// Escapes a decoded path for a Location header.
std::string EscapePath(const std::string& path);

}  // namespace selvane::web_service
