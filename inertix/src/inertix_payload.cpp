// The payload table: slot 0 from the default file, slots 1..N from the work
// copy of the payload file, rewritten after every accepted change.
#include <cstdio>
#include <cstring>

#include "inertix/inertix_payload.h"
#include "inertix_paths.h"
#include "logkit/logger.h"
#include "payload_text.h"

namespace mathcore {

namespace {

using namespace paths;

// Members of a slot group holding the ten mass values, in their order.
const char* const kMassKeys[10] = {"/m_load",   "/lcx_load", "/lcy_load", "/lcz_load", "/Ixx_load",
                                   "/Iyy_load", "/Izz_load", "/Ixy_load", "/Ixz_load", "/Iyz_load"};

// The ten values are reached as an array starting at m, so the members m to Iyz must stay adjacent
// doubles in the order of kMassKeys; a member inserted between them would shift the later values.
double* massValues(PayloadInfo& info) { return &info.m; }
const double* massValues(const PayloadInfo& info) { return &info.m; }

// The id stays, because setSlotParams builds the group name from it when the emptied slot is
// written.
void clearSlot(PayloadInfo& slot) {
    slot.is_valid = false;
    setComment(slot, "default");
    double* v = massValues(slot);
    for (int k = 0; k < 10; ++k) v[k] = 0.0;
}

// Copies id, comment and mass values; the slot becomes filled.
void fillSlot(PayloadInfo& slot, const PayloadInfo& info) {
    slot.id = info.id;
    slot.is_valid = true;
    setComment(slot, commentOf(info));
    const double* from = massValues(info);
    double* to = massValues(slot);
    for (int k = 0; k < 10; ++k) to[k] = from[k];
}

}  // namespace

void setComment(PayloadInfo& info, const std::string& text) {
    size_t n = text.find('\0');
    if (n == std::string::npos) n = text.size();
    // One byte is kept for the terminator. If the limit falls on the third byte of a three-byte
    // UTF-8 character, n steps back twice to its lead byte, and the whole character is left out.
    if (n > sizeof info.comment - 1) {
        n = sizeof info.comment - 1;
        // Step back over continuation bytes so no character is split.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(info.comment, text.data(), n);
    // n is at most the array size minus one, so at least one zero is written; clearing the rest
    // leaves no tail of a longer earlier comment.
    std::memset(info.comment + n, 0, sizeof info.comment - n);
}

std::string commentOf(const PayloadInfo& info) {
    // The search is bounded by the array, so a comment without a terminator is read to its full
    // size and no further.
    const void* zero = std::memchr(info.comment, '\0', sizeof info.comment);
    size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - info.comment) : sizeof info.comment;
    return std::string(info.comment, n);
}

// The logger is borrowed, not owned. The 10 holds until a payload file gives another number; a
// file without that key leaves the current value in place.
InertixPayload::InertixPayload(kro_log::Logger* logger) : logger_(logger), max_number_of_payloads_(10) {}

InertixPayload::~InertixPayload() = default;

// The copy comes before the read, because the table is loaded from the work copy, the file that
// later changes rewrite. A non-empty root must end with a slash.
bool InertixPayload::init(std::string& root) try {
    src_file_path_ = root + kInstalledFolder + kPayloadFile;
    work_file_path_ = root + kWorkFolder + kPayloadFile;
    def_file_path_ = root + kInstalledFolder + kDefaultFile;
    if (!copyFile(src_file_path_.c_str(), work_file_path_.c_str())) {
        logger_->error("Failed to copy dynamic_payload_info.yaml from %s to %s", src_file_path_.c_str(),
                       work_file_path_.c_str());
        return false;
    }
    if (!readAllPayloadInfoFromYaml()) {
        logger_->error("Failed to load dynamic_payload_info");
        return false;
    }
    return true;
} catch (...) {
    return false;
}

bool InertixPayload::readAllPayloadInfoFromYaml() try {
    payload_list_.clear();
    PayloadInfo info;
    std::memset(&info, 0, sizeof info);
    // Must come before the payload file is loaded: it reads the default file through the same
    // param_group_, and the tree loaded last is the one that later changes write to the payload
    // file.
    if (!packDummyPayloadInfo(info)) {
        logger_->error("failed packDummyPayloadInfo");
        return false;
    }
    payload_list_.push_back(info);

    if (!param_group_.loadParamFile(work_file_path_)) {
        logger_->error("Failed to read paylaod from yaml: %s", work_file_path_.c_str());
        return false;
    }
    saved_ = param_group_;
    param_group_.getParam("max_number_of_payloads", max_number_of_payloads_);

    // One record serves every slot: a key that a group lacks keeps the
    // previous slot's value.
    for (int i = 1; i <= max_number_of_payloads_; ++i) {
        const std::string g = getPayloadInfoPath(i);
        param_group_.getParam(g + "/id", info.id);
        // Slot index and id must agree, since the other methods index payload_list_ by id. A
        // missing id is caught too: without "payload4/id" the record still holds 3, and 3 != 4
        // stops the load.
        if (info.id != i) return false;
        param_group_.getParam(g + "/is_valid", info.is_valid);
        // A fresh string for each slot, so unlike the other entries a missing comment is not taken
        // over from the slot before.
        std::string comment;
        param_group_.getParam(g + "/comment", comment);
        setComment(info, comment);
        double* v = massValues(info);
        for (int k = 0; k < 10; ++k) param_group_.getParam(g + kMassKeys[k], v[k]);
        payload_list_.push_back(info);
    }
    return true;
} catch (...) {
    return false;
}

bool InertixPayload::packDummyPayloadInfo(PayloadInfo& info) try {
    info.id = 0;
    info.is_valid = true;
    setComment(info, "Default");
    bool ok = param_group_.loadParamFile(def_file_path_) && param_group_.getParam("m_load", info.m) &&
              param_group_.getParam("Ixx_load", info.Ixx) && param_group_.getParam("Iyy_load", info.Iyy) &&
              param_group_.getParam("Izz_load", info.Izz) && param_group_.getParam("lcx_load", info.lcx) &&
              param_group_.getParam("lcy_load", info.lcy) && param_group_.getParam("lcz_load", info.lcz);
    if (!ok) {
        logger_->error("packDummyPayloadInfo Failed to load inertix_kvz_def.yaml");
        return false;
    }
    // These three are not read from the default file, so they are set here and do not depend on
    // what the caller's record held.
    info.Ixy = 0.0;
    info.Ixz = 0.0;
    info.Iyz = 0.0;
    return true;
} catch (...) {
    return false;
}

std::string InertixPayload::getPayloadInfoPath(int id) { return "payload" + std::to_string(id); }

bool InertixPayload::setSlotParams(const PayloadInfo& info) {
    const std::string g = getPayloadInfoPath(info.id);
    bool ok = param_group_.setParam(g + "/id", info.id) && param_group_.setParam(g + "/is_valid", info.is_valid);
    const double* v = massValues(info);
    // The loop ends at the first entry that cannot be set. Entries set before it stay in the tree
    // until writeSlots puts the old tree back.
    for (int k = 0; ok && k < 10; ++k) ok = param_group_.setParam(g + kMassKeys[k], v[k]);
    return ok && param_group_.setParam(g + "/comment", commentOf(info));
}

// Writes the group. When that fails the file gets back the tree last read
// from or written to it, so a half-done write (file replaced, backup not)
// leaves the files as they were; where the file itself could not be
// replaced, the second attempt fails the same way and changes nothing.
bool InertixPayload::dumpOrRestore() {
    if (param_group_.dumpParamFile(work_file_path_)) {
        saved_ = param_group_;
        return true;
    }
    kro_parameter::ParamGroup previous(saved_);
    (void)previous.dumpParamFile(work_file_path_);
    logger_->error("Failed to write payload to yaml: %s", work_file_path_.c_str());
    return false;
}

bool InertixPayload::writePayloadInfoToYaml(const PayloadInfo& info) {
    const PayloadInfo* slots[1] = {&info};
    return writeSlots(slots, 1);
}

// Sets the slots' entries and writes the file once. An entry missing or of
// another type leaves the tree as it was, so a later write cannot carry
// half a slot.
bool InertixPayload::writeSlots(const PayloadInfo* const* slots, int count) {
    try {
        const kro_parameter::ParamGroup before(param_group_);
        for (int i = 0; i < count; ++i) {
            if (!setSlotParams(*slots[i])) {
                param_group_ = before;
                logger_->error("Failed to write payload to yaml: %s", work_file_path_.c_str());
                return false;
            }
        }
        return dumpOrRestore();
    } catch (...) {
        logger_->error("Failed to write payload to yaml: %s", work_file_path_.c_str());
        return false;
    }
}

// Valid ids run from 1 to n - 1: with ten payloads the list has 11 entries, so 10 is accepted
// while 0, the default, and 11 are refused. The range test comes first because the second operand
// indexes the list. The slot must still be empty.
std::uint64_t InertixPayload::addPayload(const PayloadInfo& info) try {
    const int n = static_cast<int>(payload_list_.size());
    if (!(info.id >= 1 && info.id <= n - 1) || payload_list_[info.id].is_valid) return PAYLOAD_REQUEST_REFUSED;
    fillSlot(payload_list_[info.id], info);
    return writePayloadInfoToYaml(payload_list_[info.id]) ? 0 : PAYLOAD_FILE_WRITE_FAILED;
} catch (...) {
    return PAYLOAD_FILE_WRITE_FAILED;
}

// The counterpart of addPayload: the slot must already be filled. Both change the list before the
// file, so after a failed write the list holds the new values.
std::uint64_t InertixPayload::updatePayload(const PayloadInfo& info) try {
    const int n = static_cast<int>(payload_list_.size());
    if (!(info.id >= 1 && info.id <= n - 1) || !payload_list_[info.id].is_valid) return PAYLOAD_REQUEST_REFUSED;
    fillSlot(payload_list_[info.id], info);
    return writePayloadInfoToYaml(payload_list_[info.id]) ? 0 : PAYLOAD_FILE_WRITE_FAILED;
} catch (...) {
    return PAYLOAD_FILE_WRITE_FAILED;
}

// Whether the slot is filled is not tested: deleting an empty one writes it again and returns 0.
// The check against the active payload is made by the caller, InertixKVZ::deletePayload.
std::uint64_t InertixPayload::deletePayload(int id) try {
    const int n = static_cast<int>(payload_list_.size());
    if (!(id >= 1 && id <= n - 1)) return PAYLOAD_REQUEST_REFUSED;
    clearSlot(payload_list_[id]);
    return writePayloadInfoToYaml(payload_list_[id]) ? 0 : PAYLOAD_FILE_WRITE_FAILED;
} catch (...) {
    return PAYLOAD_FILE_WRITE_FAILED;
}

std::uint64_t InertixPayload::movePayload(int to, int from) try {
    const int n = static_cast<int>(payload_list_.size());
    if (!(to >= 1 && to <= n - 1) || !(from >= 1 && from <= n - 1) || to == from) return PAYLOAD_REQUEST_REFUSED;
    if (payload_list_[to].is_valid || !payload_list_[from].is_valid) return PAYLOAD_REQUEST_REFUSED;

    // A copy with the new id, because fillSlot takes the id over as well: a move from 2 to 5
    // leaves id 5 in slot 5, and the cleared slot 2 keeps id 2.
    PayloadInfo moved = payload_list_[from];
    moved.id = to;
    fillSlot(payload_list_[to], moved);
    clearSlot(payload_list_[from]);

    // Both slots go out in one write: two writes could lose the payload if
    // the process died between them.
    const PayloadInfo* slots[2] = {&payload_list_[from], &payload_list_[to]};
    return writeSlots(slots, 2) ? 0 : PAYLOAD_FILE_WRITE_FAILED;
} catch (...) {
    return PAYLOAD_FILE_WRITE_FAILED;
}

// Slot 0 is allowed here and an empty slot also returns 0, so callers have to test is_valid
// themselves. On refusal info is not written.
std::uint64_t InertixPayload::getPayloadInfoById(int id, PayloadInfo& info) {
    const int n = static_cast<int>(payload_list_.size());
    if (!(id >= 0 && id <= n - 1)) return PAYLOAD_REQUEST_REFUSED;
    info = payload_list_[id];
    return 0;
}

std::vector<PayloadSummaryInfo> InertixPayload::getAllValidPayloadSummaryInfo() try {
    std::vector<PayloadSummaryInfo> list;
    getAllValidPayloadSummaryInfo(list);
    return list;
} catch (...) {
    return {};
}

void InertixPayload::getAllValidPayloadSummaryInfo(std::vector<PayloadSummaryInfo>& info_list) try {
    info_list.clear();
    // Starts at 1, so the default payload is not listed. The index can serve as the id because the
    // load checked that both are equal.
    for (size_t i = 1; i < payload_list_.size(); ++i) {
        if (payload_list_[i].is_valid) info_list.push_back(PayloadSummaryInfo{static_cast<int>(i), commentOf(payload_list_[i])});
    }
} catch (...) {
    info_list.clear();
}

void InertixPayload::printfPayload() try {
    // Unlike the summary list, this covers slot 0 and the empty slots too.
    for (const PayloadInfo& p : payload_list_) {
        std::printf("id=%d, valid=%d, comment=%s, load=%lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf\n", p.id,
                    p.is_valid ? 1 : 0, commentOf(p).c_str(), p.m, p.lcx, p.lcy, p.lcz, p.Ixx, p.Iyy, p.Izz, p.Ixy,
                    p.Ixz, p.Iyz);
    }
} catch (...) {
    return;
}

}  // namespace mathcore
