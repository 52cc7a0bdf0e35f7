/*
 * Checks the unpacking of the embedded folder "py" against real folders on disk, along with the
 * path, version and folder lookups it rests on. The plain tests call the lookups directly. The
 * fixture tests work below a base folder of their own, where some disturb what lies there and
 * unpack again. TMPDIR is shared by the whole process, so the tests that set it unset it again.
 */
#include "selvane/embed/embed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
// GCC 12 warns falsely inside <regex> when built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace selvane::embed;

namespace {

// Reads raw bytes; a file that cannot be opened yields an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// In the name order ReadFolder must give, since the files are compared by position; the leading
// dot sorts .gitignore first.
const std::vector<std::string> kNames = {".gitignore",           "common_constants_def.json", "event_const.py",
                                         "lintox_version_info.py", "morventa_version_info.py",  "quavel_version_info.py"};

class EmbedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("embed-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, which could otherwise
    // count as an existing unpack folder.
    fs::remove_all(base_);
    fs::create_directories(base_);
    dir_ = base_ / "kvz_tmp" / "selvane_embed" / "py";
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_, dir_;
};

// The cases cover the fallback to /tmp and the cleaning of the joined path: "/var//tmp/./x/.."
// loses the double slash, the dot and the x/.. pair and becomes /var/tmp. A relative TMPDIR stays
// relative.
TEST(EmbedDir, FollowsTmpdir) {
  struct Case {
    const char* tmpdir;  // nullptr: unset
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "/tmp/kvz_tmp/selvane_embed/py"},
      {"", "/tmp/kvz_tmp/selvane_embed/py"},
      {"/var/tmp", "/var/tmp/kvz_tmp/selvane_embed/py"},
      {"/var/tmp/", "/var/tmp/kvz_tmp/selvane_embed/py"},
      {"/var//tmp/./x/..", "/var/tmp/kvz_tmp/selvane_embed/py"},
      {"rel", "rel/kvz_tmp/selvane_embed/py"},
  };
  for (const auto& c : cases) {
    if (c.tmpdir == nullptr)
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", c.tmpdir, 1);
    EXPECT_EQ(GetEmbedDir("py"), c.want) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  unsetenv("TMPDIR");
}

TEST(EmbedVersion, FullVersionTextOfCompiledRecord) {
  // Only the shape of the hash is fixed here: nine lower-case hexadecimal digits.
  EXPECT_TRUE(std::regex_match(GetFullVersion(), std::regex(R"(6\.8\.9\.0\(20250928\.[0-9a-f]{9}\))")))
      << GetFullVersion();
  EXPECT_EQ(FormatFullVersion({1, 2, "3", "4", "abc", 20200101}), "1.2.3.4(20200101.abc)");
}

TEST(EmbedFolder, SixFilesInNameOrderEqualTheSources) {
  std::vector<File> files;
  ASSERT_TRUE(ReadFolder("py", files).IsNil());
  ASSERT_EQ(files.size(), kNames.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].name, kNames[i]);
    // The source folder holds the first entry as dot_gitignore, while it is embedded as
    // .gitignore, so its name is mapped here.
    std::string src = std::string(EMBED_SRC_DIR) + "/" + (i == 0 ? "dot_gitignore" : kNames[i]);
    EXPECT_EQ(files[i].data, slurp(src)) << kNames[i];
  }
  EXPECT_FALSE(ReadFolder("nope", files).IsNil());
}

TEST_F(EmbedTest, UnpacksWithSafeModesAndRemovesStrays) {
  ASSERT_TRUE(UnpackTo("py", base_.string(), GetFullVersion()).IsNil());
  for (const auto& n : kNames) {
    struct stat st;
    ASSERT_EQ(::lstat((dir_ / n).c_str(), &st), 0) << n;
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~0022u) << n;
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  for (const fs::path& d : {base_ / "kvz_tmp", base_ / "kvz_tmp" / "selvane_embed", dir_}) {
    struct stat st;
    ASSERT_EQ(::lstat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u) << d;
  }
  // No marker lies in the folder, so the second call must unpack again: it has to drop the file it
  // does not know and restore the one that was changed.
  std::ofstream(dir_ / "stray.txt") << "left over";
  std::ofstream(dir_ / "event_const.py") << "changed";
  ASSERT_TRUE(UnpackTo("py", base_.string(), GetFullVersion()).IsNil());
  EXPECT_FALSE(fs::exists(dir_ / "stray.txt"));
  EXPECT_NE(slurp(dir_ / "event_const.py"), "changed");
}

// The skip marker is honoured only where nobody else could have put it.
TEST_F(EmbedTest, SkipMarkerOnlyInSafeFolder) {
  const std::string marker = GetFullVersion();
  struct Case {
    const char* what;
    std::function<void(const fs::path& base, const fs::path& dir)> prepare;
    bool skipped;
  };
  const Case cases[] = {
      {"marker file in own folder", [&](const fs::path&, const fs::path& d) { std::ofstream(d / marker) << ""; }, true},
      {"marker is a folder", [&](const fs::path&, const fs::path& d) { fs::create_directory(d / marker); }, false},
      {"other name", [&](const fs::path&, const fs::path& d) { std::ofstream(d / "6.8.9.0") << ""; }, false},
      {"folder writable by others",
       [&](const fs::path&, const fs::path& d) {
         std::ofstream(d / marker) << "";
         ::chmod(d.c_str(), 0777);
       },
       false},
      {"parent writable by group",
       [&](const fs::path& b, const fs::path& d) {
         std::ofstream(d / marker) << "";
         ::chmod((b / "kvz_tmp").c_str(), 0775);
       },
       false},
      {"folder is a link",
       [&](const fs::path& b, const fs::path& d) {
         fs::path elsewhere = b / "elsewhere";
         fs::create_directory(elsewhere);
         std::ofstream(elsewhere / marker) << "";
         std::ofstream(elsewhere / "event_const.py") << "planted";
         fs::remove_all(d);
         fs::create_directory_symlink(elsewhere, d);
       },
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(base_ / "kvz_tmp");
    fs::remove_all(base_ / "elsewhere");
    ASSERT_TRUE(UnpackTo("py", base_.string(), marker).IsNil());
    // This text is the probe: if it survives the second UnpackTo, the unpacking was skipped;
    // otherwise the embedded content has replaced it.
    std::ofstream(dir_ / "event_const.py") << "what lies there";
    c.prepare(base_, dir_);
    ASSERT_TRUE(UnpackTo("py", base_.string(), marker).IsNil()) << c.what;
    struct stat st;
    // lstat does not follow links, so a link left in place of the folder would fail the S_ISDIR
    // check.
    ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
    if (c.skipped) {
      EXPECT_EQ(slurp(dir_ / "event_const.py"), "what lies there") << c.what;
    } else {
      EXPECT_NE(slurp(dir_ / "event_const.py"), "what lies there") << c.what;
      EXPECT_EQ(st.st_mode & 022, 0u) << c.what;
      EXPECT_FALSE(fs::exists(dir_ / marker)) << c.what;
    }
    // Only the link case makes this folder; its planted file must survive, which shows that the
    // unpacking did not write through the link.
    if (fs::exists(base_ / "elsewhere")) {
      EXPECT_EQ(slurp(base_ / "elsewhere" / "event_const.py"), "planted");
    }
  }
}

TEST_F(EmbedTest, ParentLinkIsReplacedNotFollowed) {
  fs::path victim = base_ / "victim";
  // The link target has the same subfolders, so following the link would succeed unnoticed and
  // fill this py folder, which must stay empty.
  fs::create_directories(victim / "selvane_embed" / "py");
  fs::create_directory_symlink(victim, base_ / "kvz_tmp");
  ASSERT_TRUE(UnpackTo("py", base_.string(), GetFullVersion()).IsNil());
  EXPECT_FALSE(fs::is_symlink(base_ / "kvz_tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "event_const.py"));
  EXPECT_TRUE(fs::is_empty(victim / "selvane_embed" / "py"));
}

TEST_F(EmbedTest, UncreatableFolderIsAnError) {
  // A regular file as base leaves no place to create folders below it; the error text must name
  // the path.
  std::ofstream(base_ / "file") << "";
  toolbelt::Error e = UnpackTo("py", (base_ / "file").string(), GetFullVersion());
  ASSERT_FALSE(e.IsNil());
  EXPECT_NE(e.Text().find("file"), std::string::npos);
}

TEST_F(EmbedTest, MissingTmpdirIsMadeWithItsParents) {
  fs::path base = base_ / "not" / "yet";
  setenv("TMPDIR", base.c_str(), 1);
  ASSERT_TRUE(InitEmbed("py").IsNil());
  unsetenv("TMPDIR");
  for (const fs::path& p : {base_ / "not", base})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms(0755)) << p;
  EXPECT_TRUE(fs::exists(base / "kvz_tmp" / "selvane_embed" / "py" / "common_constants_def.json"));
}

TEST_F(EmbedTest, InitUsesTmpdir) {
  setenv("TMPDIR", base_.c_str(), 1);
  ASSERT_TRUE(InitEmbed("py").IsNil());
  EXPECT_TRUE(fs::exists(dir_ / "common_constants_def.json"));
  unsetenv("TMPDIR");
}

}  // namespace
