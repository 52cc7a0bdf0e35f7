// proto.new_message: NewMessage over every protocol name, in a fixed shuffled
// order, against the runtime's own road, the descriptor pool lookup plus the
// generated factory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "selvane/controller_proto_pb/new_message.h"
#include "bench/common/pair.h"

namespace {

std::unique_ptr<google::protobuf::Message> ViaPool(const std::string& name) {
  const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  if (d == nullptr) return nullptr;
  const auto* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
  return std::unique_ptr<google::protobuf::Message>(prototype ? prototype->New() : nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // The names arrive as text, as they do from the controller's tables, and in
  // no particular order: a walk in sorted order would favour a sorted lookup.
  static std::vector<std::string> names;
  for (auto n : controller_proto_pb::MessageNames()) names.emplace_back(n);
  std::shuffle(names.begin(), names.end(), std::mt19937(14));

  benchpair::add(
      "proto.new_message",
      [] {
        for (const auto& n : names) {
          auto m = controller_proto_pb::NewMessage(n);
          benchmark::DoNotOptimize(m.get());
        }
      },
      [] {
        for (const auto& n : names) {
          auto m = ViaPool(n);
          benchmark::DoNotOptimize(m.get());
        }
      });
  return benchpair::run(argc, argv);
}
