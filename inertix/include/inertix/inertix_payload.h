#pragma once

// Payload records that cross the library's interface, the payload table kept
// in the payload file, and the two file helpers of the set-up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfgtree/cfgtree_param_group.h"
#include "inertix/export.h"

namespace kro_log {
class Logger;
}

namespace mathcore {

// Result codes of the payload operations: flag, level, module 0xB4, code.
constexpr std::uint64_t PAYLOAD_REQUEST_REFUSED = 0x0001000200B40001ULL;
constexpr std::uint64_t PAYLOAD_FILE_WRITE_FAILED = 0x0001000200B40002ULL;
constexpr std::uint64_t PAYLOAD_SELECT_FAILED = 0x0001000200B40003ULL;
constexpr std::uint64_t PAYLOAD_SLOT_EMPTY = 0x0001000400B40004ULL;

// One payload slot. Copied whole across the interface, so the layout is
// fixed (see the static_asserts below).
struct PayloadInfo {
    int id;
    bool is_valid;
    double m;                 // kg
    double lcx, lcy, lcz;     // centre of mass in flange axes, m
    double Ixx, Iyy, Izz;     // kg*m^2, about the centre of mass
    double Ixy, Ixz, Iyz;     // kg*m^2
    char comment[256];        // zero-terminated, at most 255 bytes
};

static_assert(sizeof(PayloadInfo) == 344, "PayloadInfo layout is part of the interface");
static_assert(offsetof(PayloadInfo, id) == 0, "PayloadInfo layout");
static_assert(offsetof(PayloadInfo, is_valid) == 4, "PayloadInfo layout");
static_assert(offsetof(PayloadInfo, m) == 8, "PayloadInfo layout");
static_assert(offsetof(PayloadInfo, lcx) == 16, "PayloadInfo layout");
static_assert(offsetof(PayloadInfo, Ixx) == 40, "PayloadInfo layout");
static_assert(offsetof(PayloadInfo, Ixy) == 64, "PayloadInfo layout");
static_assert(offsetof(PayloadInfo, Iyz) == 80, "PayloadInfo layout");
static_assert(offsetof(PayloadInfo, comment) == 88, "PayloadInfo layout");

struct PayloadSummaryInfo {
    int id;
    std::string comment;
};

static_assert(offsetof(PayloadSummaryInfo, id) == 0, "PayloadSummaryInfo layout");
static_assert(offsetof(PayloadSummaryInfo, comment) == 8, "PayloadSummaryInfo layout");
static_assert(sizeof(PayloadSummaryInfo) == 8 + sizeof(std::string), "PayloadSummaryInfo layout");

// The file opens for reading.
INERTIX_API bool fileExists(const std::string& name);
// Seeds dst from src when dst cannot be opened; creates dst's last folder
// level. The copy appears whole or not at all.
INERTIX_API bool copyFile(const char* src, const char* dst);

// Slot 0 is the default payload (default file, read at every load); slots 1
// to N live in the work copy of the payload file.
class INERTIX_API InertixPayload {
public:
    explicit InertixPayload(kro_log::Logger* logger);
    ~InertixPayload();
    InertixPayload(const InertixPayload&) = delete;
    InertixPayload& operator=(const InertixPayload&) = delete;

    bool init(std::string& root);
    std::uint64_t addPayload(const PayloadInfo& info);
    std::uint64_t updatePayload(const PayloadInfo& info);
    std::uint64_t deletePayload(int id);
    std::uint64_t movePayload(int to, int from);
    std::uint64_t getPayloadInfoById(int id, PayloadInfo& info);
    std::vector<PayloadSummaryInfo> getAllValidPayloadSummaryInfo();
    void getAllValidPayloadSummaryInfo(std::vector<PayloadSummaryInfo>& info_list);
    void printfPayload();

    bool readAllPayloadInfoFromYaml();
    bool packDummyPayloadInfo(PayloadInfo& info);
    std::string getPayloadInfoPath(int id);
    bool writePayloadInfoToYaml(const PayloadInfo& info);

private:
    bool setSlotParams(const PayloadInfo& info);
    bool writeSlots(const PayloadInfo* const* slots, int count);
    bool dumpOrRestore();

    kro_log::Logger* logger_;
    std::vector<PayloadInfo> payload_list_;
    kro_parameter::ParamGroup param_group_;
    std::string src_file_path_;
    std::string work_file_path_;
    std::string def_file_path_;
    int max_number_of_payloads_;
    // The tree as last read from or written to the work copy.
    kro_parameter::ParamGroup saved_;
};

}  // namespace mathcore
