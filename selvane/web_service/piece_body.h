#pragma once
// A request body for Beast's parser that is held in pieces as it arrives
// (piece_buffer.h): unlike string_body, nothing is reserved for the length
// the header declares, which a client can state without sending a byte.
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include "selvane/web_service/piece_buffer.h"

namespace selvane::web_service {

struct PieceBody {
  using value_type = PieceBuffer;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        body_.Append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The parsed request with its body made one string.
template <class Message>
auto WithStringBody(Message&& m) {
  std::string body = m.body().Take();
  return boost::beast::http::request<boost::beast::http::string_body>(std::move(m.base()), std::move(body));
}

}  // namespace selvane::web_service
