// Payload operations of the model and its table: result codes and log lines
// over the slot states, the payload file after each operation read back by
// yaml-cpp, injected write failures, comments cut to their field.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "fixture.h"
#include "logkit/capture.h"
#include "logkit/logger.h"

using inertix_test::edit;
using inertix_test::payloadOf;
using inertix_test::Probe;
using inertix_test::readText;
using inertix_test::removePath;
using inertix_test::TempRoot;
using kro_log::MessageLevel;
using mathcore::PayloadInfo;

namespace {

// The operation rows compare whole result codes, so a refused request and a failed write are told
// apart and not just seen as "not 0".
constexpr std::uint64_t REFUSED = mathcore::PAYLOAD_REQUEST_REFUSED;
constexpr std::uint64_t WRITE_FAILED = mathcore::PAYLOAD_FILE_WRITE_FAILED;
const char kPayloadFile[] = "dynamic_payload_info.yaml";

// Every user slot of the work copy, read by yaml-cpp, equals the table.
void expectFileMatchesTable(mathcore::InertixKVZ& model, const std::string& path) {
    // The helper returns void because ASSERT_EQ needs that, and a failed ASSERT_EQ leaves only
    // this helper: the calling test runs on with the failure recorded.
    YAML::Node file = YAML::LoadFile(path);
    // The count comes from the file itself, so a file with 0 user slots compares nothing. Slot 0
    // is not looked at, because the loop starts at 1.
    const int n = file["max_number_of_payloads"].as<int>();
    // The order must follow the ten reals of PayloadInfo from m to Iyz, since the loop below pairs
    // keys[k] with the k-th double in memory and not by name.
    const char* keys[10] = {"m_load", "lcx_load", "lcy_load", "lcz_load", "Ixx_load",
                            "Iyy_load", "Izz_load", "Ixy_load", "Ixz_load", "Iyz_load"};
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        PayloadInfo slot;
        ASSERT_EQ(model.getPayloadInfoById(i, slot), 0u);
        YAML::Node g = file["payload" + std::to_string(i)];
        EXPECT_EQ(g["id"].as<int>(), i);
        EXPECT_EQ(slot.id, i);
        EXPECT_EQ(g["is_valid"].as<bool>(), slot.is_valid);
        EXPECT_EQ(g["comment"].as<std::string>(), std::string(slot.comment));
        // Walks the record as an array of ten doubles starting at m. This rests on the ten fields
        // being declared in a row with no other member between them; moving one would compare it
        // with the wrong key.
        const double* v = &slot.m;
        for (int k = 0; k < 10; ++k) {
            // The file keeps reals, with 12 decimals.
            EXPECT_NE(g[keys[k]].as<std::string>().find('.'), std::string::npos) << keys[k];
            // Rounding to 12 decimals moves a value by at most 5e-13, which stays inside the
            // tolerance of 1e-12.
            EXPECT_NEAR(g[keys[k]].as<double>(), v[k], 1e-12) << keys[k];
        }
    }
}

// Every scalar of a document under its path, to compare contents whatever
// the order of the keys.
std::map<std::string, std::string> flatten(const YAML::Node& node, const std::string& at = "") {
    // A slot entry such as id: 3 under payload3 becomes "/payload3/id" -> "3". Values stay text,
    // so 0 and 0.0 count as different. Nodes that are neither map nor scalar leave no entry.
    std::map<std::string, std::string> out;
    if (node.IsMap()) {
        for (const auto& kv : node) {
            auto sub = flatten(kv.second, at + "/" + kv.first.as<std::string>());
            out.insert(sub.begin(), sub.end());
        }
    } else if (node.IsScalar()) {
        out[at] = node.as<std::string>();
    }
    return out;
}

// One row of the operation table: what to run on a freshly set-up model and what must be seen
// afterwards in the result, the log and the payload file.
struct OpCase {
    const char* name;
    // May make several calls on the model; only the value it returns is compared with code. The
    // row "move into a filled slot" first fills slot 4 this way, which is why its file changes
    // although the move is refused.
    std::function<std::uint64_t(Probe&)> op;
    std::uint64_t code;
    MessageLevel level;  // of the expected line; Debug: no warning or error at all
    // A null pointer skips the search for a line and at the same time forbids each Warn or Error
    // line.
    const char* line;
    // Speaks of the text of the work copy before and after op, not of the values in it.
    bool fileChanges;
};

std::vector<OpCase> opCases() {
    // Each helper returns a closure that captures its arguments by value, because the closure is
    // run long after the helper's parameters are gone.
    const auto add = [](int id, double m) { return [=](Probe& p) { return p.addPayload(payloadOf(id, m, "new")); }; };
    const auto update = [](int id, double m) { return [=](Probe& p) { return p.updatePayload(payloadOf(id, m, "changed")); }; };
    const auto del = [](int id) { return [=](Probe& p) { return p.deletePayload(id); }; };
    // Target first, then source, in the order movePayload takes them: move(5, 2) carries slot 2
    // into slot 5.
    const auto move = [](int to, int from) { return [=](Probe& p) { return p.movePayload(to, from); }; };
    const auto none = MessageLevel::Debug;
    // After set-up slot 1 is active (2 kg), slot 2 filled (5.5 kg), 3 to 10 empty.
    return {
        {"add to an empty slot", add(3, 1.5), 0, none, nullptr, true},
        {"add to the last slot", add(10, 1.5), 0, none, nullptr, true},
        {"add to a filled slot", add(2, 1.5), REFUSED, none, nullptr, false},
        {"add to the active slot", add(1, 1.5), REFUSED, none, nullptr, false},
        {"add to slot 0", add(0, 1.5), REFUSED, none, nullptr, false},
        {"add beyond the last slot", add(11, 1.5), REFUSED, none, nullptr, false},
        {"add to a negative slot", add(-1, 1.5), REFUSED, none, nullptr, false},
        {"update a filled slot", update(2, 6.0), 0, none, nullptr, true},
        {"update the active slot", update(1, 0.7), 0, none, nullptr, true},
        {"update an empty slot", update(3, 6.0), REFUSED, none, nullptr, false},
        {"update slot 0", update(0, 6.0), REFUSED, none, nullptr, false},
        {"update beyond the last slot", update(11, 6.0), REFUSED, none, nullptr, false},
        {"delete a filled slot", del(2), 0, none, nullptr, true},
        {"delete an empty slot", del(3), 0, none, nullptr, true},
        {"delete the active slot", del(1), REFUSED, MessageLevel::Warn, "The deleted payload(1) can not be current activated payload(1)", false},
        {"delete slot 0", del(0), REFUSED, none, nullptr, false},
        {"delete beyond the last slot", del(11), REFUSED, none, nullptr, false},
        {"delete a negative slot", del(-1), REFUSED, none, nullptr, false},
        {"move into an empty slot", move(5, 2), 0, none, nullptr, true},
        {"move onto itself", move(2, 2), REFUSED, none, nullptr, false},
        {"move into a filled slot", [](Probe& p) { p.addPayload(payloadOf(4, 1.0, "x")); return p.movePayload(4, 2); }, REFUSED, none, nullptr, true},
        {"move into the active slot", move(1, 2), REFUSED, none, nullptr, false},
        {"move from an empty slot", move(4, 3), REFUSED, none, nullptr, false},
        {"move the active slot away", move(3, 1), REFUSED, MessageLevel::Warn, "The moved payload(1) can not be current activated payload(1)", false},
        {"move to slot 0", move(0, 2), REFUSED, none, nullptr, false},
        {"move from slot 0", move(3, 0), REFUSED, none, nullptr, false},
        {"move beyond the last slot", move(11, 2), REFUSED, none, nullptr, false},
        {"move from a negative slot", move(3, -1), REFUSED, none, nullptr, false},
        {"select a filled slot", [](Probe& p) { return p.setPayload(2); }, 0, MessageLevel::Info, "set inertix_kvz parameters success", false},
        {"select slot 0", [](Probe& p) { return p.setPayload(0); }, 0, MessageLevel::Info, "set inertix_kvz parameters success", false},
        {"select an empty slot", [](Probe& p) { return p.setPayload(3); }, mathcore::PAYLOAD_SLOT_EMPTY, MessageLevel::Error, "Failed to set payload, because payload is invalid", false},
        {"select beyond the last slot", [](Probe& p) { return p.setPayload(11); }, mathcore::PAYLOAD_SELECT_FAILED, none, nullptr, false},
        {"select a negative slot", [](Probe& p) { return p.setPayload(-1); }, mathcore::PAYLOAD_SELECT_FAILED, none, nullptr, false},
    };
}

}  // namespace

TEST(PayloadOperations, ResultCodesLogLinesAndTheFileOverSlotStates) {
    for (const OpCase& c : opCases()) {
        SCOPED_TRACE(c.name);
        // Each row gets its own folder and model, so a slot filled or emptied by one row is not
        // seen by the next, and rows can be added or reordered freely.
        TempRoot t;
        Probe model;
        ASSERT_TRUE(model.initInertix(t.root()));
        // Read after initInertix, which puts the work copy in place; the difference checked below
        // is then due to the operation alone.
        const std::string before = readText(t.work(kPayloadFile));
        kro_log::LogCapture log;
        EXPECT_EQ(c.op(model), c.code);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.level, c.line)) << c.line;
        }
        // The reverse of the check above: a Warn or Error line must equal the expected text, so an
        // extra complaint fails the row. Lines of other levels are passed over, as for the
        // successful selections, which log at Info.
        for (const auto& l : log.lines()) {
            if (l.level == MessageLevel::Warn || l.level == MessageLevel::Error) {
                EXPECT_TRUE(c.line != nullptr && l.text == c.line) << l.text;
            }
        }
        // A byte comparison, so writing the same values in another layout counts as a change.
        // Deleting the empty slot 3 is such a row: it reports 0 and the text is expected to
        // differ.
        EXPECT_EQ(readText(t.work(kPayloadFile)) != before, c.fileChanges);
        // Runs for refused operations too: whatever the result, the table in memory and the work
        // copy must still agree.
        expectFileMatchesTable(model, t.work(kPayloadFile));
    }
}

TEST(PayloadOperations, ChangesLeaveTheSlotsAsSpecified) {
    TempRoot t;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));

    // An add marks the slot filled whatever the record says.
    PayloadInfo p = payloadOf(4, 1.25, "box");
    p.is_valid = false;
    ASSERT_EQ(model.addPayload(p), 0u);
    PayloadInfo got;
    ASSERT_EQ(model.getPayloadInfoById(4, got), 0u);
    EXPECT_TRUE(got.is_valid);
    EXPECT_STREQ(got.comment, "box");
    // Iyz is the last of the ten reals, so its value shows that the record was taken through to
    // its end.
    EXPECT_EQ(got.Iyz, 0.0003);

    // A move: the target takes the payload under its own number, the source
    // is emptied like a delete.
    ASSERT_EQ(model.movePayload(5, 2), 0u);
    ASSERT_EQ(model.getPayloadInfoById(5, got), 0u);
    EXPECT_EQ(got.id, 5);
    EXPECT_TRUE(got.is_valid);
    EXPECT_STREQ(got.comment, "welding torch");
    EXPECT_EQ(got.m, 5.5);
    ASSERT_EQ(model.getPayloadInfoById(2, got), 0u);
    EXPECT_EQ(got.id, 2);
    EXPECT_FALSE(got.is_valid);
    EXPECT_STREQ(got.comment, "default");
    // The bound is inclusive, so all ten reals from m to Iyz are checked, under the same
    // assumption of adjacent fields as in expectFileMatchesTable.
    for (const double* v = &got.m; v <= &got.Iyz; ++v) EXPECT_EQ(*v, 0.0);
    // Slot 0 stays valid with the comment "Default"; the capital letter sets it apart from an
    // emptied user slot, which carries "default".
    ASSERT_EQ(model.getPayloadInfoById(0, got), 0u);
    EXPECT_STREQ(got.comment, "Default");
    EXPECT_TRUE(got.is_valid);

    // Summaries: filled user slots in order; the second form empties first.
    std::vector<mathcore::PayloadSummaryInfo> list = {{99, "stale"}};
    model.getAllValidPayloadSummaryInfo(list);
    const auto first = model.getAllValidPayloadSummaryInfo();
    ASSERT_EQ(list.size(), 3u);
    ASSERT_EQ(first.size(), 3u);
    // Slot 1 is filled from the start, 4 was added and 5 received the payload of slot 2. Slot 2 is
    // now empty, and slot 0 is left out although it is valid.
    const int ids[3] = {1, 4, 5};
    const char* comments[3] = {"gripper", "box", "welding torch"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].id, ids[i]);
        EXPECT_EQ(list[i].comment, comments[i]);
        EXPECT_EQ(first[i].id, ids[i]);
        EXPECT_EQ(first[i].comment, comments[i]);
    }
    expectFileMatchesTable(model, t.work(kPayloadFile));

    // A new start reads the same slots back.
    Probe again;
    ASSERT_TRUE(again.initInertix(t.root()));
    expectFileMatchesTable(again, t.work(kPayloadFile));
}

TEST(PayloadOperations, SelectingTakesTheSlotAndRecordsIt) {
    TempRoot t;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    // Slot 1 is the active one. Updating it changes the table only, as the next check of payload_
    // shows.
    ASSERT_EQ(model.updatePayload(payloadOf(1, 0.7, "lighter")), 0u);
    // The model keeps computing with the values it took until it selects again.
    EXPECT_EQ(model.payload_[0], 2.0);
    // Selecting the slot that is already active is not skipped: it fetches the updated 0.7 kg and
    // sets the class anew.
    ASSERT_EQ(model.setPayload(1), 0u);
    EXPECT_EQ(model.payload_[0], 0.7);
    EXPECT_EQ(model.payload_class_, 1);

    ASSERT_EQ(model.setPayload(2), 0u);
    // Exact comparison is possible because the decimal text in the file and these literals convert
    // to the same doubles. The mass comes first.
    const double torch[10] = {5.5, 0.02, 0.0, 0.12, 0.03, 0.028, 0.012, 0.0, 0.001, 0.0};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(model.payload_[k], torch[k]) << k;
    // The class follows the mass: 0.7 kg gave 1, and 5.5 kg gives 3, for which the type file must
    // name the 7 kg parameter file.
    EXPECT_EQ(model.payload_class_, 3);
    // Starts at a value no slot has, so a getPayload that left its argument untouched would be
    // noticed.
    int id = -1;
    model.getPayload(id);
    EXPECT_EQ(id, 2);
    YAML::Node type = YAML::LoadFile(t.work("inertix_kvz_type.yaml"));
    EXPECT_EQ(type["current_payload_id"].as<int>(), 2);
    EXPECT_EQ(type["param_file_name"].as<std::string>(), "inertix_kvz_7kg.yaml");

    // An empty slot changes nothing.
    ASSERT_EQ(model.setPayload(3), mathcore::PAYLOAD_SLOT_EMPTY);
    model.getPayload(id);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(model.payload_[0], 5.5);

    // The next start takes the recorded slot.
    Probe again;
    ASSERT_TRUE(again.initInertix(t.root()));
    EXPECT_EQ(again.current_payload_id_, 2);
    EXPECT_EQ(again.payload_class_, 3);
}

TEST(PayloadOperations, NoUserSlots) {
    TempRoot t;
    // The installed files are edited before the first initInertix, since the work copies are
    // seeded from them and then kept. The active id has to become 0 as well, because with no user
    // slots the id 1 would lie beyond the last one.
    edit(t.installed(kPayloadFile), "max_number_of_payloads: 10", "max_number_of_payloads: 0");
    edit(t.installed("inertix_kvz_type.yaml"), "current_payload_id: 1", "current_payload_id: 0");
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    EXPECT_EQ(model.addPayload(payloadOf(1, 1.0, "x")), REFUSED);
    EXPECT_EQ(model.updatePayload(payloadOf(1, 1.0, "x")), REFUSED);
    EXPECT_EQ(model.deletePayload(1), REFUSED);
    EXPECT_EQ(model.movePayload(1, 2), REFUSED);
    PayloadInfo got;
    // Slot 0 does not count as a user slot, so it can be read even when the maximum is 0, while
    // slot 1 is already out of range.
    ASSERT_EQ(model.getPayloadInfoById(0, got), 0u);
    EXPECT_STREQ(got.comment, "Default");
    EXPECT_EQ(model.getPayloadInfoById(1, got), REFUSED);
    EXPECT_TRUE(model.getAllValidPayloadSummaryInfo().empty());
}

// Write failures: each reports the failure and leaves both copies as they
// were; the table keeps the change in memory.
TEST(PayloadWriteFailure, FolderInTheFilesPlace) {
    // The failure is forced once at the payload file and once at its backup, because a write needs
    // both.
    for (const char* name : {"dynamic_payload_info.yaml", "dynamic_payload_info.yaml.backup"}) {
        SCOPED_TRACE(name);
        TempRoot t;
        Probe model;
        ASSERT_TRUE(model.initInertix(t.root()));
        const std::string file = t.work(kPayloadFile);
        const std::string text = readText(file);
        const std::string backup = readText(file + ".backup");
        // A folder cannot be opened as a file for writing, whatever the user's rights, so this
        // failure also occurs when the tests run as root.
        removePath(t.work(name));
        ASSERT_EQ(::mkdir(t.work(name).c_str(), 0755), 0);
        kro_log::LogCapture log;
        // The three calls build on each other in memory. The add fills slot 3, the move finds 4
        // empty and 2 filled, and the delete meets a slot 2 already emptied. Each passes the slot
        // checks and so reports the write failure and not a refusal.
        EXPECT_EQ(model.addPayload(payloadOf(3, 1.0, "x")), WRITE_FAILED);
        EXPECT_EQ(model.movePayload(4, 2), WRITE_FAILED);
        EXPECT_EQ(model.deletePayload(2), WRITE_FAILED);
        // The message names the payload file even when the folder stands in the place of the
        // backup.
        EXPECT_TRUE(log.contains(MessageLevel::Error, "Failed to write payload to yaml: " + file));
        struct stat st;
        // The folder must still be there: a failed write may neither remove nor replace what it
        // found in its way.
        ASSERT_EQ(::stat(t.work(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        if (std::string(name) == kPayloadFile) {
            EXPECT_EQ(readText(file + ".backup"), backup);
        } else {
            // Written once and put back: the same content.
            EXPECT_EQ(flatten(YAML::LoadFile(file)), flatten(YAML::Load(text)));
        }
        PayloadInfo got;
        ASSERT_EQ(model.getPayloadInfoById(3, got), 0u);
        EXPECT_TRUE(got.is_valid);
    }
}

TEST(PayloadWriteFailure, ReadOnlyFolder) {
    TempRoot t;
    {
        // This first start only creates the work copies. It has to happen before the folder loses
        // its write permission, as nothing can be created in it afterwards.
        Probe first;
        ASSERT_TRUE(first.initInertix(t.root()));
    }
    const std::string file = t.work(kPayloadFile);
    const std::string text = readText(file);
    const std::string backup = readText(file + ".backup");
    ::chmod((t.root() + "config/runtime/dynamics_modified").c_str(), 0555);
    // Permission bits do not hold back root, so the table runs in a child process without those
    // rights. The child reports through its number, where 10 to 13 name the step that failed, and
    // the parent does the asserting.
    const int result = inertix_test::inChildUnprivileged([&t]() {
        kro_log::Logger logger;
        mathcore::InertixPayload table(&logger);
        // With both copies already there, init has to succeed in a folder it cannot write to.
        if (!table.init(t.root())) return 10;
        if (table.addPayload(payloadOf(3, 1.0, "x")) != WRITE_FAILED) return 11;
        if (table.movePayload(4, 2) != WRITE_FAILED) return 12;
        // Slot 1 is refused by the model because it is active. The table used alone does not apply
        // that rule and goes on to the write, which fails.
        if (table.deletePayload(1) != WRITE_FAILED) return 13;
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readText(file), text);
    EXPECT_EQ(readText(file + ".backup"), backup);
}

TEST(PayloadWriteFailure, EntryOfAnotherTypeIsNotWrittenHalf) {
    TempRoot t;
    // The search text spans the whole start of payload3 because "m_load: 0.0" also occurs in other
    // slots. Only slot 3 gets an integer where the write expects a real; loading still accepts it.
    edit(t.installed(kPayloadFile), "payload3:\n    id: 3\n    is_valid: false\n    comment: \"default\"\n    m_load: 0.0",
         "payload3:\n    id: 3\n    is_valid: false\n    comment: \"default\"\n    m_load: 0");
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    const std::string before = readText(t.work(kPayloadFile));
    kro_log::LogCapture log;
    EXPECT_EQ(model.addPayload(payloadOf(3, 1.0, "x")), WRITE_FAILED);
    EXPECT_TRUE(log.contains(MessageLevel::Error, "Failed to write payload to yaml: " + t.work(kPayloadFile)));
    // The id, the valid flag and the comment stand before m_load in the entry, so an unchanged
    // text shows that none of them was written ahead of the failure.
    EXPECT_EQ(readText(t.work(kPayloadFile)), before);
    // A later write of another slot does not carry half of slot 3.
    ASSERT_EQ(model.addPayload(payloadOf(4, 1.0, "y")), 0u);
    // In memory slot 3 is filled by now, but the file must still show it empty, so file and table
    // differ here on purpose and expectFileMatchesTable would not hold.
    YAML::Node file = YAML::LoadFile(t.work(kPayloadFile));
    EXPECT_FALSE(file["payload3"]["is_valid"].as<bool>());
    EXPECT_EQ(file["payload3"]["comment"].as<std::string>(), "default");
    EXPECT_TRUE(file["payload4"]["is_valid"].as<bool>());
}

TEST(PayloadComment, CutToTheFieldAtACharacterBoundary) {
    TempRoot t;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    const struct {
        std::string text;
        // Length in bytes, not characters. The field has 256 bytes and one is the terminating
        // zero, so 255 is the most. With 254 letters and a two-byte character the second byte
        // would be byte 256, so the whole character goes and 254 remain.
        size_t kept;
    } cases[] = {
        {std::string(300, 'a'), 255},
        {std::string(255, 'b'), 255},
        {std::string(254, 'c') + "\xC3\xA9", 254},            // é would end at byte 256
        {std::string(253, 'd') + "\xE6\x9D\xBE" + "x", 253},  // a three-byte character across the limit
        {std::string(252, 'e') + "\xE6\x9D\xBE" + "x", 255},  // fits exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        // A record whose comment field has no terminating zero.
        PayloadInfo p = payloadOf(3, 1.0, "");
        // Copies at most the 256 bytes of the field: of 300 letters 256 arrive, with no zero
        // behind them, and the model must find the end by the size of the field.
        std::memcpy(p.comment, c.text.data(), std::min(c.text.size(), sizeof p.comment));
        ASSERT_EQ(model.addPayload(p), 0u);
        PayloadInfo got;
        ASSERT_EQ(model.getPayloadInfoById(3, got), 0u);
        EXPECT_EQ(std::strlen(got.comment), c.kept);
        EXPECT_EQ(std::string(got.comment), c.text.substr(0, c.kept));
        // Empties slot 3 for the next case, since an add to a filled slot is refused.
        ASSERT_EQ(model.deletePayload(3), 0u);
    }
    // A comment in the file longer than the field is cut when loaded.
    const std::string longComment = std::string(254, 'f') + "\xC3\xA9\xC3\xA9";
    edit(t.work(kPayloadFile), "comment: \"gripper\"", "comment: \"" + longComment + "\"");
    // The backup was written before the edit. Without it the edited file is the only one of the
    // two work copies the next start can find.
    removePath(t.work(kPayloadFile) + ".backup");
    Probe again;
    ASSERT_TRUE(again.initInertix(t.root()));
    PayloadInfo got;
    ASSERT_EQ(again.getPayloadInfoById(1, got), 0u);
    EXPECT_EQ(std::string(got.comment), std::string(254, 'f'));
}

TEST(PayloadTable, PrintsEverySlot) {
    TempRoot t;
    kro_log::Logger logger;
    mathcore::InertixPayload table(&logger);
    ASSERT_TRUE(table.init(t.root()));
    // The table prints straight to standard output, so the text is taken there and not from a log
    // capture.
    testing::internal::CaptureStdout();
    table.printfPayload();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("id=0, valid=1, comment=Default, load=0.000000, 0.000000, 0.000000, 0.000000, 0.000000, "
                       "0.000000, 0.000000, 0.000000, 0.000000, 0.000000\n"),
              std::string::npos)
        << out;
    // The ten reals follow in the order of the record with six decimals each, so -0.0002 is
    // printed as -0.000200.
    EXPECT_NE(out.find("id=1, valid=1, comment=gripper, load=2.000000, 0.000000, 0.010000, 0.080000, 0.006000, "
                       "0.005500, 0.003000, 0.000100, -0.000200, 0.000300\n"),
              std::string::npos)
        << out;
    // The returned name is the key of the slot in the payload file, the same "payload" plus number
    // that expectFileMatchesTable looks up.
    EXPECT_EQ(table.getPayloadInfoPath(10), "payload10");
}

TEST(FileHelpers, CopySeedsOnceAndNeverLeavesAnEmptyCopy) {
    TempRoot t;
    const std::string src = t.installed(kPayloadFile);
    const std::string folder = t.root() + "fresh";
    const std::string dst = folder + "/copy.yaml";
    // The folder "fresh" does not exist yet, so this copy also has to create it.
    EXPECT_TRUE(mathcore::copyFile(src.c_str(), dst.c_str()));
    EXPECT_EQ(readText(dst), readText(src));
    // Gives the copy a content the source does not have. The next call must report success and
    // still leave it alone, which is what keeps user changes over a restart.
    inertix_test::writeText(dst, "kept");
    EXPECT_TRUE(mathcore::copyFile(src.c_str(), dst.c_str()));
    EXPECT_EQ(readText(dst), "kept");

    const std::string missing = t.root() + "nothing.yaml";
    const std::string dst2 = folder + "/copy2.yaml";
    EXPECT_FALSE(mathcore::copyFile(missing.c_str(), dst2.c_str()));
    // A missing source must not leave an empty target behind, because a later copyFile would take
    // that for an existing copy and keep it.
    EXPECT_FALSE(mathcore::fileExists(dst2));
    // Only the last folder level is made.
    EXPECT_FALSE(mathcore::copyFile(src.c_str(), (t.root() + "a/b/c.yaml").c_str()));

    testing::internal::CaptureStdout();
    // A target without any folder part is turned down with a line on standard output, even though
    // the source exists.
    EXPECT_FALSE(mathcore::copyFile(src.c_str(), "no-folder.yaml"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid file: no-folder.yaml\n");
    EXPECT_FALSE(mathcore::fileExists(t.root() + "nothing.yaml"));
    EXPECT_TRUE(mathcore::fileExists(src));
}
