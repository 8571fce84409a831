// End-to-end tests of the leak tracker: each test runs the tracked C program
// and leakreport in a fresh scratch directory and compares the report with
// the facts the tracked program printed about its own blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

    // Runs program [arg] in the work directory; the captured output lives
    // outside it so that the directory holds only what the tracker made.
    Outcome run(const char *program, const char *arg = nullptr)
    {
        const fs::path out = root_ / "stdout", err = root_ / "stderr";
        pid_t pid = fork();
        if (pid == 0) {
            start_child(program, arg, open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                        err);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return decode(status, read_file(out), read_file(err));
    }

    Outcome tracked(const char *scenario) { return run(LEAK_TRACKED_PROGRAM, scenario); }
    Outcome report() { return run(LEAKREPORT_PROGRAM); }

    // In the child: working directory, standard output to out_fd, standard
    // error to err_path, then the program. Never returns.
    void start_child(const char *program, const char *arg, int out_fd, const fs::path &err_path)
    {
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out_fd < 0 || err_fd < 0 || chdir(work_.c_str()) != 0)
            _exit(127);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        execl(program, program, arg, static_cast<char *>(nullptr));
        _exit(127);
    }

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
    EXPECT_EQ(entries(work_), (std::set<std::string>{"filedbm.dir", "filedbm.pag",
                                                     "memdbm.dir", "memdbm.pag"}));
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
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        start_child(LEAK_TRACKED_PROGRAM, "killed", pipe_fds[1], root_ / "stderr");
    }
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got;
    while (out.find("ready\n") == std::string::npos &&
           (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipe_fds[0]);

    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    Facts facts = parse_facts(out);
    ASSERT_EQ(facts.rows.size(), 1001u);
    Outcome listing = report();
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_EQ(report_rows(listing.out), facts.rows);
}

TEST_F(LeakTracker, FileNumberWithoutANamePrintsQuestionMarks)
{
    Outcome program = tracked("mixed");
    ASSERT_EQ(program.exit_code, 0);
    fs::remove(work_ / "filedbm.dir");
    fs::remove(work_ / "filedbm.pag");

    std::vector<std::string> expected;
    for (const std::string &row : parse_facts(program.out).rows)
        expected.push_back(row.substr(0, row.rfind('\t') + 1) + "???");
    std::sort(expected.begin(), expected.end());

    EXPECT_EQ(report_rows(report().out), expected);
}

TEST_F(LeakTracker, EmptyStorePrintsNothing)
{
    Outcome fresh = report();
    ASSERT_EQ(tracked("all-freed").exit_code, 0);
    Outcome all_freed = report();

    EXPECT_EQ(fresh.exit_code, 0);
    EXPECT_EQ(fresh.out, "");
    EXPECT_EQ(all_freed.exit_code, 0);
    EXPECT_EQ(all_freed.out, "");
}

// A store that cannot be opened or written ends the process with status 1
// after perror. The tests run as root, where permissions stop nothing, so a
// directory stands where a store file belongs (with an entry, so the wipe
// cannot remove it), or the file size limit stops the store from growing.
struct StoreFailure {
    const char *name;
    const char *program;
    const char *scenario;
    const char *obstacle;  // directory made in place of this store file
    const char *message;   // start of standard error
};

void PrintTo(const StoreFailure &c, std::ostream *os) { *os << c.name; }

class StoreFailures : public LeakTracker,
                      public ::testing::WithParamInterface<StoreFailure> {};

TEST_P(StoreFailures, EndWithPerrorAndStatusOne)
{
    const StoreFailure &c = GetParam();
    if (c.obstacle) {
        fs::create_directory(work_ / c.obstacle);
        std::ofstream(work_ / c.obstacle / "entry") << "x";
    }

    Outcome outcome = run(c.program, c.scenario);

    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err.rfind(c.message, 0), 0u) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    LeakTracker, StoreFailures,
    ::testing::Values(
        StoreFailure{"BlockStoreOnFirstAllocation", LEAK_TRACKED_PROGRAM, "one",
                     "memdbm.pag", "dbm_open: "},
        StoreFailure{"FileStoreOnFirstAllocation", LEAK_TRACKED_PROGRAM, "one",
                     "filedbm.dir", "dbm_open: "},
        StoreFailure{"BlockStoreInTheReport", LEAKREPORT_PROGRAM, nullptr,
                     "memdbm.dir", "dbm_open: "},
        StoreFailure{"StoreThatCannotGrow", LEAK_TRACKED_PROGRAM, "full-disk",
                     nullptr, "dbm_store: "}),
    [](const ::testing::TestParamInfo<StoreFailure> &info) { return info.param.name; });

}  // namespace
