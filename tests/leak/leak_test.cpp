// End-to-end tests of the leak tracker: each test runs the tracked C program
// and leakreport in a fresh scratch directory and compares the report with
// the facts the tracked program printed about its own blocks.
#include <gtest/gtest.h>

#include "leak/leak.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <chrono>
#include <random>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exit_code = -1;  // -1 when the process ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

std::string padded_hex(const std::string &hex)
{
    return std::string(hex.size() < 8 ? 8 - hex.size() : 0, '0') + hex;
}

// What the tracked program said the report and standard error must show.
struct Facts {
    std::vector<std::string> rows;      // report rows, sorted
    std::vector<std::string> messages;  // unrecorded-free messages, in order
    std::map<std::string, std::string> notes;
};

Facts parse_facts(const std::string &out)
{
    Facts facts;
    for (const std::string &line : split_lines(out)) {
        std::vector<std::string> f = split_tabs(line);
        if (f[0] == "block" && f.size() == 5)
            facts.rows.push_back(padded_hex(f[1]) + "\t" + f[2] + "\t" + f[3] +
                                 "\t" + f[4]);
        else if (f[0] == "unrecorded" && f.size() == 4)
            facts.messages.push_back("free unmalloced pointer 0x" + f[1] +
                                     " from \"" + f[3] + "\", line " + f[2]);
        else if (f[0] == "note" && f.size() == 3)
            facts.notes[f[1]] = f[2];
    }
    std::sort(facts.rows.begin(), facts.rows.end());
    return facts;
}

// A report row: address (at least 8 lower-case hex digits), size, line and
// file name, separated by single tabs.
bool is_row(const std::string &row)
{
    auto made_of = [](const std::string &s, const char *digits) {
        return !s.empty() && s.find_first_not_of(digits) == std::string::npos;
    };
    std::vector<std::string> f = split_tabs(row);
    return f.size() == 4 && f[0].size() >= 8 && made_of(f[0], "0123456789abcdef") &&
           made_of(f[1], "0123456789") && made_of(f[2], "-0123456789") &&
           f[3].find('\t') == std::string::npos;
}

const std::vector<std::string> kHeading = {
    "Nonfreed blocks:", "Address \tSize\tLine\tFile",
    "------------------------------------"};

// The rows of a report, sorted; checks the heading on the way.
std::vector<std::string> report_rows(const std::string &out)
{
    std::vector<std::string> lines = split_lines(out);
    if (lines.empty())
        return {};
    EXPECT_GE(lines.size(), 4u) << "a heading without rows:\n" << out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(),
                                       lines.begin() + std::min<size_t>(3, lines.size())),
              kHeading);
    std::vector<std::string> rows(lines.begin() + std::min<size_t>(3, lines.size()),
                                  lines.end());
    for (const std::string &r : rows)
        EXPECT_TRUE(is_row(r)) << "malformed row: " << r;
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> entries(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

Outcome decode(int status, std::string out, std::string err)
{
    Outcome o;
    if (WIFEXITED(status))
        o.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        o.signal = WTERMSIG(status);
    o.out = std::move(out);
    o.err = std::move(err);
    return o;
}

class LeakTracker : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(::testing::TempDir()) / "leak_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        work_ = root_ / "work";
        fs::create_directory(work_);
    }

    void TearDown() override { fs::remove_all(root_); }

    // Runs program [arg [arg2]] in the work directory; the captured output
    // lives outside it so that the directory holds only what the tracker
    // made. With kill_after set, the program is killed with SIGKILL after
    // that long; a program that hangs is killed after 60 s.
    Outcome run(const char *program, const char *arg = nullptr, const char *arg2 = nullptr,
                std::chrono::microseconds kill_after = std::chrono::microseconds(-1))
    {
        const fs::path out = root_ / "stdout", err = root_ / "stderr";
        // A child killed before it opened them must not leave the last
        // run's output to be read as its own.
        fs::remove(out);
        fs::remove(err);
        pid_t pid = fork();
        if (pid == 0) {
            start_child(program, arg, open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                        err, arg2);
        }
        if (kill_after.count() >= 0) {
            std::this_thread::sleep_for(kill_after);
            kill(pid, SIGKILL);
        }
        const int status = wait_at_most(pid, std::chrono::seconds(60));
        return decode(status, read_file(out), read_file(err));
    }

    // The status of pid, killed with SIGKILL when it has not ended in time.
    static int wait_at_most(pid_t pid, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return status;
    }

    // Starts the tracked program with scenario "killed" and returns its
    // process id once it has recorded its blocks; out gets what it said.
    pid_t start_until_ready(std::string &out)
    {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return -1;
        pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fds[0]);
            start_child(LEAK_TRACKED_PROGRAM, "killed", pipe_fds[1], root_ / "stderr");
        }
        close(pipe_fds[1]);
        char buffer[4096];
        ssize_t got;
        while (out.find("ready\n") == std::string::npos &&
               (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(got));
        close(pipe_fds[0]);
        return pid;
    }

    Outcome tracked(const char *scenario) { return run(LEAK_TRACKED_PROGRAM, scenario); }
    Outcome report() { return run(LEAKREPORT_PROGRAM); }

    // In the child: working directory, standard output to out_fd, standard
    // error to err_path, then the program. Never returns.
    void start_child(const char *program, const char *arg, int out_fd, const fs::path &err_path,
                     const char *arg2 = nullptr)
    {
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out_fd < 0 || err_fd < 0 || chdir(work_.c_str()) != 0)
            _exit(127);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        if (run_as_ && (setgid(run_as_) != 0 || setuid(run_as_) != 0))
            _exit(127);
        execl(program, program, arg, arg2, static_cast<char *>(nullptr));
        _exit(127);
    }

    uid_t run_as_ = 0;  // a user to run the program as (root only), or 0

    fs::path root_;
    fs::path work_;
};

TEST_F(LeakTracker, ReportsLiveBlocksOfEveryWrapperWithTheirCallSites)
{
    Outcome program = tracked("mixed");
    Outcome listing = report();

    ASSERT_EQ(program.exit_code, 0) << program.err;
    EXPECT_EQ(program.err, "");
    Facts facts = parse_facts(program.out);
    EXPECT_EQ(facts.notes["strdup"], "copied");
    EXPECT_EQ(facts.notes["calloc"], "zeroed");
    ASSERT_EQ(facts.rows.size(), 5u);
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_EQ(listing.err, "");
    EXPECT_EQ(report_rows(listing.out), facts.rows);
}

TEST_F(LeakTracker, FirstRecordedCallWipesTheLastRunButTheReportNever)
{
    ASSERT_EQ(tracked("mixed").exit_code, 0);
    Outcome first = report();
    Outcome second = report();
    Outcome next_run = tracked("one");

    EXPECT_EQ(report_rows(first.out).size(), 5u);
    EXPECT_EQ(second.out, first.out);
    ASSERT_EQ(next_run.exit_code, 0);
    EXPECT_EQ(report_rows(report().out), parse_facts(next_run.out).rows);
    EXPECT_EQ(entries(work_), (std::set<std::string>{"filedbm.dir", "filedbm.pag", "memdbm.dir",
                                                     "memdbm.jnl", "memdbm.lock",
                                                     "memdbm.pag"}));
}

TEST_F(LeakTracker, NullFreesAndFailedAllocationsRecordNothing)
{
    Outcome program = tracked("failures");

    ASSERT_EQ(program.exit_code, 0) << program.err;
    // (A sanitizer allocator may warn here about the failed requests.)
    EXPECT_EQ(program.err.find("free unmalloced"), std::string::npos) << program.err;
    Facts facts = parse_facts(program.out);
    EXPECT_EQ(facts.notes["malloc"], "null");
    EXPECT_EQ(facts.notes["calloc"], "null");
    EXPECT_EQ(facts.notes["realloc"], "null");
    // Only the block whose resize failed, with its original size.
    EXPECT_EQ(report_rows(report().out), facts.rows);
}

TEST_F(LeakTracker, UnrecordedAndRepeatedFreesAreReportedAndTheProgramGoesOn)
{
    Outcome program = tracked("bad-frees");

    EXPECT_EQ(program.exit_code, 0);
    Facts facts = parse_facts(program.out);
    EXPECT_EQ(facts.notes["went"], "on");
    EXPECT_EQ(split_lines(program.err), facts.messages);
    EXPECT_EQ(report_rows(report().out), facts.rows);
}

// The system allocator shrinks a block in place and moves one that grows past
// a neighbour, so both realloc paths run; a sanitizer allocator always moves.
TEST_F(LeakTracker, ResizesCarryTheRecordToTheNewSizeAndAddress)
{
    Outcome program = tracked("resizes");

    ASSERT_EQ(program.exit_code, 0);
    EXPECT_EQ(program.err, "");
    Facts facts = parse_facts(program.out);
    RecordProperty("shrink", facts.notes["shrink"]);
    RecordProperty("grow", facts.notes["grow"]);
    // The block resized to 0 is gone; the others show only their new record.
    EXPECT_EQ(report_rows(report().out), facts.rows);
}

TEST_F(LeakTracker, RecordedAddressKeepsItsFirstRecordAndEverythingPrintsInFull)
{
    Outcome program = tracked("direct");

    ASSERT_EQ(program.exit_code, 0);
    Facts facts = parse_facts(program.out);
    std::vector<std::string> rows = report_rows(report().out);

    EXPECT_EQ(rows, facts.rows);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "00001234\t7\t11\tfirst.c"), rows.end());
    if (sizeof(void *) == 8) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), "fedcba9876543210\t5\t3\twide.c"),
                  rows.end());
        EXPECT_NE(std::find(rows.begin(), rows.end(), "00009abc\t5000000000\t4\thuge.c"),
                  rows.end());
    }
}

TEST_F(LeakTracker, LoggingOffLeavesTheStoresAlone)
{
    ASSERT_EQ(tracked("mixed").exit_code, 0);
    std::string before = report().out;
    Outcome silent = tracked("silent");
    std::string after = report().out;
    Outcome paused = tracked("paused");

    EXPECT_EQ(silent.exit_code, 0);
    EXPECT_EQ(silent.err, "");
    EXPECT_EQ(after, before);
    // Recorded, then freed while logging was off: still reported.
    ASSERT_EQ(paused.exit_code, 0);
    EXPECT_EQ(report_rows(report().out), parse_facts(paused.out).rows);
}

TEST_F(LeakTracker, ClearRemovesTheBlockStoreFiles)
{
    Outcome program = tracked("cleared");

    ASSERT_EQ(program.exit_code, 0);
    Facts facts = parse_facts(program.out);
    EXPECT_EQ(facts.notes["before-clear"], "present");
    EXPECT_EQ(facts.notes["after-clear"], "removed");
    EXPECT_EQ(report_rows(report().out), facts.rows);
}

TEST_F(LeakTracker, KilledProgramLeavesACompleteRecord)
{
    std::string out;
    pid_t pid = start_until_ready(out);
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    int status = wait_at_most(pid, std::chrono::seconds(60));

    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    Facts facts = parse_facts(out);
    ASSERT_EQ(facts.rows.size(), 1001u);
    Outcome listing = report();
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_EQ(report_rows(listing.out), facts.rows);
}

// The names come from the journal first, then from the file-name store.
TEST_F(LeakTracker, FileNumberWithoutANamePrintsQuestionMarks)
{
    Outcome program = tracked("mixed");
    ASSERT_EQ(program.exit_code, 0);
    fs::remove(work_ / "filedbm.dir");
    fs::remove(work_ / "filedbm.pag");
    fs::remove(work_ / "memdbm.jnl");

    std::vector<std::string> expected;
    for (const std::string &row : parse_facts(program.out).rows)
        expected.push_back(row.substr(0, row.rfind('\t') + 1) + "???");
    std::sort(expected.begin(), expected.end());

    EXPECT_EQ(report_rows(report().out), expected);
}

// An empty store prints nothing and is a whole report; a folder without any
// store is an error, and the report creates nothing there.
TEST_F(LeakTracker, EmptyStorePrintsNothing)
{
    Outcome fresh = report();
    const std::set<std::string> left = entries(work_);
    ASSERT_EQ(tracked("all-freed").exit_code, 0);
    Outcome all_freed = report();

    EXPECT_EQ(fresh.exit_code, 1);
    EXPECT_EQ(fresh.out, "");
    EXPECT_EQ(fresh.err, "memdbm: no block store in the folder " + work_.string() +
                             ": no tracked program has recorded there\n");
    EXPECT_TRUE(left.empty()) << *left.begin();
    EXPECT_EQ(all_freed.exit_code, 0);
    EXPECT_EQ(all_freed.out, "");
    EXPECT_EQ(all_freed.err, "");
}

// A store that cannot be opened, written or cleared ends the process with
// status 1 after one message that names the cause (never "Success"). The
// tests run as root, where permissions stop nothing, so a directory stands
// where a store file belongs (with an entry, so the wipe cannot remove it),
// or the file size limit stops the store from growing.
struct StoreFailure {
    const char *name;
    const char *program;
    const char *scenario;
    const char *argument;
    const char *obstacle;  // directory made in place of this store file
    const char *start;     // standard error starts with this
    const char *end;       // and ends with this
    int lines;             // lines on standard error
};

void PrintTo(const StoreFailure &c, std::ostream *os) { *os << c.name; }

class StoreFailures : public LeakTracker,
                      public ::testing::WithParamInterface<StoreFailure> {};

TEST_P(StoreFailures, EndWithTheCauseAndStatusOne)
{
    const StoreFailure &c = GetParam();
    if (c.obstacle) {
        fs::create_directory(work_ / c.obstacle);
        std::ofstream(work_ / c.obstacle / "entry") << "x";
    }

    Outcome outcome = run(c.program, c.scenario, c.argument);

    const std::string end = c.end;
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err.rfind(c.start, 0), 0u) << outcome.err;
    EXPECT_TRUE(outcome.err.size() >= end.size() &&
                outcome.err.compare(outcome.err.size() - end.size(), end.size(), end) == 0)
        << outcome.err;
    EXPECT_EQ(outcome.err.find("Success"), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), c.lines) << outcome.err;
}

// The journal grows in steps of 1 MiB, the block store by a few KiB: a
// limit of 64 KiB stops the journal first, one of 1536 KiB the store.
INSTANTIATE_TEST_SUITE_P(
    LeakTracker, StoreFailures,
    ::testing::Values(
        StoreFailure{"BlockStoreOfAnEarlierRun", LEAK_TRACKED_PROGRAM, "one", nullptr,
                     "memdbm.pag",
                     "memdbm.pag: cannot remove the file left by an earlier run "
                     "from the folder /",
                     "/work: Directory not empty\n", 1},
        StoreFailure{"FileStoreOfAnEarlierRun", LEAK_TRACKED_PROGRAM, "one", nullptr,
                     "filedbm.dir",
                     "filedbm.dir: cannot remove the file left by an earlier run "
                     "from the folder /",
                     "/work: Directory not empty\n", 1},
        StoreFailure{"BlockStoreInTheReport", LEAKREPORT_PROGRAM, nullptr, nullptr,
                     "memdbm.dir",
                     "dbm_open: memdbm.dir is not a regular file\n"
                     "memdbm: the block store is damaged: 0 blocks could be read",
                     "(no usable journal)\n", 2},
        StoreFailure{"JournalThatCannotGrow", LEAK_TRACKED_PROGRAM, "full-disk", "64",
                     nullptr, "memdbm.jnl: File too large\n", "", 1},
        StoreFailure{"StoreThatCannotGrow", LEAK_TRACKED_PROGRAM, "full-disk", "1536",
                     nullptr, "dbm_store: ", "File too large\n", 1}),
    [](const ::testing::TestParamInfo<StoreFailure> &info) { return info.param.name; });

// leak_dump never ends the process: each failure is its result -1 and the
// calling thread's error record (code, errno, the one line said on standard
// error). After an allocation failure the process reports and records on,
// and another thread's record is untouched.
struct DumpFailure {
    const char *name;
    const char *how;         // the tracked program's "dump" argument
    mode_t folder_mode;      // the work folder's mode during the run, or 0
    int code;
    int sys_errno;
    const char *text;        // the record's text; "<work>" stands for the folder
};

void PrintTo(const DumpFailure &c, std::ostream *os) { *os << c.name; }

class DumpFailures : public LeakTracker, public ::testing::WithParamInterface<DumpFailure> {};

TEST_P(DumpFailures, ReturnTheCauseInTheErrorRecord)
{
    const DumpFailure &c = GetParam();
    const bool allocation = c.code == LEAK_ERR_NOMEM;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (allocation)
        GTEST_SKIP() << "a sanitizer's allocator cannot be replaced by a preloaded one";
#endif
    if (allocation)
        setenv("LD_PRELOAD", LEAK_FAILING_ALLOC, 1);
    if (c.folder_mode) {
        if (getuid() == 0)
            run_as_ = 65534;
        chmod(root_.c_str(), 0755);
        chmod(work_.c_str(), c.folder_mode);
    }
    Outcome program = run(LEAK_TRACKED_PROGRAM, "dump", c.how);
    unsetenv("LD_PRELOAD");
    run_as_ = 0;
    chmod(work_.c_str(), 0755);

    std::string text = c.text;
    if (text.find("<work>") != std::string::npos)
        text.replace(text.find("<work>"), 6, work_.string());
    Facts facts = parse_facts(program.out);
    ASSERT_EQ(program.exit_code, 0) << program.err;
    EXPECT_EQ(facts.notes["result"], "-1");
    EXPECT_EQ(facts.notes["code"], std::to_string(c.code));
    EXPECT_EQ(facts.notes["errno"], std::to_string(c.sys_errno));
    EXPECT_EQ(facts.notes["text"], text);
    EXPECT_EQ(program.err, text + "\n");
    if (allocation) {
        // A whole second report of the two blocks, a clear record in both
        // threads, and the block recorded after it in the report.
        EXPECT_EQ(facts.notes["again"], "2 0 0");
        Outcome listing = report();
        EXPECT_EQ(listing.exit_code, 0) << listing.err;
        EXPECT_EQ(report_rows(listing.out), facts.rows);
        EXPECT_EQ(facts.rows.size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LeakTracker, DumpFailures,
    ::testing::Values(
        // Each allocation function fails at its own place: the file names
        // (realloc, strdup) and the table of blocks (calloc).
        DumpFailure{"MallocFails", "malloc", 0, LEAK_ERR_NOMEM, ENOMEM,
                    "memdbm.jnl: cannot replay the journal: Cannot allocate memory"},
        DumpFailure{"CallocFails", "calloc", 0, LEAK_ERR_NOMEM, ENOMEM,
                    "memdbm.jnl: cannot replay the journal: Cannot allocate memory"},
        DumpFailure{"ReallocFails", "realloc", 0, LEAK_ERR_NOMEM, ENOMEM,
                    "memdbm.jnl: cannot replay the journal: Cannot allocate memory"},
        DumpFailure{"FullOutput", "full", 0, LEAK_ERR_WRITE, ENOSPC,
                    "leak_dump: cannot write the report: No space left on device"},
        DumpFailure{"UnreadableFolder", "folder", 0300, LEAK_ERR_FOLDER, EACCES,
                    "leak_dump: cannot open the working directory: Permission denied"},
        DumpFailure{"FolderWithoutStores", "folder", 0, LEAK_ERR_NO_STORE, 0,
                    "memdbm: no block store in the folder <work>: no tracked program has "
                    "recorded there"}),
    [](const ::testing::TestParamInfo<DumpFailure> &info) { return info.param.name; });

// A read-only folder that holds an earlier run's store: the old store must
// be neither reused nor mixed with the new run's records. An empty read-only
// folder cannot take a store at all. Run as an unprivileged user.
TEST_F(LeakTracker, ReadOnlyFolderStopsTheTrackerWithOneMessage)
{
    ASSERT_EQ(tracked("mixed").exit_code, 0);
    const std::string before = report().out;
    const fs::path empty = root_ / "empty";
    fs::create_directory(empty);
    if (getuid() == 0)
        run_as_ = 65534;
    chmod(root_.c_str(), 0755);
    chmod(work_.c_str(), 0555);
    chmod(empty.c_str(), 0555);

    Outcome program = tracked("fifty");
    Outcome unreadable = report();
    std::swap(work_, const_cast<fs::path &>(empty));
    Outcome fresh = tracked("fifty");
    std::swap(work_, const_cast<fs::path &>(empty));
    run_as_ = 0;
    chmod(work_.c_str(), 0755);
    Outcome after = report();

    EXPECT_EQ(program.exit_code, 1);
    EXPECT_EQ(program.err, "memdbm.lock: cannot lock the file in the folder " +
                               work_.string() + ": Permission denied\n");
    // The run number of another user's lock file cannot be read, so no
    // store can be believed.
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_EQ(unreadable.out, "");
    EXPECT_EQ(unreadable.err, "memdbm.lock: cannot read the run number: Permission denied\n");
    EXPECT_EQ(fresh.exit_code, 1);
    EXPECT_EQ(fresh.err, "memdbm.lock: cannot lock the file in the folder " +
                             empty.string() + ": Permission denied\n");
    EXPECT_EQ(after.out, before);
    EXPECT_EQ(after.exit_code, 0) << after.err;
}

// The parsed report next to a log of finished calls ("+ address size line",
// "- address"): equal but for the one call in flight at the kill, which may
// have added one row and removed or changed one.
void expect_report_matches_log(const Outcome &listing, const std::string &log,
                               const std::string &context)
{
    std::map<std::string, std::string> live;
    for (const std::string &line : split_lines(log + "x")) {
        std::vector<std::string> f = split_tabs(line);
        if (f.size() == 4 && f[0] == "+")
            live[padded_hex(f[1])] = f[2] + "\t" + f[3];
        else if (f.size() == 2 && f[0] == "-")
            live.erase(padded_hex(f[1]));
    }
    std::set<std::string> expected, got, extra, missing;
    for (const auto &[address, rest] : live)
        expected.insert(address + "\t" + rest);
    for (const std::string &row : report_rows(listing.out))
        got.insert(row.substr(0, row.rfind('\t')));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(),
                        std::inserter(extra, extra.end()));
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(),
                        std::inserter(missing, missing.end()));
    EXPECT_LE(extra.size(), 1u) << context << listing.err;
    EXPECT_LE(missing.size(), 1u) << context << " of " << expected.size() << " live\n"
                                  << listing.err;
}

// A tracked program that mallocs, reallocs and frees continuously is killed
// at random moments; every block but the one in flight is reported.
TEST_F(LeakTracker, RandomKillsLoseAtMostTheCallInFlight)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int kills = 60;
#else
    const int kills = 300;
#endif
    std::mt19937 random(12);
    std::uniform_int_distribution<int> delay_us(0, 40000);
    int damaged = 0;
    for (int i = 0; i < kills && !HasFailure(); ++i) {
        fs::remove_all(work_);
        fs::create_directory(work_);
        const std::string seed = std::to_string(random());
        const int delay = delay_us(random);

        Outcome program = run(LEAK_TRACKED_PROGRAM, "churn", seed.c_str(),
                              std::chrono::microseconds(delay));
        Outcome listing = report();

        ASSERT_EQ(program.signal, SIGKILL) << program.err;
        const std::string context =
            "seed " + seed + ", killed after " + std::to_string(delay) + " us: ";
        expect_report_matches_log(listing, program.out, context);
        // Whole, since the journal holds every block; only a process killed
        // before it made any store leaves nothing to report.
        if (!program.out.empty() || listing.err.find("no block store") == std::string::npos) {
            EXPECT_EQ(listing.exit_code, 0) << context << listing.err;
        }
        damaged += listing.err.find("damaged") != std::string::npos;
    }
    // How often the block store itself was left unreadable or incomplete.
    RecordProperty("kills_that_damaged_the_store", damaged);
}

// Killed inside a store update that leaves the store needing recovery: the
// report lists every block from the journal, says the store is damaged and
// was repaired from the journal, and is whole.
TEST_F(LeakTracker, KillInsideAStoreUpdateLosesAtMostThatCall)
{
    Outcome program = run(LEAK_TRACKED_PROGRAM, "kill-in-update", "8192");
    Outcome listing = report();

    ASSERT_EQ(program.signal, SIGKILL) << program.err;
    expect_report_matches_log(listing, program.out, "");
    EXPECT_GT(report_rows(listing.out).size(), 40000u);
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_EQ(listing.err.rfind("dbm_nextkey: Database needs recovery\n"
                                "memdbm: the block store is damaged: ",
                                0),
              0u)
        << listing.err;
    EXPECT_NE(listing.err.find(" recorded blocks could not be read from it; the report was "
                               "repaired from the journal memdbm.jnl, which holds all of "
                               "them\n"),
              std::string::npos)
        << listing.err;
}

// The journal is rewritten as it grows; a kill just before the new one
// replaces the old loses nothing, and a long run keeps the journal small.
TEST_F(LeakTracker, JournalRewritesKeepEveryRecord)
{
    Outcome killed = tracked("kill-in-rewrite");
    Outcome killed_listing = report();
    Outcome long_run = tracked("long-run");
    Outcome listing = report();

    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    expect_report_matches_log(killed_listing, killed.out, "killed at the rename: ");
    EXPECT_EQ(killed_listing.exit_code, 0) << killed_listing.err;
    ASSERT_EQ(long_run.exit_code, 0) << long_run.err;
    EXPECT_EQ(report_rows(listing.out), parse_facts(long_run.out).rows);
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
    // 800000 calls would take more than 25 MB unrewritten.
    EXPECT_LT(fs::file_size(work_ / "memdbm.jnl"), 8u << 20);
}

// Damaged stores: the report lists what it can recover and says what was
// damaged; it never reports a damaged store as empty or whole with status 0.
// When the journal or an intact store still holds every block, the report
// is whole (status 0) and says on standard error what it did without.
enum : long { kOverwrite = -1, kDropLastRecord = -2 };

struct Damage {
    const char *name;
    const char *scenario;  // what the tracked program does first
    const char *file;      // the file damaged
    long keep;             // bytes kept, or kOverwrite (random bytes), or
                           // kDropLastRecord (a journal without its last record)
    bool drop_journal;     // remove memdbm.jnl as well
    bool all_recovered;    // the report must still list every block
    int exit_code;         // the report's status, or -1: 0 or 1 by the bytes hit
};

void PrintTo(const Damage &c, std::ostream *os) { *os << c.name; }

// The offset of the journal's last record: records are a 16-byte header
// (magic, op, length at byte 8) and the payload padded to 8 bytes, and a
// zero magic ends them.
uintmax_t last_journal_record(const fs::path &journal)
{
    const std::string bytes = read_file(journal);
    uintmax_t at = 0, last = 0;
    while (at + 16 <= bytes.size()) {
        uint32_t magic, length;
        std::memcpy(&magic, bytes.data() + at, 4);
        std::memcpy(&length, bytes.data() + at + 8, 4);
        if (magic == 0)
            break;
        last = at;
        at += 16 + ((length + 7u) & ~7u);
    }
    return last;
}

class DamagedStores : public LeakTracker, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStores, AreRecoveredAndReported)
{
    const Damage &c = GetParam();
    std::mt19937 random(7);
    for (int trial = 0; trial < (c.keep == kOverwrite ? 100 : 1) && !HasFailure(); ++trial) {
        fs::remove_all(work_);
        fs::create_directory(work_);
        Outcome program = tracked(c.scenario);
        ASSERT_EQ(program.exit_code, 0);
        const fs::path file = work_ / c.file;
        if (c.drop_journal)
            fs::remove(work_ / "memdbm.jnl");
        if (c.keep == kDropLastRecord) {
            fs::resize_file(file, last_journal_record(file));
        } else if (c.keep >= 0) {
            fs::resize_file(file, static_cast<uintmax_t>(c.keep));
        } else {
            std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
            // Mostly within the records, sometimes anywhere.
            const uintmax_t span = trial % 2 ? fs::file_size(file) : 2048;
            for (int k = 0; k < 8; ++k) {
                f.seekp(static_cast<std::streamoff>(random() % span));
                f.put(static_cast<char>(random()));
            }
        }

        Outcome listing = report();

        const std::vector<std::string> expected = parse_facts(program.out).rows;
        std::vector<std::string> rows = report_rows(listing.out);
        EXPECT_EQ(listing.err.find("Success"), std::string::npos) << listing.err;
        if (c.all_recovered || listing.exit_code == 0) {
            EXPECT_EQ(rows, expected) << "trial " << trial << "\n" << listing.err;
        }
        if (listing.exit_code != 0) {
            EXPECT_EQ(listing.exit_code, 1);
            EXPECT_NE(listing.err.find("damaged"), std::string::npos) << listing.err;
        }
        if (c.exit_code >= 0) {
            EXPECT_EQ(listing.exit_code, c.exit_code) << listing.err;
            EXPECT_NE(listing.err, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    LeakTracker, DamagedStores,
    ::testing::Values(
        Damage{"TruncatedBlockStore", "mixed", "memdbm.pag", 5000, false, true, 0},
        Damage{"EmptiedBlockStore", "mixed", "memdbm.pag", 0, false, true, 0},
        Damage{"TruncatedBlockStoreWithoutJournal", "mixed", "memdbm.pag", 5000, true, false,
               1},
        Damage{"CorruptedBlockStore", "mixed", "memdbm.pag", kOverwrite, false, true, -1},
        Damage{"CorruptedJournal", "mixed", "memdbm.jnl", kOverwrite, false, true, -1},
        Damage{"TruncatedJournal", "mixed", "memdbm.jnl", 40, false, true, 0},
        // The last record frees a block: a journal that lost it is not
        // believed, the intact store is.
        Damage{"JournalWithoutItsLastRecord", "mixed", "memdbm.jnl", kDropLastRecord, false,
               true, 0},
        // The names come from the journal, rewritten several times by then.
        Damage{"FileStoreAfterJournalRewrites", "long-run", "filedbm.pag", 0, false, true, 0}),
    [](const ::testing::TestParamInfo<Damage> &info) { return info.param.name; });

// Several threads allocating, resizing and freeing at once: every live block
// is recorded exactly once with its own size and line. (Run under
// ThreadSanitizer too, as the test labelled "threads".)
TEST_F(LeakTracker, ThreadsRecordEveryBlockExactly)
{
    for (int run = 0; run < 5 && !HasFailure(); ++run) {
        Outcome program = tracked("threads");
        Outcome listing = report();

        ASSERT_EQ(program.exit_code, 0) << program.err;
        EXPECT_EQ(program.err, "");
        Facts facts = parse_facts(program.out);
        EXPECT_EQ(facts.rows.size(), 4u * 375u);
        EXPECT_EQ(report_rows(listing.out), facts.rows);
        EXPECT_EQ(listing.exit_code, 0) << listing.err;
    }
}

// fork(): the child records nothing and says so once; the parent's records
// stay exact, including the block the child freed in its own copy.
TEST_F(LeakTracker, ForkedChildRecordsNothingAndSaysSo)
{
    Outcome program = tracked("forked");
    Outcome listing = report();

    ASSERT_EQ(program.exit_code, 0) << program.err;
    Facts facts = parse_facts(program.out);
    EXPECT_EQ(facts.notes["child"], "ok");
    EXPECT_EQ(program.err, "memdbm: process " + facts.notes["child-pid"] +
                               " is a child of fork(); its allocations and frees are not "
                               "recorded (the stores belong to process " +
                               facts.notes["parent-pid"] + ")\n");
    EXPECT_EQ(report_rows(listing.out), facts.rows);
    EXPECT_EQ(listing.exit_code, 0);
}

// A tracked program that starts another through fork and exec: the second
// finds the folder's stores in use, says so once and records nothing; the
// first keeps every record.
TEST_F(LeakTracker, ExecutedChildFindsTheFolderInUseAndRecordsNothing)
{
    Outcome program = tracked("exec-child");
    Outcome listing = report();

    ASSERT_EQ(program.exit_code, 0) << program.err;
    Facts facts = parse_facts(program.out);
    EXPECT_EQ(facts.notes["child"], "ok");
    EXPECT_EQ(program.err, "memdbm: process " + facts.notes["child-pid"] +
                               " records nothing: the stores in the folder " + work_.string() +
                               " are in use by process " + facts.notes["parent-pid"] + "\n");
    EXPECT_EQ(facts.rows.size(), 16u);
    EXPECT_EQ(report_rows(listing.out), facts.rows);
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
}

// While a tracked process lives, a second tracked run in its folder records
// nothing and the report says whose the stores are; once the owner is dead,
// its records are reported whole and the next run wipes them as usual.
TEST_F(LeakTracker, LiveOwnerKeepsTheFolderUntilItEnds)
{
    std::string out;
    const pid_t owner = start_until_ready(out);
    ASSERT_GT(owner, 0);
    Outcome second = tracked("fifty");
    Outcome during = report();
    kill(owner, SIGKILL);
    wait_at_most(owner, std::chrono::seconds(60));
    Outcome after = report();
    Outcome next = tracked("one");
    Outcome next_listing = report();

    const std::string in_use = " are in use by process " + std::to_string(owner) + "\n";
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.err.rfind("memdbm: process ", 0), 0u) << second.err;
    EXPECT_TRUE(second.err.size() > in_use.size() &&
                second.err.compare(second.err.size() - in_use.size(), in_use.size(), in_use) ==
                    0)
        << second.err;
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1);
    EXPECT_EQ(during.exit_code, 1);
    EXPECT_EQ(during.out, "");
    EXPECT_EQ(during.err, "memdbm: the stores are in use by process " + std::to_string(owner) +
                              "; run the report when it has ended\n");
    EXPECT_EQ(report_rows(after.out), parse_facts(out).rows);
    EXPECT_EQ(after.exit_code, 0) << after.err;
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(report_rows(next_listing.out), parse_facts(next.out).rows);
    EXPECT_EQ(next_listing.exit_code, 0) << next_listing.err;
}

// A report reads under a read lock on the lock file; a tracked run that
// starts meanwhile waits for it instead of recording nothing.
TEST_F(LeakTracker, TrackedRunWaitsForAReportThatReads)
{
    ASSERT_EQ(tracked("fifty").exit_code, 0);
    const int fd = open((work_ / "memdbm.lock").c_str(), O_RDONLY);
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
    std::thread reader([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(fd);
    });
    Outcome program = tracked("one");
    reader.join();

    ASSERT_EQ(program.exit_code, 0);
    EXPECT_EQ(program.err, "");
    EXPECT_EQ(report_rows(report().out), parse_facts(program.out).rows);
}

// A program that changes folder after tracking started (to one it may write
// in, and as another user to one it may not) keeps every record in the
// first folder: the store made again after a clear, the journal rewrites.
TEST_F(LeakTracker, ChangingFolderChangesNothing)
{
    for (const bool writable : {true, false}) {
        fs::remove_all(work_);
        fs::create_directory(work_);
        const fs::path elsewhere = root_ / (writable ? "writable" : "read-only");
        fs::create_directory(elsewhere);
        if (!writable) {
            if (getuid() == 0)
                run_as_ = 65534;
            chmod(root_.c_str(), 0755);
            chmod(work_.c_str(), 0777);
            chmod(elsewhere.c_str(), 0555);
        }

        Outcome program = run(LEAK_TRACKED_PROGRAM, "moved", elsewhere.c_str());
        run_as_ = 0;
        Outcome listing = report();

        ASSERT_EQ(program.exit_code, 0) << program.err;
        EXPECT_EQ(program.err, "");
        EXPECT_TRUE(entries(elsewhere).empty()) << *entries(elsewhere).begin();
        EXPECT_EQ(report_rows(listing.out), parse_facts(program.out).rows);
        EXPECT_EQ(listing.exit_code, 0) << listing.err;
    }
}

// A failure inside a tracked call ends the process at once with status 1
// and one message, with what it had written flushed; an exit handler that
// frees through the tracker does not run, so it can neither wait for the
// lock the failing call held (a hang) nor call back into the tracker.
TEST_F(LeakTracker, FailureEndsTheProcessWithoutExitHandlers)
{
    Outcome program = run(LEAK_TRACKED_PROGRAM, "exit-handler", "64");

    EXPECT_EQ(program.signal, 0) << "hung, killed after 60 s";
    EXPECT_EQ(program.exit_code, 1);
    EXPECT_EQ(program.err.rfind("dbm_store: ", 0), 0u) << program.err;
    EXPECT_NE(program.err.find("File too large\n"), std::string::npos) << program.err;
    EXPECT_EQ(std::count(program.err.begin(), program.err.end(), '\n'), 1) << program.err;
    Facts facts = parse_facts(program.out);
    EXPECT_EQ(facts.notes["before"], "failure");
    EXPECT_EQ(facts.notes.count("handler"), 0u);
}

// A new run killed at any point of its start never brings the earlier
// blocks back once it has begun to remove them, and the report is whole
// after every kill: until the new run's number is in place the earlier
// run's record stands whole; from then on the report is empty, also while
// the earlier files are removed and the new journal and stores are made
// (the journal before the block store).
TEST_F(LeakTracker, KillDuringTheStartBringsNoEarlierBlockBack)
{
    int kills_after_the_change = 0;
    bool changed = false;
    for (int call = 1; call < 100 && !HasFailure(); ++call) {
        fs::remove_all(work_);
        fs::create_directory(work_);
        Outcome earlier = tracked("fifty");
        ASSERT_EQ(earlier.exit_code, 0);
        const std::string n = std::to_string(call);

        Outcome program = run(LEAK_TRACKED_PROGRAM, "kill-in-start", n.c_str());
        Outcome listing = report();

        EXPECT_EQ(listing.exit_code, 0) << "file call " << n << ": " << listing.err;
        if (program.signal != SIGKILL) {
            ASSERT_EQ(program.exit_code, 0) << program.err;
            EXPECT_EQ(report_rows(listing.out), parse_facts(program.out).rows);
            break;
        }
        if (!changed && report_rows(listing.out) == parse_facts(earlier.out).rows)
            continue;
        changed = true;
        ++kills_after_the_change;
        EXPECT_EQ(listing.out, "") << "file call " << n;
    }
    // Six removals, the journal, two stores of two files each.
    EXPECT_GE(kills_after_the_change, 8);
}

// A journal left by another run is told by its run number, and the intact
// store of the last run is believed.
TEST_F(LeakTracker, JournalOfAnotherRunIsNotBelieved)
{
    ASSERT_EQ(tracked("fifty").exit_code, 0);
    fs::copy_file(work_ / "memdbm.jnl", root_ / "earlier.jnl");
    Outcome program = tracked("mixed");
    ASSERT_EQ(program.exit_code, 0);
    fs::copy_file(root_ / "earlier.jnl", work_ / "memdbm.jnl",
                  fs::copy_options::overwrite_existing);

    Outcome listing = report();

    EXPECT_EQ(report_rows(listing.out), parse_facts(program.out).rows);
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_EQ(listing.err, "memdbm.jnl: the journal was written by another run than the "
                           "folder's last one; it is not used\n");
}

// The demonstration program fails like every other program when its output
// is lost.
TEST_F(LeakTracker, DemoFailsWhenItsOutputIsLost)
{
    // The demonstration leaks on purpose; a sanitizer build must not say so.
    const char *const options = getenv("ASAN_OPTIONS");
    const std::string saved = options ? options : "";
    setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
    Outcome plain = run(LEAK_DEMO_PROGRAM);
    pid_t pid = fork();
    if (pid == 0)
        start_child(LEAK_DEMO_PROGRAM, nullptr, open("/dev/full", O_WRONLY), root_ / "stderr");
    const int status = wait_at_most(pid, std::chrono::seconds(60));
    Outcome full = decode(status, "", read_file(root_ / "stderr"));
    if (options)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");

    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(report_rows(report().out).size(), 2u);
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, "standard output: cannot write: No space left on device\n");
}

// For CI: --exit-code N when blocks remain, the report unchanged; a report
// that cannot be written fails.
TEST_F(LeakTracker, ExitCodeOptionAndWriteFailures)
{
    ASSERT_EQ(tracked("mixed").exit_code, 0);
    Outcome plain = report();
    Outcome flagged = run(LEAKREPORT_PROGRAM, "--exit-code", "7");
    Outcome bad = run(LEAKREPORT_PROGRAM, "--exit-code", "0");
    Outcome unknown = run(LEAKREPORT_PROGRAM, "--verbose");

    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(flagged.exit_code, 7);
    EXPECT_EQ(flagged.out, plain.out);
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_NE(unknown.err.find("usage: leakreport [--exit-code N]"), std::string::npos);

    ASSERT_EQ(tracked("all-freed").exit_code, 0);
    EXPECT_EQ(run(LEAKREPORT_PROGRAM, "--exit-code", "7").exit_code, 0);

    ASSERT_EQ(tracked("mixed").exit_code, 0);
    pid_t pid = fork();
    if (pid == 0)
        start_child(LEAKREPORT_PROGRAM, nullptr, open("/dev/full", O_WRONLY), root_ / "stderr");
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome full = decode(status, "", read_file(root_ / "stderr"));
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, "leak_dump: cannot write the report: No space left on device\n");
}

}  // namespace
