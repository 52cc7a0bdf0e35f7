#pragma once
// A connection's descriptor as a Beast stream that never waits, both ways:
// what the socket cannot take or give at once ends the call with
// would_block, and the serializer or parser keeps its place for the
// asynchronous rest on the connection's strand.
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <cstddef>

namespace selvane::web_service {

namespace nonblocking {

// Up to 16 non-empty buffers of a sequence as an iovec array; their count.
template <class Buffer, class Sequence>
size_t toIov(const Sequence& buffers, iovec (&iov)[16]) {
  size_t n = 0;
  for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers) && n < 16;
       ++it) {
    Buffer b(*it);
    if (b.size() > 0) iov[n++] = {const_cast<void*>(static_cast<const void*>(b.data())), b.size()};
  }
  return n;
}

// One sendmsg or recvmsg that does not wait; a read of nothing is eof.
inline size_t transfer(int fd, iovec* iov, size_t n, bool out, boost::beast::error_code& ec) {
  ec = {};
  if (n == 0) return 0;
  msghdr mh{};
  mh.msg_iov = iov;
  mh.msg_iovlen = n;
  ssize_t r;
  do {
    r = out ? ::sendmsg(fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL) : ::recvmsg(fd, &mh, MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    ec = (errno == EAGAIN || errno == EWOULDBLOCK) ? boost::beast::error_code(boost::asio::error::would_block)
                                                   : boost::beast::error_code(errno, boost::system::system_category());
    return 0;
  }
  if (r == 0 && !out) ec = boost::asio::error::eof;
  return static_cast<size_t>(r);
}

template <class F>
size_t orThrow(F&& f) {
  boost::beast::error_code ec;
  size_t n = f(ec);
  if (ec) throw boost::system::system_error(ec);
  return n;
}

}  // namespace nonblocking

struct NowStream {
  int fd;

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
    return io<boost::asio::const_buffer>(buffers, true, ec);
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, boost::beast::error_code& ec) {
    return io<boost::asio::mutable_buffer>(buffers, false, ec);
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    return nonblocking::orThrow([&](boost::beast::error_code& ec) { return write_some(buffers, ec); });
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    return nonblocking::orThrow([&](boost::beast::error_code& ec) { return read_some(buffers, ec); });
  }

 private:
  template <class Buffer, class Sequence>
  size_t io(const Sequence& buffers, bool out, boost::beast::error_code& ec) {
    iovec iov[16];
    size_t n = nonblocking::toIov<Buffer>(buffers, iov);
    return nonblocking::transfer(fd, iov, n, out, ec);
  }
};

}  // namespace selvane::web_service
