// zeblin --explain: the same reading steps as a run, a report of every host file on standard
// output (its DOS text, where it was found or looked for, what the run takes from it) and
// the status the run would end with; nothing painted, nothing written, no console touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/host_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_host.h"
#include "tests/support/user_set.h"

namespace zeblin_test {
namespace {

// On the real clock, so on zeblin as installed: what these tests read of a report (files,
// names, rates, statuses) no clock changes. The one that reads the times fakes the clock.
RunSpec explain_run(const HostTree& tree, std::vector<std::string> more = {}) {
  // The /G directory comes first and extra switches follow, so a test adds /Q or /U without naming
  // the host again. Cases that need another host directory replace the whole argument list
  // instead.
  std::vector<std::string> args = {"--explain", "/G" + tree.dir()};
  args.insert(args.end(), more.begin(), more.end());
  return zeblin_run_on_real_clock(args);
}

// Runs the same host without --explain and gives its exit status, to compare with the one the
// report promised. Unlike an explain run this may write to the tree (ZEBLIN.BBS, for one), so
// callers compare their snapshots before calling it.
int normal_status(const HostTree& tree, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"/B", "/G" + tree.dir()};
  args.insert(args.end(), more.begin(), more.end());
  return run_plain(zeblin_run_on_real_clock(args)).exit_status;
}

// The report's lines, one string each.
std::vector<std::string> lines_of(const std::string& text) {
  // Line ends are dropped and blank lines kept: "a\n\nb\n" gives "a", "" and "b", with no empty
  // string for the final line end.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line end runs to the end of the text; start then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Expects the pieces in this order, each in the line of the one before it or a later line.
void expect_in_order(const std::string& report, const std::vector<std::string>& pieces) {
  std::vector<std::string> lines = lines_of(report);
  // The position moves only past lines that lack the piece, and stays on a matching line. Two
  // pieces can therefore match the same line, and their order within that line is not checked.
  size_t at = 0;
  for (const std::string& piece : pieces) {
    while (at < lines.size() && lines[at].find(piece) == std::string::npos) ++at;
    // The whole report goes into the message, since a piece that is present but too early fails in
    // the same way as one that is absent.
    EXPECT_LT(at, lines.size()) << "missing, or out of order: " << piece << "\n" << report;
    // Once the lines are used up every later piece would fail too, so the first miss is the one
    // reported.
    if (at == lines.size()) return;
  }
}

// The DOS text of a host file and the Linux path it resolved to, as the report shows them.
std::string resolved(const HostTree& tree, const std::string& dos_directory,
                     const std::string& name, const std::string& on_disk) {
  // The two directories are given separately because the DOS text joins the name with a backslash,
  // while on_disk is a path relative to the tree with Linux slashes, such as DATA/USER.IDX.
  return "\"" + dos_directory + "\\" + name + "\" is \"" + tree.path(on_disk) + "\"";
}

// Follows one complete sample host from GT.CNF to the exit status. The pieces are listed in the
// order a run reads its files, so moving a reading step breaks the test even if every line is
// still printed.
TEST(Explain, ReportsEveryFileInTheRunsOrderAndWritesNothing) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  // Taken after the user set is made, so the set's own files belong to the state that must not
  // change.
  auto before = snapshot(tree);
  RunSpec job = explain_run(tree);
  // The report names the next event by date and time, which depends on the present moment; the
  // fixed time replaces the real clock that explain_run chose.
  job.fake_time = kSampleNow;
  // Run on a terminal so that anything sent to the console is caught in r.tty; the emptiness check
  // below rests on this.
  RunResult r = run_on_terminal(job);
  const std::string g = tree.dir(), data = g + "/DATA", logs = g + "/LOGS";
  expect_in_order(r.out, {
                             resolved(tree, g, "GT.CNF", "GT.CNF"),
                             "takes: colours FG 2, WF 11, HF 14, OF 5, DU 15",
                             "log directory \"" + logs + "\\\"",
                             "record directory \"" + data + "\\\"",
                             resolved(tree, g, "GTUSER.BBS", "GTUSER.BBS"),
                             "caller name \"JOHN Smith\", terminal rate \"2400\"",
                             resolved(tree, data, "CALLS.BBS", "DATA/CALLS.BBS"),
                             "caller number 1234",
                             resolved(tree, data, "USER.IDX", "DATA/USER.IDX"),
                             resolved(tree, data, "USER.CTL", "DATA/USER.CTL"),
                             "the record of \"JOHN Smith\", access level \"B\"",
                             resolved(tree, g, "GTPASSWD.BBS", "GTPASSWD.BBS"),
                             "\"B Member [1:30,5,2:00]\"; limits 90 minutes a call, 120 a day",
                             resolved(tree, g, "SCHEDULE.BBS", "SCHEDULE.BBS"),
                             "the next event at 1989-12-09 15:00, which cuts the call short",
                             resolved(tree, logs, "GT.LOG", "LOGS/GT.LOG"),
                             "\"" + g + "\\ZEBLIN.BBS\" would be made as",
                             "connect rate \"2400/ARQ\" from the last ANSWER line",
                             resolved(tree, g, "QUAVEL.BBS", "QUAVEL.BBS"),
                             "levels \"C\" and \"B\": \"3\" at \"1000\" kb",
                             "exit status 3: the connect rate \"2400/ARQ\"",
                         });
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.tty, "") << "the console is not touched";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(tree), before) << "no ZEBLIN.BBS, no file changed";
  // Last on purpose: the normal run may make ZEBLIN.BBS, which would upset the snapshot comparison
  // if it came earlier.
  EXPECT_EQ(r.exit_status, normal_status(tree)) << "the status a normal run ends with";
}

// Each way the caller can have no usable record: the report says which, goes on to show
// the files a run with a record would read, writes nothing and ends with 255.
TEST(Explain, SaysWhyTheCallerHasNoUsableRecord) {
  // One way to spoil a sound host, with the pieces that only this case must show. The lines common
  // to all cases are added in the loop.
  struct Case {
    const char* what;
    std::function<void(const HostTree&)> spoil;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"index removed",
       [](const HostTree& t) { t.remove("DATA/USER.IDX"); },
       {"USER.IDX\": not there (looked for \"", "USER.CTL\" is \"", "the set cannot be opened"}},
      {"data file removed",
       [](const HostTree& t) { t.remove("DATA/USER.CTL"); },
       {"USER.IDX\" is \"", "USER.CTL\": not there", "the set cannot be opened"}},
      {"caller not in it",
       [](const HostTree& t) { t.write("GTUSER.BBS", "1 MARY Jones 0 2400 N Y 0 0 0\r\n"); },
       {"no record has the name \"MARY Jones\""}},
      {"record marked",
       [](const HostTree& t) {
         // The record is addressed in capitals here, while the report is expected to show the
         // spelling of the caller file, JOHN Smith.
         std::string why;
         EXPECT_TRUE(user_set_command(t, "DATA", {"mark", "JOHN SMITH"}, &why)) << why;
       },
       {"the record of \"JOHN Smith\" is marked"}},
  };
  for (const Case& c : cases) {
    HostTree tree;
    write_sample_host(tree);
    MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
    c.spoil(tree);
    // Taken after the spoiling, so a difference can come only from the explain run.
    auto before = snapshot(tree);
    RunResult r = run_plain(explain_run(tree));
    std::vector<std::string> expected = c.says;
    // These follow the case's own pieces: the report first says that a run ends here, then still
    // goes through the password, schedule, log and QUAVEL.BBS files before giving the status.
    for (const char* later : {"a run ends here with status 255", "GTPASSWD.BBS\" is \"",
                              "SCHEDULE.BBS\" is \"", "GT.LOG\" is \"", "QUAVEL.BBS\" is \"",
                              "exit status 255: the caller has no usable user record"}) {
      expected.push_back(later);
    }
    expect_in_order(r.out, expected);
    EXPECT_EQ(r.exit_status, 255) << c.what;
    EXPECT_EQ(snapshot(tree), before) << c.what;
    EXPECT_EQ(normal_status(tree), 255) << c.what;
  }
}

// A host seen through a DOS drive: the DOS texts as the host's configuration gives them,
// the files found whatever their letter case, and a drive with no directory named where
// it was looked for.
TEST(Explain, ShowsDosTextsAndTheLinuxPathsTheyResolveTo) {
  HostTree tree;
  // The directories on disk are in small letters while the DOS texts use capitals. LR puts the
  // records on C:, which is mapped below; LO puts the log on D:, which is given no mapping.
  tree.write("bbs/gt/gt.cnf", "LR=C:\\GT\\DATA LO=D:\\LOGS\r\n");
  tree.write("bbs/gt/GtUser.Bbs", "1 JOHN Smith 0 9600 N Y 0 0 0\r\n");
  // Built without explain_run, because a /G argument would name the host directory and this test
  // wants it taken from GTPATH.
  RunSpec job = zeblin_run_on_real_clock({"--explain"});
  // C: stands for the tree's bbs directory, so C:\GT\GT.CNF leads to bbs/gt/gt.cnf.
  job.env = {"GTPATH=C:\\GT", "ZEBLIN_DRIVE_C=" + tree.path("bbs")};
  RunResult r = run_plain(job);
  // A file that is found is shown with its name as it is on disk. A missing one keeps the letters
  // of the DOS text after the drive's directory, hence bbs/GT/DATA although the disk has bbs/gt.
  // With D: unmapped the drive is dropped and /LOGS/GT.LOG is left.
  expect_in_order(r.out, {
                             "\"C:\\GT\\GT.CNF\" is \"" + tree.path("bbs/gt/gt.cnf") + "\"",
                             "host directory \"C:\\GT\\\" (from GTPATH)",
                             "\"C:\\GT\\GTUSER.BBS\" is \"" + tree.path("bbs/gt/GtUser.Bbs"),
                             "terminal rate \"9600\"",
                             "\"C:\\GT\\DATA\\CALLS.BBS\": not there (looked for \"" +
                                 tree.path("bbs/GT/DATA/CALLS.BBS") + "\" in any letter case)",
                             "\"C:\\GT\\DATA\\USER.IDX\": not there",
                             "\"D:\\LOGS\\GT.LOG\": not there (looked for \"/LOGS/GT.LOG\"",
                             "exit status 255",
                         });
}

// A host directory with nothing in it: every file named where it was looked for, the
// defaults the run goes on with, and still nothing written.
TEST(Explain, AnEmptyHostDirectory) {
  HostTree tree;
  RunResult r = run_plain(explain_run(tree));
  const std::string g = tree.dir();
  std::vector<std::string> expected;
  // CALLS.BBS and USER.IDX are expected in the host directory itself: without GT.CNF no separate
  // record directory is named.
  for (const char* name : {"GT.CNF", "GTUSER.BBS", "CALLS.BBS", "USER.IDX"}) {
    expected.push_back("\"" + g + "\\" + name + "\": not there (looked for \"" + tree.path(name) +
                       "\" in any letter case)");
    // Added inside the loop because expect_in_order needs it between GT.CNF and the next file.
    if (std::string(name) == "GT.CNF") expected.push_back("nothing read: the colours keep");
  }
  expected.push_back("\"" + g + "\\USER.CTL\": not there either");
  expected.push_back("\"" + g + "\\GT.LOG\": not there");
  expected.push_back("connect rate \"\" (no log to read)");
  expected.push_back("exit status 255");
  expect_in_order(r.out, expected);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(snapshot(tree).empty()) << "nothing made";
}

// The cache and the log disagree, so the status shows which was used: the log's 2400/ARQ gives 3
// in the tests above, the cached 9600 gives 4 here, and quiet mode gives 0.
TEST(Explain, QuietAndCachedRates) {
  HostTree tree;
  write_sample_host(tree);
  MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
  tree.write("ZEBLIN.BBS", "9600\r\n");
  RunResult quiet = run_plain(explain_run(tree, {"/Q"}));
  EXPECT_EQ(quiet.exit_status, 0);
  // The name must be absent from the entire report, even as a file that was not found.
  EXPECT_EQ(quiet.out.find("USER.IDX"), std::string::npos) << "/Q looks no caller up";
  expect_in_order(quiet.out, {"GT.LOG\" is \"", "ZEBLIN.BBS\" is \"", "a run writes the rate there",
                              "exit status 0: quiet mode"});
  RunResult cached = run_plain(explain_run(tree, {"/U"}));
  EXPECT_EQ(cached.exit_status, 4);
  EXPECT_EQ(cached.exit_status, normal_status(tree, {"/U"}));
  expect_in_order(cached.out,
                  {"ZEBLIN.BBS\" is \"", "connect rate \"9600\" from the cache", "exit status 4"});
  EXPECT_EQ(cached.out.find("GT.LOG\" is"), std::string::npos) << "/U reads no log";
  // By now two explain runs and one normal /U run have gone over this file, and none may have
  // changed it, although the /Q report says a run would write there.
  EXPECT_EQ(tree.read("ZEBLIN.BBS"), "9600\r\n");
}

// Under a finding that stops a run, one line says what to do about it; a sound host gets
// none of them.
TEST(Explain, SaysWhatToDo) {
  struct Case {
    const char* what;
    // Gets the job as well as the tree, since some of these faults lie in the arguments, the
    // environment or the working directory and not in a host file.
    std::function<void(const HostTree&, RunSpec*)> spoil;
    // A function and not a list, because the expected text can contain paths of a tree that does
    // not exist until the loop makes it.
    std::function<std::vector<std::string>(const HostTree&)> says;
  };
  const Case cases[] = {
      {"a DOS host directory on a drive that maps nowhere",
       [](const HostTree&, RunSpec* job) {
         // Replaces the arguments to drop /G, so that GTPATH decides the host directory; the
         // environment sets no ZEBLIN_DRIVE_C, which is what the last hint asks for.
         job->args = {"--explain"};
         job->env = {"GTPATH=C:\\ZEBLIN-NO-SUCH-DIR"};
       },
       [](const HostTree&) -> std::vector<std::string> {
         return {"host directory \"C:\\ZEBLIN-NO-SUCH-DIR\\\" (from GTPATH)",
                 "   GTPATH names a directory that does not exist (looked for "
                 "\"/ZEBLIN-NO-SUCH-DIR/\" in any letter case)",
                 "   C: maps nowhere, so it was dropped: set ZEBLIN_DRIVE_C to the Linux "
                 "directory of C:"};
       }},
      {"a /G directory that is not there",
       [](const HostTree& t, RunSpec* job) {
         job->args = {"--explain", "/G" + t.path("NOPE")};
       },
       [](const HostTree& t) -> std::vector<std::string> {
         return {"   /G names a directory that does not exist (looked for \"" + t.path("NOPE") +
                 "/\" in any letter case)"};
       }},
      {"a relative directory",
       [](const HostTree& t, RunSpec* job) {
         // From sub, ".." leads back to the tree's root, where the sample host lies. The caller's
         // name among the expected pieces proves that the relative directory was really followed.
         std::filesystem::create_directory(t.path("sub"));
         job->cwd = t.path("sub");
         job->args = {"--explain", "/G.."};
       },
       [](const HostTree& t) -> std::vector<std::string> {
         return {"host directory \"..\\\" (from /G)",
                 "   a relative directory: resolved against the working directory \"" +
                     t.path("sub") + "\"",
                 "caller name \"JOHN Smith\""};
       }},
      {"a log directory that is not there",
       [](const HostTree& t, RunSpec*) {
         // The whole file is replaced, so LR has to be given again; otherwise the records would be
         // looked for in the host directory and a second fault would join the one under test.
         t.write("GT.CNF", "LO=D:\\LOGS LR=" + t.dir() + "/DATA");
       },
       [](const HostTree&) -> std::vector<std::string> {
         return {"takes: log directory \"D:\\LOGS\\\"",
                 "   LO in GT.CNF names a directory that does not exist (looked for \"/LOGS/\"",
                 "   D: maps nowhere, so it was dropped: set ZEBLIN_DRIVE_D to the Linux "
                 "directory of D:"};
       }},
      {"a caller line in capitals",
       [](const HostTree& t, RunSpec*) {
         // In "JOHN Smith" the second letter of the third word is small and the word joins the
         // name; in SMITH it is a capital M, so the name ends at JOHN and no record matches.
         t.write("GTUSER.BBS", "1 JOHN SMITH 0 2400 N Y 0 0 0\r\n");
       },
       [](const HostTree&) -> std::vector<std::string> {
         return {"takes: caller name \"JOHN\" (a one-word name)",
                 "   the third word SMITH has an upper-case second letter, so the name is one "
                 "word: JOHN",
                 "no record has the name \"JOHN\""};
       }},
      {"a ^Z before the log's last lines",
       [](const HostTree& t, RunSpec*) {
         // The first line is 31 characters and a CR LF, so the ^Z stands at byte 33 counted from
         // 0. The literal is split after \x1a because the digits that follow would otherwise be
         // read as part of the escape.
         t.write("LOGS/GT.LOG",
                 "13:40:02 Modem ANSWER 1200  MNP\r\n\x1a"
                 "13:49:58 Modem ANSWER 2400/ARQ  V42bis\r\n13:50:04 JOHN Smith logged on\r\n");
       },
       [](const HostTree&) -> std::vector<std::string> {
         // The rate comes from the line before the ^Z. Of the two lines behind it one has ANSWER,
         // with 2400/ARQ, which would have been the rate without the ^Z.
         return {"takes: connect rate \"1200\"",
                 "   a ^Z at byte 33 ends the log for the run: the 2 lines behind it (1 with "
                 "ANSWER) are not read"};
       }},
  };
  for (const Case& c : cases) {
    HostTree tree;
    write_sample_host(tree);
    MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
    RunSpec job = explain_run(tree);
    // Has to follow explain_run, since a case may overwrite the job that it built.
    c.spoil(tree, &job);
    auto before = snapshot(tree);
    RunResult r = run_plain(job);
    expect_in_order(r.out, c.says(tree));
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(snapshot(tree), before) << c.what;
  }

  // The cases above would also pass if a hint were printed for every host; this half rules that
  // out by looking for a fragment of each hint in the report of an unspoiled one.
  HostTree sound;
  write_sample_host(sound);
  MAKE_USER_SET_OR_SKIP(sound, "DATA", {sample_caller()});
  RunResult r = run_plain(explain_run(sound));
  for (const char* hint :
       {"does not exist", "maps nowhere", "relative directory", "reindex", "one word", "^Z"}) {
    EXPECT_EQ(r.out.find(hint), std::string::npos) << hint << "\n" << r.out;
  }
}

// The index is missing or damaged: the report names the recfile command line that makes
// it anew, and that command line, run as it stands, mends the set.
TEST(Explain, TheReindexItNamesMendsTheIndex) {
  struct Case {
    const char* what;
    std::function<void(const HostTree&)> spoil;
    // What the report says of the lookup itself, ahead of the hint. A missing index stops the set
    // from opening, while a bad one that opens shows up as a caller without a record.
    const char* lookup;
    std::string hint;                 // the finding, up to the command line
    std::vector<std::string> repair;  // the command line's arguments after DIR USER
    // The words straight after the command line; they differ when the repair also cuts the data
    // file.
    const char* then;
  };
  const Case cases[] = {
      {"index removed",
       [](const HostTree& t) { t.remove("DATA/USER.IDX"); },
       "the set cannot be opened",
       "   the index is missing or damaged (1 fault): ",
       {"reindex"},
       " makes it anew from the records"},
      {"index cut short",
       [](const HostTree& t) { t.write("DATA/USER.IDX", "garbage"); },
       "no record has the name \"JOHN Smith\"",
       "   the index is missing or damaged (",
       {"reindex"},
       " makes it anew from the records"},
      {"the index of an empty set",
       [](const HostTree& t) {
         // The index of an empty set is well formed but names no record, so it disagrees with the
         // data file beside it. A failed ASSERT here leaves only the lambda, not the test.
         std::string why;
         ASSERT_TRUE(make_user_set(t, "EMPTY", {}, &why)) << why;
         t.write("DATA/USER.IDX", t.read("EMPTY/USER.IDX"));
       },
       "no record has the name \"JOHN Smith\"",
       "   the index is missing or damaged (",
       {"reindex"},
       " makes it anew from the records"},
      {"index removed, data file torn",
       [](const HostTree& t) {
         t.remove("DATA/USER.IDX");
         // Ten extra bytes are no whole record, which gives the hint its "10 bytes" and calls for
         // --trim besides reindex.
         t.write("DATA/USER.CTL", t.read("DATA/USER.CTL") + "0123456789");
       },
       "the set cannot be opened",
       "   the data file ends in 10 bytes of a torn record: ",
       {"reindex", "--trim"},
       " cuts it and makes the index anew"},
  };
  for (const Case& c : cases) {
    HostTree tree;
    write_sample_host(tree);
    MAKE_USER_SET_OR_SKIP(tree, "DATA", {sample_caller()});
    c.spoil(tree);
    RunResult r = run_plain(explain_run(tree));
    EXPECT_EQ(r.exit_status, 255) << c.what;
    // The command is expected with the set's Linux directory written out, for example "recfile
    // <tree>/DATA USER reindex --trim".
    std::string command = "recfile " + tree.path("DATA") + " USER";
    for (const std::string& word : c.repair) command += " " + word;
    expect_in_order(r.out, {c.lookup, c.hint, command + c.then});
    // The same words as in the expected text, passed as separate arguments, so the command that is
    // run is the one the report was checked to name.
    std::vector<std::string> args = {tree.path("DATA"), "USER"};
    args.insert(args.end(), c.repair.begin(), c.repair.end());
    bool ok = false;
    run_recfile(args, &ok);
    EXPECT_TRUE(ok) << c.what;
    RunResult mended = run_plain(explain_run(tree));
    // Status 3 is what the unspoiled sample host gives, so the caller's record is found again and
    // the run gets as far as the connect rate.
    EXPECT_EQ(mended.exit_status, 3) << c.what << "\n" << mended.out;
    EXPECT_EQ(mended.out.find("reindex"), std::string::npos) << mended.out;
  }
}

// Host texts reach the report as text: no byte of a host file acts on the terminal.
TEST(Explain, HostBytesAreShownNotSent) {
  HostTree tree;
  write_sample_host(tree);
  // ESC [2J clears a terminal's screen, 07 rings its bell and 9B is the one-byte form of ESC [.
  // The literal is split after \x9b so that the rate's zeros are not taken into the escape.
  tree.write("GTUSER.BBS",
             "1 JO\x1b[2JHN Smith 0 24\x07\x9b"
             "00 N Y 0 0 0\r\n");
  RunResult r = run_plain(explain_run(tree));
  expect_in_order(r.out, {"caller name \"JO\\x1B[2JHN Smith\", terminal rate \"24\\x07\\x9B00\""});
  for (char c : r.out) {
    // Where char is signed, byte 9B would be negative and the message would print -101 instead of
    // 155.
    unsigned char b = static_cast<unsigned char>(c);
    // The line end is the one control byte let through; a tab, a carriage return, 7F or anything
    // above it fails.
    EXPECT_TRUE(b == '\n' || (b >= 32 && b < 127)) << "byte " << int(b) << " in the report";
  }
}

}  // namespace
}  // namespace zeblin_test
