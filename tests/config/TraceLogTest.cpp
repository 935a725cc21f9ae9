/*
 * Tests the trace log: the fixed-width record header of date, time to the millisecond and thread
 * id; the widening of bare line feeds; formatted and raw records; the length cap; file permissions
 * and link handling; records from many threads at once; and the start-up switch read from the
 * WRITELOG setting. TraceLogTest points logging at a file in a temporary folder before each test
 * and turns it off with an empty name afterwards, so no test writes into another's file.
 */
#include "config/TraceLog.h"

#include "config/RegistrySettings.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Read in binary mode so that the "\r\n" pairs the log writes reach the comparisons unchanged.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds a regex for a header written by the calling thread: the id is the kernel thread id in
// upper-case hex, right-aligned in 8 columns, as in the header rows below, and one-digit month,
// day and hour may carry a leading space.
std::string OwnHeaderPattern() {
    char id[16];
    std::snprintf(id, sizeof id, "%8X", static_cast<unsigned>(gettid()));
    return R"(\d{4}/[ \d]\d/[ \d]\d [ \d]\d:\d\d:\d\d\.\d{3}   ID\()" + std::string(id) +
           R"(\) : )";
}

// Each test gets its own log file and leaves logging off.
class TraceLogTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogFile(log.string()); }
    void TearDown() override { SetLogFile(""); }

    testsupport::TempDir dir;
    std::filesystem::path log = dir / "CorvaneTool.log";
};

// Month, day and hour are padded with spaces to two columns, minutes and seconds with zeros,
// milliseconds to three digits, and the year to four columns with spaces (999 gives " 999").
TEST(LogHeader, IsByteForByteTheRecordHeader) {
    const struct {
        LogTime time;
        uint32_t id;
        const char* header;
    } rows[] = {
        {{2024, 3, 5, 7, 4, 9, 7}, 0xABC, "2024/ 3/ 5  7:04:09.007   ID(     ABC) : "},
        {{2025, 12, 31, 23, 59, 59, 999}, 0x1234ABCD, "2025/12/31 23:59:59.999   ID(1234ABCD) : "},
        {{999, 1, 1, 0, 0, 0, 0}, 0, " 999/ 1/ 1  0:00:00.000   ID(       0) : "},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FormatLogHeader(row.time, row.id), row.header);
    }
}

// Only a "\n" not already after a "\r" becomes "\r\n"; a lone "\r" is left as it is.
TEST(LogHeader, WidensBareLineFeedsOnly) {
    EXPECT_EQ(WidenLineEnds("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(WidenLineEnds("\n\n"), "\r\n\r\n");
    EXPECT_EQ(WidenLineEnds("\r\r\n"), "\r\r\n");
    EXPECT_EQ(WidenLineEnds("no line end"), "no line end");
}

// The count returned is the message length before widening: "a\nb\r\nc\n" is 7 and "value 3 of
// x\n" is 13, though the file holds the widened text.
TEST_F(TraceLogTest, RecordIsHeaderThenWidenedMessage) {
    EXPECT_EQ(TraceLog("a\nb\r\nc\n"), 7);
    EXPECT_EQ(TraceLog("value %d of %s\n", 3, "x"), 13);
    const std::string text = ReadFile(log);
    const std::string header = OwnHeaderPattern();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(header + "a\r\nb\r\nc\r\n" + header + "value 3 of x\r\n")))
        << text;
}

// A raw record is neither formatted, so "%d" stays, nor widened, so its "\n" stays bare.
TEST_F(TraceLogTest, RawRecordIsWrittenAsItStands) {
    LogWriteRaw("100%d\n");
    const std::string text = ReadFile(log);
    EXPECT_TRUE(std::regex_match(text, std::regex(OwnHeaderPattern() + "100%d\n"))) << text;
}

TEST_F(TraceLogTest, LongMessageIsCutNotOverflowed) {
    const std::string longText(5000, 'x');
    // The message is cut to 1023 characters and the count is the cut length; the trailing newline
    // falls beyond the cut, so no line end is written.
    EXPECT_EQ(TraceLog("%s\n", longText.c_str()), 1023);
    const std::string text = ReadFile(log);
    const size_t start = text.find(" : ") + 3;
    EXPECT_EQ(text.substr(start), std::string(1023, 'x'));
}

TEST_F(TraceLogTest, TextsAreArgumentsNeverFormats) {
    const std::string deviceText = "50%s %n done";
    TraceLog("%s", deviceText.c_str());
    EXPECT_EQ(ReadFile(log).substr(ReadFile(log).find(" : ") + 3), deviceText);
}

// The log file is created with mode 0600.
TEST_F(TraceLogTest, LogFileIsOwnerOnlyAndNeverFollowsALink) {
    TraceLog("first\n");
    struct stat info {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A link planted where the log should be: neither followed on deletion nor on writing.
    const auto victim = dir / "victim.txt";
    std::ofstream(victim) << "keep me";
    std::filesystem::remove(log);
    std::filesystem::create_symlink(victim, log);
    TraceLog("second\n");
    EXPECT_EQ(ReadFile(victim), "keep me");
    // Setting the same log name again replaces the planted link itself, leaving its target as it
    // was, and the next record goes into a new regular file.
    SetLogFile(log.string());
    EXPECT_FALSE(std::filesystem::is_symlink(log));
    EXPECT_EQ(ReadFile(victim), "keep me");
    TraceLog("third\n");
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_NE(ReadFile(log).find("third"), std::string::npos);
}

// 8 threads write 150 records each. The records must follow one another from offset 0 to the end
// of the file, so any interleaving inside a record breaks the chain, and 1,200 distinct (thread,
// record) pairs show that none was lost.
TEST_F(TraceLogTest, ManyThreadsNeverTearARecord) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int r = 0; r < kRecords; ++r) {
                TraceLog("thread %d record %d\n", t, r);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::string text = ReadFile(log);
    const std::regex record(
        R"(\d{4}/[ \d]\d/[ \d]\d [ \d]\d:\d\d:\d\d\.\d{3}   ID\( *[0-9A-F]+\) : )"
        R"(thread (\d+) record (\d+)\r\n)");
    std::map<std::pair<int, int>, int> seen;
    size_t consumed = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it) {
        ASSERT_EQ(static_cast<size_t>(it->position()), consumed) << "torn record";
        consumed += it->length();
        ++seen[{std::stoi((*it)[1]), std::stoi((*it)[2])}];
    }
    EXPECT_EQ(consumed, text.size());
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
}

class StartLogTest : public ::testing::Test {
protected:
    // StartLog puts the log in TMPDIR, so this turns logging off and deletes the file to keep
    // later runs from seeing it.
    void TearDown() override {
        SetLogFile("");
        std::filesystem::remove(log);
    }
    std::filesystem::path log = std::filesystem::path(std::getenv("TMPDIR")) / "CorvaneTool.log";
};

// The first pass has no WRITELOG entry and the second stores 0. Either way no log file is set,
// TraceLog still returns the message length (14 for "still counted\n"), and no file is created.
TEST_F(StartLogTest, WriteLogZeroOrAbsentLeavesLoggingOff) {
    for (const bool absent : {true, false}) {
        if (!absent) {
            ASSERT_TRUE(WriteProfileLong("General", "WRITELOG", 0));
        }
        StartLog();
        EXPECT_EQ(LogFile(), "");
        EXPECT_EQ(TraceLog("still %s\n", "counted"), 14);
        LogWriteRaw("raw\n");
        EXPECT_FALSE(std::filesystem::exists(log));
    }
}

// A non-zero WRITELOG removes the last run's file at start, and the file appears only with the
// first record. The setting is put back to 0 at the end because this fixture does not redirect the
// registry.
TEST_F(StartLogTest, WriteLogNonZeroStartsAFreshLogInTheTemporaryFolder) {
    std::ofstream(log) << "previous run\n";
    ASSERT_TRUE(WriteProfileLong("General", "WRITELOG", 2));
    StartLog();
    EXPECT_EQ(LogFile(), log.string());
    EXPECT_FALSE(std::filesystem::exists(log));
    TraceLog("started\n");
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.find("previous run"), std::string::npos);
    EXPECT_NE(text.find("started\r\n"), std::string::npos);
    ASSERT_TRUE(WriteProfileLong("General", "WRITELOG", 0));
}

} // namespace
