// Parameter files on disk: names, end marker, load with reconcile and
// restore, dump, console lines, crash-safe writes.
#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>

#include "cfgtree/cfgtree_param_builder.h"
#include "cfgtree/cfgtree_param_group.h"
#include "file_helpers.h"
#include "tree_compare.h"

using namespace kro_parameter;
using cfgtest::errorLine;
using cfgtest::infoLine;
using cfgtest::readBytes;
using cfgtest::TempDir;
using cfgtest::warnLine;
using cfgtest::writeBytes;
using Lines = std::vector<std::string>;

namespace {

// treeA and treeB share no member name, so a comparison tells which of the two a load ended with.
ParamValue treeA() {
  ParamValue v;
  v["arm"]["d"] = 120.5;
  v["arm"]["name"] = "kvz";
  v["limits"][0] = 1;
  v["limits"][1] = 2;
  return v;
}

ParamValue treeB() {
  ParamValue v;
  v["other"] = true;
  v["x"] = "y";
  return v;
}

std::string fileText(ParamValue v) {
  std::string text;
  ParamBuilder().dumpParamToString(v, text);
  // The text of a struct ends with a newline, so the marker stands after a blank line. These are
  // the exact bytes a dump is expected to write.
  return text + "\n#END";
}

// Runs fn with standard output captured; returns the normalized lines.
template <typename Fn>
Lines console(Fn fn) {
  // GoogleTest allows one stdout capture at a time, so fn must not call console itself.
  testing::internal::CaptureStdout();
  fn();
  return cfgtest::normalizedLines(testing::internal::GetCapturedStdout());
}

ParamValue treeOf(ParamGroup& g) {
  ParamValue v;
  // The result goes unchecked: for a group that holds no tree, v is compared as a value without a
  // type.
  g.getParam("/", v);
  return v;
}

}  // namespace

// The reconcile matrix: file state against backup state.
TEST(ParamFile, ReconcileMatrix) {
  const std::string a = fileText(treeA());
  const std::string b = fileText(treeB());
  // Drops the four characters "#END", then adds 600 KiB of "#" and a new marker. The marker lies
  // beyond kReadLimit (512 KiB), so a read ends inside the run and misses it.
  const std::string bigA = a.substr(0, a.size() - 4) + std::string(600 * 1024, '#') + "\n#END";
  const std::string restoring = warnLine("Cannot build parameter tree from YAML file, restoring from backup file ... ");
  const std::string success = infoLine("Success! runtime = R");
  const std::string unusable = errorLine("Cannot build parameter tree from backup file, loadParamFile abort");
  const std::string noBackup = warnLine("Cannot open backup file");

  enum FileState { kGood, kMissing, kCut, kNoMarker, kParseError, kBig };
  enum BackupState { kEqual, kDifferent, kBMissing, kBad, kUnwritable };
  // `code` is the error a refused file reports, and `before` holds the lines printed ahead of the
  // restore. The "no marker" text loses its last five characters, "\n#END", and is refused
  // although its values are complete.
  struct FileCase {
    FileState state;
    const char* name;
    std::string bytes;
    unsigned long long code;
    Lines before;
  } files[] = {
      {kGood, "good", a, 0, {}},
      {kMissing, "missing", "", PARAM_FILE_OPEN_FAILED, {}},
      {kCut, "cut short", a.substr(0, a.size() / 2), PARAM_END_MARK_MISSING, {}},
      {kNoMarker, "no marker", a.substr(0, a.size() - 5), PARAM_END_MARK_MISSING, {}},
      {kParseError, "parse error", "arm: {}\n#END", PARAM_PARSE_ERROR, {warnLine("Parse error, string=")}},
      {kBig, "over 512 KiB", bigA, PARAM_END_MARK_MISSING, {}},
  };
  struct BackupCase {
    BackupState state;
    const char* name;
    std::string bytes;
  } backups[] = {
      {kEqual, "equal", a},
      {kDifferent, "different", b},
      {kBMissing, "missing", ""},
      {kBad, "bad", b.substr(0, b.size() - 3)},
      {kUnwritable, "unwritable", ""},
  };

  // Six file states against five backup states, each pair in its own folder, so no leftovers of
  // one pair reach the next.
  for (auto& f : files) {
    for (auto& bk : backups) {
      SCOPED_TRACE(std::string("file ") + f.name + ", backup " + bk.name);
      TempDir dir;
      const std::string path = dir / "p.yaml";
      const std::string backup = path + ".backup";
      if (f.state != kMissing) writeBytes(path, f.bytes);
      if (bk.state == kUnwritable) {
        // A folder with content at the backup's path can be neither read as a file nor replaced by
        // one. Unlike permission bits, this also holds when the tests run as root.
        std::filesystem::create_directories(backup + "/inside");
      } else if (bk.state != kBMissing) {
        writeBytes(backup, bk.bytes);
      }

      ParamGroup g;
      bool ok = false;
      Lines lines = console([&] { ok = g.loadParamFile(path); });

      bool expectOk;
      // The file's own error stays reported after a successful restore, so a true result can come
      // with a nonzero code.
      unsigned long long expectCode = f.code;
      Lines expectLines = f.before;
      // Both files are expected unchanged unless a case below says otherwise.
      std::string expectFile = f.state == kMissing ? "<missing>" : f.bytes;
      std::string expectBackup = bk.state == kUnwritable ? "<folder>" : bk.state == kBMissing ? "<missing>" : bk.bytes;
      ParamValue expectTree;

      if (f.state == kGood) {
        expectTree = treeA();
        switch (bk.state) {
          case kEqual:
            expectOk = true;
            break;
          // A good file wins over a backup with other bytes, whether that backup is whole or cut:
          // both kinds are overwritten with the file's text.
          case kDifferent:
          case kBad:
            expectOk = true;
            expectLines.push_back(warnLine("Mismatch detected, updating backup file"));
            expectBackup = a;
            break;
          case kBMissing:
            expectOk = true;
            expectLines.push_back(warnLine("Cannot read backup file, re-backing up ..."));
            expectLines.push_back(success);
            expectBackup = a;
            break;
          case kUnwritable:
          default:
            // The tree is loaded all the same: expectTree stays treeA while the load reports that
            // the backup could not be made.
            expectOk = false;
            expectCode = PARAM_FILE_OPEN_FAILED;
            expectLines.push_back(warnLine("Cannot read backup file, re-backing up ..."));
            expectLines.push_back(errorLine("Re-back up failed, loadParamFile abort"));
            break;
        }
      } else {
        expectLines.push_back(restoring);
        switch (bk.state) {
          // Restoring takes the backup's text for both the file and the tree, even where it holds
          // other values than the file did.
          case kEqual:
          case kDifferent:
            expectOk = true;
            expectLines.push_back(success);
            expectFile = bk.bytes;
            expectTree = bk.state == kEqual ? treeA() : treeB();
            break;
          case kBad:
            expectOk = false;
            // The code now tells of the backup, not of the file: a missing file with a cut backup
            // ends as PARAM_END_MARK_MISSING.
            expectCode = PARAM_END_MARK_MISSING;
            expectLines.push_back(unusable);
            break;
          case kBMissing:
          // A folder can be opened for reading, but the read itself fails, so readLimited returns
          // false as it does for a missing file.
          case kUnwritable:
          default:
            expectOk = false;
            expectCode = PARAM_FILE_OPEN_FAILED;
            expectLines.push_back(noBackup);
            expectLines.push_back(unusable);
            break;
        }
      }
      EXPECT_EQ(ok, expectOk);
      EXPECT_EQ(g.getLastError(), expectCode);
      EXPECT_EQ(lines, expectLines);
      EXPECT_EQ(readBytes(path), expectFile);
      EXPECT_EQ(readBytes(backup), expectBackup);
      // When neither copy is usable, the group is left with a tree without a type, the default of
      // expectTree.
      EXPECT_EQ(cfgtest::strictDiff(treeOf(g), expectTree), "");
    }
  }
}

TEST(ParamFile, RestoreWriteFailsWhenFolderStandsInPlaceOfFile) {
  TempDir dir;
  const std::string path = dir / "p.yaml";
  // The folder fails as a file when it is read and again when the restored text is to be written,
  // after the backup has already filled the tree.
  std::filesystem::create_directories(path + "/x");
  writeBytes(path + ".backup", fileText(treeB()));
  ParamGroup g;
  bool ok = true;
  Lines lines = console([&] { ok = g.loadParamFile(path); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(g.getLastError(), PARAM_FILE_OPEN_FAILED);
  EXPECT_EQ(lines, (Lines{warnLine("Cannot build parameter tree from YAML file, restoring from backup file ... "),
                          errorLine("Cannot restore YAML from backup file, loadParamFile abort")}));
  EXPECT_EQ(cfgtest::strictDiff(treeOf(g), treeB()), "") << "the values read are kept";
}

TEST(ParamFile, DumpThenLoadIsSilent) {
  TempDir dir;
  const std::string path = dir / "d.yaml";
  ParamGroup g;
  g.setParam("/", treeA());
  Lines lines = console([&] { EXPECT_TRUE(g.dumpParamFile(path)); });
  EXPECT_TRUE(lines.empty()) << "an absolute name prints no line";
  const std::string expected = fileText(treeA());
  EXPECT_EQ(readBytes(path), expected);
  // The dump writes both copies, so the load below finds them equal and has nothing to report.
  EXPECT_EQ(readBytes(path + ".backup"), expected);
  EXPECT_EQ(expected.substr(expected.size() - 6), "\n\n#END");

  ParamGroup h;
  lines = console([&] { EXPECT_TRUE(h.loadParamFile(path)); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(h.getLastError(), 0u);
  EXPECT_EQ(cfgtest::strictDiff(treeOf(h), treeA()), "");

  // An empty name writes back to the loaded file.
  EXPECT_TRUE(h.setParam("arm/d", 7.25));
  lines = console([&] { EXPECT_TRUE(h.dumpParamFile("")); });
  EXPECT_TRUE(lines.empty());
  // The constructor that takes a path loads the file at once.
  ParamGroup k(path);
  double d = 0;
  // Dots separate names as slashes do: this is the value set as "arm/d".
  EXPECT_TRUE(k.getParam("arm.d", d));
  EXPECT_EQ(d, 7.25);
  EXPECT_EQ(readBytes(path), readBytes(path + ".backup"));
}

// Temporary files that killed dumps left beside a file go at the next load
// or dump of that file; a write still in progress (its temporary file
// locked), other files' temporaries and look-alike names stay.
TEST(ParamFile, StaleTemporaryFilesAreRemoved) {
  // Load and dump each have to clean up, so the whole setup runs once for either.
  for (const bool byLoad : {true, false}) {
    TempDir dir;
    const std::string path = dir / "s.yaml";
    ParamGroup g;
    g.setParam("/", treeA());
    ASSERT_TRUE(g.dumpParamFile(path));
    // A stale name is a dot, the file's name, ".tmp-" and six letters or digits. The backup's
    // leftovers have the same form and count as well.
    const Lines stale = {".s.yaml.tmp-a1B2c3", ".s.yaml.tmp-ZZZZZZ", ".s.yaml.backup.tmp-000000"};
    // In order: three characters, seven, another file's name, no leading dot, an underscore among
    // the six, and a proper name whose file is locked below.
    const Lines kept = {".s.yaml.tmp-abc", ".s.yaml.tmp-abcdefg", ".t.yaml.tmp-a1B2c3", "s.yaml.tmp-a1B2c3",
                        ".s.yaml.tmp-ab_c12", ".s.yaml.tmp-live00"};
    for (const auto& name : stale) writeBytes(dir / name, "a: 1\n");
    for (const auto& name : kept) writeBytes(dir / name, "a: 1\n");
    const int live = ::open((dir / ".s.yaml.tmp-live00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    // A flock lock belongs to the open file, not to the process, so a cleaner that opens the same
    // name in this process is refused the lock just as one in another process would be.
    // removeIfUnlocked asks without waiting, so the test does not hang.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    if (byLoad) {
      ParamGroup h;
      EXPECT_TRUE(h.loadParamFile(path));
    } else {
      EXPECT_TRUE(g.dumpParamFile(path));
    }
    for (const auto& name : stale) EXPECT_EQ(readBytes(dir / name), "<missing>") << name << (byLoad ? " load" : " dump");
    for (const auto& name : kept) EXPECT_EQ(readBytes(dir / name), "a: 1\n") << name << (byLoad ? " load" : " dump");
    ::close(live);
    EXPECT_EQ(readBytes(path), fileText(treeA()));
  }
}

// A bad name is too short to hold a character and ".yaml": those rows have five characters or
// fewer, and "ab.yml" with six gets the other error. Case is not ignored altogether: ".YAML" and
// ".Yaml" pass below, "x.yAml" does not.
TEST(ParamFile, NameRulesTable) {
  struct Case {
    const char* name;
    std::string line;
    unsigned long long code;
  } cases[] = {
      {"a.yml", errorLine("Error: bad name"), PARAM_BAD_NAME},
      {".yaml", errorLine("Error: bad name"), PARAM_BAD_NAME},
      {"", errorLine("Error: bad name"), PARAM_BAD_NAME},
      {"ab.yml", errorLine("Error: Cannot open a non YAML file"), PARAM_NOT_YAML},
      {"x.yAml", errorLine("Error: Cannot open a non YAML file"), PARAM_NOT_YAML},
      {"/tmp/x.yaml.bak", errorLine("Error: Cannot open a non YAML file"), PARAM_NOT_YAML},
  };
  TempDir dir;
  // Both copies are alike, so the load that fills the group in each round needs no restore and no
  // new backup.
  writeBytes(dir / "keep.yaml", fileText(treeA()));
  writeBytes(dir / "keep.yaml.backup", fileText(treeA()));
  for (auto& c : cases) {
    ParamGroup g;
    ASSERT_TRUE(g.loadParamFile(dir / "keep.yaml"));
    bool ok = true;
    Lines lines = console([&] { ok = g.loadParamFile(c.name); });
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(lines, Lines{c.line}) << c.name;
    EXPECT_EQ(g.getLastError(), c.code) << c.name;
    EXPECT_FALSE(g.hasParam("arm")) << "the tree is cleared whatever follows";
    // The stored path still names the earlier file.
    g.setParam("/", treeB());
    EXPECT_TRUE(g.dumpParamFile(""));
    EXPECT_EQ(readBytes(dir / "keep.yaml"), fileText(treeB()));
    // Undo the dump above, so that the next row starts from treeA again.
    writeBytes(dir / "keep.yaml", fileText(treeA()));
    writeBytes(dir / "keep.yaml.backup", fileText(treeA()));
  }
  // The folder does not exist, so an open failure proves that the name was accepted.
  for (const char* ok : {"/a/b.YAML", "/a/b.Yaml"}) {
    ParamGroup g;
    Lines lines = console([&] { g.loadParamFile(ok); });
    EXPECT_EQ(g.getLastError(), PARAM_FILE_OPEN_FAILED) << ok << " passes the name rules";
  }
}

// The rows follow one rule: the last "#" of the text must start a line and be followed by "END".
// "#END\nb: 2" therefore passes, as no "#" comes later, and "#ENDING" passes too, while a comment
// after the marker or blanks before it make the file count as cut.
TEST(ParamFile, EndMarkerTable) {
  struct Case {
    std::string text;
    bool whole;
  } cases[] = {
      {"a: 1\n\n#END", true},
      {"a: 1\n#END\n", true},
      {"#END", true},
      {"a: 1\n#END\nb: 2", true},
      {"a: 1\n#END\n# comment", false},
      {"a: 1\n#END #", false},
      {"a: 1\n#ENDING", true},
      {"a: 1\n  #END", false},
      {"a: 1 #END", false},
      {"s: \"x\n#E", false},
      {"s: \"cut #END", false},
      {"a: 1\n", false},
      {"", false},
  };
  for (auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "m.yaml";
    writeBytes(path, c.text);
    // With a good backup the load succeeds in either case, so the error code is what tells the
    // cases apart.
    writeBytes(path + ".backup", fileText(treeB()));
    ParamGroup g;
    console([&] { EXPECT_TRUE(g.loadParamFile(path)); });
    EXPECT_EQ(g.getLastError() != PARAM_END_MARK_MISSING, c.whole) << c.text;
  }
  // Lines after the marker are read.
  TempDir dir;
  writeBytes(dir / "after.yaml", "a: 1\n#END\nb: 2");
  ParamGroup g;
  console([&] { EXPECT_TRUE(g.loadParamFile(dir / "after.yaml")); });
  EXPECT_TRUE(g.hasParam("b"));
}

TEST(ParamFile, CutJustAfterStringHoldingMarkerIsRestored) {
  TempDir dir;
  const std::string path = dir / "s.yaml";
  ParamGroup g;
  ParamValue tree;
  tree["a"] = "line\n#END";
  // z is written after a, so the cut loses it; finding it again below shows that the backup was
  // used.
  tree["z"] = 1;
  g.setParam("/", tree);
  ASSERT_TRUE(g.dumpParamFile(path));
  std::string whole = readBytes(path);
  // Cut right after the string value: its "#END" is not at a line start.
  std::string cut = whole.substr(0, whole.find("#END\"") + 4);
  writeBytes(path, cut);
  ParamGroup h;
  Lines lines = console([&] { EXPECT_TRUE(h.loadParamFile(path)); });
  EXPECT_EQ(h.getLastError(), PARAM_END_MARK_MISSING);
  EXPECT_TRUE(h.hasParam("z"));
  EXPECT_EQ(readBytes(path), whole);
}

TEST(ParamFile, ReadStopsAtZeroByteAndAtLimit) {
  TempDir dir;
  const std::string path = dir / "z.yaml";
  std::string text = fileText(treeA());
  // The "#" in the garbage would come after the marker and spoil it if the text went on past the
  // zero byte. The zero is added as a counted string, because a plain literal would end at it.
  writeBytes(path, text + std::string(1, '\0') + "garbage #");
  writeBytes(path + ".backup", text);
  ParamGroup g;
  Lines lines = console([&] { EXPECT_TRUE(g.loadParamFile(path)); });
  EXPECT_TRUE(lines.empty()) << "file text ends at the zero byte and equals the backup";

  // Exactly at the limit the marker is still seen; one byte more cuts it.
  std::string padded = "a: 1\n";
  // 5 bytes are there and 5 more follow as "\n#END", so the filler is 524288 - 5 - 5 = 524278
  // characters.
  padded += std::string(524288 - padded.size() - 5, '#');
  padded += "\n#END";
  ASSERT_EQ(padded.size(), 524288u);
  writeBytes(path, padded);
  writeBytes(path + ".backup", padded);
  ParamGroup h;
  EXPECT_TRUE(h.loadParamFile(path));
  writeBytes(path, padded + "\n");
  ParamGroup k;
  console([&] { k.loadParamFile(path); });
  EXPECT_EQ(k.getLastError(), 0u) << "a trailing newline beyond the limit is not read";
  // One byte in front pushes the marker along: the last byte within the limit is its "N", so the
  // text read ends in "#EN".
  std::string over = std::string(1, '#') + padded;
  writeBytes(path, over);
  ParamGroup m;
  console([&] { EXPECT_TRUE(m.loadParamFile(path)); });
  EXPECT_EQ(m.getLastError(), PARAM_END_MARK_MISSING);
  EXPECT_EQ(readBytes(path), padded) << "restored from the backup";
}

TEST(ParamFile, DumpErrors) {
  TempDir dir;
  const std::string path = dir / "e.yaml";
  ParamGroup g;
  // A new group has no tree to write, and the failure must not leave an empty or partial file
  // behind.
  Lines lines = console([&] { EXPECT_FALSE(g.dumpParamFile(path)); });
  EXPECT_EQ(lines, Lines{errorLine("Dump error, type of param is invalid. Type = 0")});
  EXPECT_EQ(g.getLastError(), PARAM_TYPE_MISMATCH);
  EXPECT_EQ(readBytes(path), "<missing>");

  ParamValue bad;
  bad["l"][0][0] = 1;
  g.setParam("/", bad);
  lines = console([&] { EXPECT_FALSE(g.dumpParamFile(path)); });
  EXPECT_EQ(lines, Lines{errorLine("Dump error, array inside an array detected, which is not supportted by current "
                                   "version of ParamBuilder.")});
  EXPECT_EQ(readBytes(path), "<missing>");

  // An empty path deletes the whole tree, which puts the group back to the state of the first
  // case.
  g.deleteParam("");
  // The previous dump left the same code, so it is cleared to show that this one sets it anew.
  g.clearLastError();
  console([&] { EXPECT_FALSE(g.dumpParamFile(path)); });
  EXPECT_EQ(g.getLastError(), PARAM_TYPE_MISMATCH);
}

// Write failures leave the old copy in place and are reported.
TEST(ParamFile, WriteFailuresAreReported) {
  TempDir dir;
  const std::string path = dir / "w.yaml";
  ParamGroup g;
  g.setParam("/", treeA());

  // A folder with content in the file's place makes the first of the two writes fail. The file
  // comes before the backup, so the old backup has to survive.
  std::filesystem::create_directories(path + "/sub");
  writeBytes(path + ".backup", "old backup");
  Lines lines = console([&] { EXPECT_FALSE(g.dumpParamFile(path)); });
  EXPECT_EQ(lines, Lines{errorLine("Fail to open " + path)});
  EXPECT_EQ(g.getLastError(), PARAM_FILE_OPEN_FAILED);
  EXPECT_EQ(readBytes(path + ".backup"), "old backup") << "the backup is not touched";

  std::filesystem::remove_all(path);
  std::filesystem::remove(path + ".backup");
  // Now the file can be written and its backup cannot: the dump reports failure although the new
  // text is already in place.
  std::filesystem::create_directories(path + ".backup/sub");
  g.clearLastError();
  lines = console([&] { EXPECT_FALSE(g.dumpParamFile(path)); });
  EXPECT_EQ(lines, Lines{errorLine("Fail to open " + path + ".backup")});
  EXPECT_EQ(g.getLastError(), PARAM_FILE_OPEN_FAILED);
  EXPECT_EQ(readBytes(path), fileText(treeA())) << "the file keeps its new text";

  // A missing folder.
  g.clearLastError();
  console([&] { EXPECT_FALSE(g.dumpParamFile(dir / "no/such/folder.yaml")); });
  EXPECT_EQ(g.getLastError(), PARAM_FILE_OPEN_FAILED);

  // No temporary file is left behind by a failed write.
  int others = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string n = e.path().filename().string();
    // A folder "no" made for the missing path would be counted here just like a temporary file.
    if (n != "w.yaml" && n != "w.yaml.backup") ++others;
  }
  EXPECT_EQ(others, 0);
}

TEST(ParamFile, KeepsPermissionBitsAndWritesThroughLinks) {
  TempDir dir;
  const std::string path = dir / "perm.yaml";
  ParamGroup g;
  g.setParam("/", treeA());
  ASSERT_TRUE(g.dumpParamFile(path));
  // The two modes differ, so bits taken from the wrong copy would show. Replacing by rename puts a
  // new file under the name, which has the old bits because writeReplacing sets them on the
  // temporary file first.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(chmod((path + ".backup").c_str(), 0604), 0);
  g.setParam("/", treeB());
  ASSERT_TRUE(g.dumpParamFile(path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat((path + ".backup").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  // New files get 0666 less the umask, as a plain open would.
  mode_t old = umask(027);
  ASSERT_TRUE(g.dumpParamFile(dir / "fresh.yaml"));
  // The umask belongs to the whole process, so it is put back before the test goes on.
  umask(old);
  ASSERT_EQ(stat((dir / "fresh.yaml").c_str(), &st), 0);
  // 0666 less 027 is 0640: the group loses write, others lose read and write.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Through a chain of two links, one of them relative.
  std::filesystem::create_directories(dir / "real");
  writeBytes(dir / "real/target.yaml", "old");
  // A relative link counts from the folder it lies in, not from the working directory; finalTarget
  // joins the two.
  std::filesystem::create_symlink("real/target.yaml", dir / "mid.yaml");
  std::filesystem::create_symlink(dir / "mid.yaml", dir / "link.yaml");
  ASSERT_TRUE(g.dumpParamFile(dir / "link.yaml"));
  // A rename onto the link's own name would have turned it into a plain file and left the target
  // with its old text.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.yaml"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "mid.yaml"));
  EXPECT_EQ(readBytes(dir / "real/target.yaml"), fileText(treeB()));
  ParamGroup h;
  EXPECT_TRUE(h.loadParamFile(dir / "link.yaml"));
  EXPECT_EQ(cfgtest::strictDiff(treeOf(h), treeB()), "");
}

TEST(ParamFile, ConsoleLines) {
  ParamGroup g;
  Lines lines = console([&] {
    g.info("n=%d", 5);
    g.warn("%s", "careful");
    g.error("bad %s", "thing");
  });
  EXPECT_EQ(lines, (Lines{infoLine("n=5"), warnLine("careful"), errorLine("bad thing")}));

  std::string raw;
  testing::internal::CaptureStdout();
  g.info("%s", std::string(400, 'x').c_str());
  g.warn("%s", std::string(400, 'y').c_str());
  raw = testing::internal::GetCapturedStdout();
  size_t lf = raw.find('\n');
  ASSERT_NE(lf, std::string::npos);
  EXPECT_EQ(lf, 253u) << "stamp and message are cut at 253 characters";
  EXPECT_EQ(raw.compare(0, 9, "[ INFO][1"), 0);
  std::string second = raw.substr(lf + 1);
  // 5 bytes of colour start, 253 of text, 4 of colour reset and the newline: the codes stand
  // outside the limit, so a cut line still ends its colour.
  EXPECT_EQ(second.size(), 5 + 253 + 4 + 1u);

  // A message holding "%" from outside is printed as it stands.
  TempDir dir;
  // The parse error quotes the text between the braces. Used as a format string, "%s%n" would
  // reach for arguments that are not there, so it has to be passed as data.
  writeBytes(dir / "pct.yaml", "a: {%s%n}\n#END");
  ParamGroup h;
  lines = console([&] { h.loadParamFile(dir / "pct.yaml"); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], warnLine("Parse error, string=%s%n"));
}

namespace {

// In a private mount namespace: a full 64 KiB tmpfs. Returns 0 when the
// dump failed cleanly, 77 when no tmpfs can be mounted here, else a step.
int fullDiskChild(const std::string& folder) {
  // Making a namespace and mounting need privileges, hence the skip code. The namespace goes with
  // the child process, and the tmpfs with it.
  if (unshare(CLONE_NEWNS) != 0) return 77;
  // Without private propagation the mount below could spread to the parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
  const std::string path = folder + "/full.yaml";
  ParamGroup g;
  g.setParam("/", treeA());
  if (!g.dumpParamFile(path)) return 10;
  const std::string before = readBytes(path);
  {
    std::string chunk(4096, 'f');
    FILE* filler = std::fopen((folder + "/filler").c_str(), "w");
    if (!filler) return 11;
    // The flush after each chunk brings a full disk to light at once; the loop runs until a write
    // fails.
    while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  ParamValue big;
  // About 40 bytes per member give some 80 KB of text, more than the whole 64 KiB disk could hold.
  for (int i = 0; i < 2000; ++i) big["member_" + std::to_string(i)] = "some text to fill the disk";
  g.setParam("/", big);
  if (g.dumpParamFile(path)) return 12;
  if (g.getLastError() != PARAM_FILE_OPEN_FAILED) return 13;
  if (readBytes(path) != before || readBytes(path + ".backup") != before) return 14;
  ParamGroup h;
  // Both copies are equal, so this load needs no space for a restore or a new backup.
  if (!h.loadParamFile(path)) return 15;
  if (!cfgtest::strictDiff(treeOf(h), treeA()).empty()) return 16;
  return 0;
}

}  // namespace

TEST(ParamFile, FullDiskLeavesOldCopies) {
  TempDir dir;
  // Output still in the buffer would be copied into the child by fork and could be printed twice.
  std::fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(20);
    // _exit skips destructors, so the child does not remove the folder that the parent still uses,
    // and it leaves the rest of the test run to the parent.
    _exit(fullDiskChild(dir.path()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a small tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step";
}

TEST(ParamFile, HandWrittenFixture) {
  TempDir dir;
  const std::string path = dir / "arm_params.yaml";
  // The load writes a backup next to the file and the dump below rewrites both, so the test works
  // on a copy and the fixture stays as it is.
  std::filesystem::copy_file(CFGTREE_TEST_DATA "/arm_params.yaml", path);
  ParamGroup g;
  Lines lines = console([&] { EXPECT_TRUE(g.loadParamFile(path)); });
  EXPECT_EQ(lines, (Lines{warnLine("Cannot read backup file, re-backing up ..."), infoLine("Success! runtime = R")}));
  EXPECT_EQ(readBytes(path + ".backup"), readBytes(path));

  double d = 0;
  EXPECT_TRUE(g.getParam("arm_dh/axis-0/d", d));
  EXPECT_EQ(d, 120.5);
  EXPECT_TRUE(g.getParam("arm_dh.axis-0.a", d)) << "an int reads as a real";
  EXPECT_EQ(d, 0.0);
  int a = -1;
  EXPECT_FALSE(g.getParam("arm_dh/axis-1/a", a));
  std::vector<double> limits;
  EXPECT_TRUE(g.getParam("limits", limits));
  EXPECT_EQ(limits, (std::vector<double>{-170.0, 170.0, -25.0}));
  std::vector<double> weights;
  EXPECT_TRUE(g.getParam("weights", weights));
  EXPECT_EQ(weights, (std::vector<double>{1.0, 2.0}));
  int mask = 0;
  EXPECT_TRUE(g.getParam("mask", mask));
  EXPECT_EQ(mask, 255);
  std::string name, note;
  EXPECT_TRUE(g.getParam("name", name));
  EXPECT_EQ(name, "arm \"kvz\" # not a comment");
  EXPECT_TRUE(g.getParam("note", note));
  EXPECT_EQ(note, "plain text: with colon");
  bool enabled = false;
  EXPECT_TRUE(g.getParam("enabled", enabled));
  EXPECT_TRUE(enabled);

  std::vector<std::string> list;
  g.getParamList(list);
  EXPECT_EQ(list.size(), 18u);
  // Listed names start with a slash, while the getParam calls above leave it out.
  EXPECT_EQ(list.front(), "/arm_dh/axis-0/a");

  // Written back in the library's own layout, the values stay.
  ASSERT_TRUE(g.dumpParamFile(""));
  std::string written = readBytes(path);
  // The hex form of 255 survives the load and the dump, and a negative element keeps a blank
  // between the list dash and its sign.
  EXPECT_NE(written.find("mask: 0xFF\n"), std::string::npos);
  EXPECT_NE(written.find("    - -170.0\n"), std::string::npos);
  ParamGroup h;
  ASSERT_TRUE(h.loadParamFile(path));
  EXPECT_EQ(cfgtest::strictDiff(treeOf(g), treeOf(h)), "");
}
