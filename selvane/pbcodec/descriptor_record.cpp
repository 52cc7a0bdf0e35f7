/*
 * Serializes a schema file's descriptor, gzips it and pairs the bytes with the index path leading
 * to one message or enumeration. Compressed results sit in a process-wide map keyed by descriptor
 * pointer, and returned records only view them, which works because entries are not erased or
 * rewritten.
 */
#include "selvane/pbcodec/descriptor_record.h"

#include <google/protobuf/descriptor.pb.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "selvane/pbcodec/log_route.h"

namespace pbcodec {
namespace gp = google::protobuf;

namespace {

struct Entry {
  std::once_flag once;
  std::string gzip;
};

std::string Gzip(const std::string& in) {
  z_stream zs{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // Only Z_STREAM_END means the trailer was written, so any other result gives an empty string
  // instead of a cut-off stream.
  if (rc != Z_STREAM_END) return {};
  return out;
}

std::string_view Compressed(const gp::FileDescriptor* file) {
  static std::mutex mu;
  static std::map<const gp::FileDescriptor*, std::unique_ptr<Entry>> entries;
  Entry* e;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto& slot = entries[file];
    if (!slot) slot = std::make_unique<Entry>();
    e = slot.get();
  }
  // Runs outside the map lock, so compressing one file does not hold up lookups of others; a
  // second caller for the same file waits here.
  std::call_once(e->once, [&] {
    InstallProtobufLogRoute();
    gp::FileDescriptorProto proto;
    file->CopyTo(&proto);
    std::string encoded;
    proto.SerializeToString(&encoded);
    e->gzip = Gzip(encoded);
  });
  return e->gzip;
}

}  // namespace

DescriptorRecord LegacyDescriptor(const gp::Descriptor* d) {
  DescriptorRecord r{Compressed(d->file()), {}};
  // Each parent's index goes in front, so the third message nested in the file's first yields {0,
  // 2}.
  for (const gp::Descriptor* p = d; p != nullptr; p = p->containing_type()) r.index.insert(r.index.begin(), p->index());
  return r;
}

DescriptorRecord LegacyDescriptor(const gp::EnumDescriptor* e) {
  DescriptorRecord r{Compressed(e->file()), {e->index()}};
  for (const gp::Descriptor* p = e->containing_type(); p != nullptr; p = p->containing_type()) {
    r.index.insert(r.index.begin(), p->index());
  }
  return r;
}

}  // namespace pbcodec
