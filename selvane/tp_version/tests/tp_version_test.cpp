/*
 * Checks the version file reader with files written into a directory of each fixture test's own,
 * and the JSON decoder directly. The fixture captures the log, because a failure shows only as an
 * empty text plus a log entry. Two tests point TMPDIR at their directory so that the embedded
 * files are unpacked there. GetFullVersion keeps its first result for the whole process, so just
 * one test calls it; the others use FullVersionFromFile.
 */
#include "selvane/tp_version/tp_version.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "toolbelt/logger/log_capture.h"
#include "toolbelt/logger/logger.h"

namespace fs = std::filesystem;
using namespace selvane;

namespace {

class TpVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and neighbouring tests out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("tpver-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  std::string log() { return logs_.Text(); }
  fs::path dir_;
  toolbelt::logger::LogCapture logs_;
};

// A Python dict that becomes JSON once the comments, the name and the equals sign are gone and the
// quotes are changed. The last member has no comma after it, which JSON would refuse.
const std::string kEmbedded = R"(# fmt: off
# comment
morventa_version_info = {
    'primaryVersion': 6,
    'secondaryVersion': 8,
    'releaseCandidate': '2',
    'hotfixNumber': '0',
    'gitHash': '7c1e94a0d',
    'releaseDate': 20250725,
    'versionType': 'Release'
}
# fmt: on
)";

TEST_F(TpVersion, VersionFileTable) {
  const std::string full = embed::FormatFullVersion(embed::CompiledVersion());
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    std::string want, logged;
  };
  const Case cases[] = {
      {"the embedded shape", kEmbedded, full, ""},
      {"other values still give the compiled-in text",
       "morventa_version_info = {\n 'primaryVersion': 1, 'gitHash': 'zzz', 'releaseDate': 1, 'PRIMARYVERSION': 3 }\n",
       full, ""},
      {"trailing comma", "morventa_version_info = {\n 'primaryVersion': 6,\n 'gitHash': 'a',\n}\n", "",
       "Error parsing JSON content: "},
      {"wrong kind", "morventa_version_info = { 'releaseCandidate': 2 }", "", "Error parsing JSON content: "},
      {"fraction in an integer", "morventa_version_info = { 'releaseDate': 2025.5 }", "",
       "Error parsing JSON content: "},
      {"empty", "", "", "Error parsing JSON content: "},
      {"long line", "x = {'gitHash': '" + std::string(70000, 'a') + "'}", "", "Error reading file: "},
      {"missing", std::nullopt, "", "Failed to locate file: "},
  };
  for (const auto& c : cases) {
    fs::path p = dir_ / "morventa_version_info.py";
    // Removing the old file first makes the "missing" case real, and clearing the log ties each
    // message to its own case.
    fs::remove(p);
    if (c.content) std::ofstream(p, std::ios::binary) << *c.content;
    logs_.Clear();
    EXPECT_EQ(tp_version::FullVersionFromFile(p.string()), c.want) << c.what;
    if (c.logged.empty()) {
      EXPECT_EQ(log(), "") << c.what;
    } else {
      EXPECT_NE(log().find("ERRO"), std::string::npos) << c.what;
      EXPECT_NE(log().find(c.logged), std::string::npos) << c.what << ": " << log();
    }
  }
}

TEST_F(TpVersion, FirstResultIsKeptEvenWhenEmpty) {
  setenv("TMPDIR", dir_.c_str(), 1);  // nothing unpacked there: empty text
  EXPECT_EQ(tp_version::GetFullVersion(), "");
  ASSERT_TRUE(embed::InitEmbed("py").IsNil());
  EXPECT_EQ(tp_version::GetFullVersion(), "");
  // The file is now there and readable, so the empty text above can only be the kept first result.
  EXPECT_NE(tp_version::FullVersionFromFile(embed::GetEmbedDir("py") + "/morventa_version_info.py"), "");
  // TearDown deletes dir_, and temp_directory_path in the next SetUp would fail on a TMPDIR that
  // no longer exists.
  unsetenv("TMPDIR");
}

// With the unpacking skipped, whatever lies there is read: other values still
// give the compiled-in text, a trailing comma gives an empty one.
TEST_F(TpVersion, SkippedUnpackReadsWhatLiesThere) {
  setenv("TMPDIR", dir_.c_str(), 1);
  ASSERT_TRUE(embed::InitEmbed("py").IsNil());
  const std::string dir = embed::GetEmbedDir("py");
  // The empty file named after the version is what makes the next InitEmbed leave the directory
  // alone.
  std::ofstream(dir + "/" + embed::GetFullVersion()) << "";
  const std::string file = dir + "/morventa_version_info.py";
  std::ofstream(file) << "morventa_version_info = {'primaryVersion': 1, 'gitHash': 'other'}\n";
  ASSERT_TRUE(embed::InitEmbed("py").IsNil());
  EXPECT_EQ(tp_version::FullVersionFromFile(file), embed::FormatFullVersion(embed::CompiledVersion()));
  // This is the telling half: the good file and the unpacked one give the same text, so only an
  // empty result proves that the edited file was not replaced.
  std::ofstream(file) << "morventa_version_info = {'primaryVersion': 1, 'gitHash': 'other',}\n";
  ASSERT_TRUE(embed::InitEmbed("py").IsNil());
  EXPECT_EQ(tp_version::FullVersionFromFile(file), "");
  unsetenv("TMPDIR");
}

TEST(VersionInfoDecode, MembersAndCase) {
  tp_version::VersionInfo v;
  // One text covers keys in another case, a null that leaves the default 0, and the unknown
  // versionType.
  ASSERT_TRUE(tp_version::DecodeVersionInfo(R"({"primaryversion": 6, "GitHash": "h", "releaseDate": null,
      "versionType": "x", "releaseCandidate": "9"})",
                                            v)
                  .IsNil());
  EXPECT_EQ(v.PrimaryVersion, 6);
  EXPECT_EQ(v.GitHash, "h");
  EXPECT_EQ(v.ReleaseDate, 0);
  EXPECT_EQ(v.ReleaseCandidate, "9");
  EXPECT_FALSE(tp_version::DecodeVersionInfo("[1]", v).IsNil());
}

}  // namespace
