#pragma once
// Legacy descriptor access: the encoded descriptor of a type's schema file,
// gzip-compressed, with the type's index among the file's top-level messages
// (or enumerations). Each file is compressed once, on first demand, and kept
// for the life of the program.
#include <google/protobuf/descriptor.h>

#include <string_view>
#include <vector>

namespace pbcodec {

struct DescriptorRecord {
  std::string_view gzip;  // RFC 1952 stream of the encoded FileDescriptorProto
  std::vector<int> index;
};

DescriptorRecord LegacyDescriptor(const google::protobuf::Descriptor* d);
DescriptorRecord LegacyDescriptor(const google::protobuf::EnumDescriptor* e);

}  // namespace pbcodec
