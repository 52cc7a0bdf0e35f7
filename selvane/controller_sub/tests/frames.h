#pragma once
// Published frames for the tests: an envelope of (element hash, data) pairs.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocal/publish.pb.h"

inline Comm::Publish PublishOf(const std::vector<std::pair<uint32_t, std::string>>& elems) {
  Comm::Publish p;
  p.set_time_stamp(1);
  for (const auto& [h, d] : elems) {
    auto* e = p.add_element();
    e->set_hash(h);
    e->set_data(d);
  }
  return p;
}
