// The payload operations of the model: selection of the active payload, and
// the table operations with the guard for the active slot.
#include "inertix/inertix_kvz.h"
#include "logkit/logger.h"

namespace mathcore {

// Returns 0 on success. The lookup and the test for an empty slot come before any change, so a
// refused id leaves the active payload alone. The file is written after the switch: if that write
// fails, the new payload stays in use although PAYLOAD_SELECT_FAILED is returned.
std::uint64_t InertixKVZ::setPayload(int id) {
    try {
        PayloadInfo slot;
        if (payload_table_->getPayloadInfoById(id, slot) != 0) return PAYLOAD_SELECT_FAILED;
        if (!slot.is_valid) {
            logger_->error("Failed to set payload, because payload is invalid");
            return PAYLOAD_SLOT_EMPTY;
        }
        const double* v = &slot.m;
        for (int k = 0; k < 10; ++k) payload_[k] = v[k];
        updatePaiByPayload(slot.m);
        current_payload_id_ = id;
        if (!saveActivePayload()) return PAYLOAD_SELECT_FAILED;
        logger_->info("set inertix_kvz parameters success");
        return 0;
    } catch (...) {
        return PAYLOAD_SELECT_FAILED;
    }
}

void InertixKVZ::getPayload(int& id) { id = current_payload_id_; }

// The active slot needs no guard here: it is filled, and the table refuses to add to a filled
// slot.
std::uint64_t InertixKVZ::addPayload(const PayloadInfo& info) { return payload_table_->addPayload(info); }

std::uint64_t InertixKVZ::deletePayload(int id) {
    if (id == current_payload_id_) {
        logger_->warn("The deleted payload(%d) can not be current activated payload(%d)", id, current_payload_id_);
        return PAYLOAD_REQUEST_REFUSED;
    }
    return payload_table_->deletePayload(id);
}

// Changes the table and its file. payload_ keeps the values copied earlier, so an edit of the
// active slot reaches the model with the next setPayload.
std::uint64_t InertixKVZ::updatePayload(const PayloadInfo& info) { return payload_table_->updatePayload(info); }

// Only the source is compared with the active id. An active target is either filled or slot 0, and
// the table refuses both.
std::uint64_t InertixKVZ::movePayload(int to, int from) {
    if (from == current_payload_id_) {
        logger_->warn("The moved payload(%d) can not be current activated payload(%d)", from, current_payload_id_);
        return PAYLOAD_REQUEST_REFUSED;
    }
    return payload_table_->movePayload(to, from);
}

std::uint64_t InertixKVZ::getPayloadInfoById(int id, PayloadInfo& info) {
    return payload_table_->getPayloadInfoById(id, info);
}

std::vector<PayloadSummaryInfo> InertixKVZ::getAllValidPayloadSummaryInfo() {
    try {
        return payload_table_->getAllValidPayloadSummaryInfo();
    } catch (...) {
        return {};
    }
}

// On an exception the caller gets an empty list, not a partly filled one.
void InertixKVZ::getAllValidPayloadSummaryInfo(std::vector<PayloadSummaryInfo>& info_list) {
    try {
        payload_table_->getAllValidPayloadSummaryInfo(info_list);
    } catch (...) {
        info_list.clear();
    }
}

}  // namespace mathcore
