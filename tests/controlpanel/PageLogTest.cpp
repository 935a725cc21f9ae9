/*
 * Tests the page trace log, which turns on only through a registry switch read by InitPageLog.
 * Records go to a per-process file in the temporary folder as UTF-16, each with a timestamp and
 * thread prefix and a CRLF ending. A file over the size limit is moved to a ".old" copy before
 * writing. The debug sink receives each message too, but only while the log is open, and
 * ClosePageLog stops both outputs. PageLogTest starts every test with the log closed, the switch
 * deleted and both files removed.
 */
#include "controlpanel/PageLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <unistd.h>

#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

// Decodes little-endian UTF-16 pairs and drops a trailing odd byte.
std::u16string ReadUtf16(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                      static_cast<uint8_t>(bytes[i + 1]) << 8);
    }
    return text;
}

void SetSwitch(const platform::RegValue& value) {
    platform::Registry().SetValue(platform::Hive::LocalMachine, kPageLogSwitchKey,
                                  kPageLogSwitchValue, value);
}

class PageLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClosePageLog();
        platform::Registry().DeleteValue(platform::Hive::LocalMachine, kPageLogSwitchKey,
                                         kPageLogSwitchValue);
        fs::remove(path);
        fs::remove(fs::path(path.string() + ".old"));
    }
    void TearDown() override { ClosePageLog(); }

    const fs::path path = PageLogPath(kPageLogBaseName);
};

TEST(PageLogFormat, PrefixHasNoPaddingAndTheThreadInHexAndDecimal) {
    // No field is zero-padded, and thread 420 appears both as 0x1a4 and as 420.
    EXPECT_EQ(FormatPageLogPrefix({2026, 12, 9, 8, 5, 3, 42}, 420),
              "2026/12/9 8:5:3;42 [0x1a4, 420]");
}

TEST(PageLogFormat, FileIsNamedAfterTheProcessInTheTemporaryFolder) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    char name[64];
    // The process id is written in hex and then in decimal, so pid 420 gives "1a4.420.KXCPL.log".
    std::snprintf(name, sizeof name, "%x.%u.KXCPL.log", pid, pid);
    EXPECT_EQ(PageLogPath("KXCPL.log"), platform::TempFolder() / name);
}

TEST_F(PageLogTest, OnlyANonZeroDwordSwitchesTracingOn) {
    const struct {
        const char* name;
        std::optional<platform::RegValue> value;
        bool on;
    } cases[] = {
        {"missing", std::nullopt, false},
        {"dword 0", platform::RegValue::Dword(0), false},
        {"string 1", platform::RegValue::String("1"), false},
        {"binary 1", platform::RegValue::Raw(platform::kRegBinary, {1, 0, 0, 0}), false},
        {"dword 1", platform::RegValue::Dword(1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case so every case starts with no switch and no file.
        SetUp();
        if (c.value) {
            SetSwitch(*c.value);
        }
        InitPageLog();
        PageLog("EnumStiPropPages() start");
        EXPECT_EQ(PageLogEnabled(), c.on);
        // The file exists only when tracing is on, so a log that is off never creates it.
        EXPECT_EQ(fs::exists(path), c.on);
    }
}

TEST_F(PageLogTest, RecordIsUtf16WithPrefixMessageAndLineEnd) {
    SetSwitch(platform::RegValue::Dword(1));
    InitPageLog();
    // "Gerät%s" must come through unchanged as an argument, non-ASCII letter and percent sign
    // included.
    PageLog("CreateDevice Error Code : 0x%08X szDeviceInternalName %s", 0x80070002u, "Gerät%s");
    PageLog("OnInitDialog() end");
    const std::u16string text = ReadUtf16(path);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.front(), u'\xFEFF') << "no byte-order mark";
    const std::regex record(
        R"(\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{1,2}:\d{1,2};\d{1,3} \[0x[0-9a-f]+, \d+\])"
        R"(CreateDevice Error Code : 0x80070002 szDeviceInternalName Gerät%s\r\n)"
        R"(\d{4}/[^\]]+\]OnInitDialog\(\) end\r\n)");
    EXPECT_TRUE(std::regex_match(platform::Utf16ToUtf8(text), record))
        << platform::Utf16ToUtf8(text);
    // The file is created readable and writable by the owner only.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PageLogTest, RotatesOnlyAFileLargerThanTheLimit) {
    SetSwitch(platform::RegValue::Dword(1));
    InitPageLog();
    // A file of exactly kPageLogLimit bytes is left to grow. One byte more moves the whole file to
    // ".old", replacing the 5-byte copy, and the new file holds only this one record.
    for (const uint64_t size : {kPageLogLimit, kPageLogLimit + 1}) {
        SCOPED_TRACE(size);
        fs::remove(path);
        std::ofstream(fs::path(path.string() + ".old")) << "older";
        fs::resize_file(path.string() + ".old", 5);
        { std::ofstream(path, std::ios::binary); }
        fs::resize_file(path, size);
        PageLog("OnInitDialog() start");
        if (size == kPageLogLimit) {
            EXPECT_GT(fs::file_size(path), kPageLogLimit);
            EXPECT_EQ(fs::file_size(path.string() + ".old"), 5u);
        } else {
            EXPECT_EQ(fs::file_size(path.string() + ".old"), kPageLogLimit + 1);
            const std::u16string text = ReadUtf16(path);
            EXPECT_TRUE(text.ends_with(u"]OnInitDialog() start\r\n"));
            EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 1);
        }
    }
}

TEST_F(PageLogTest, AfterCloseNothingIsWrittenOrSentToTheDebugger) {
    std::vector<std::u16string> debugger;
    SetPageLogDebugSink([&](std::u16string_view text) { debugger.emplace_back(text); });
    SetSwitch(platform::RegValue::Dword(1));
    InitPageLog();
    InitPageLog(); // a second enumeration keeps tracing on
    PageLog("EnumStiPropPages() start");
    ClosePageLog();
    const auto size = fs::file_size(path);
    // After ClosePageLog the file keeps its size and the sink gets nothing, so the debugger list
    // holds only the first message, without the prefix.
    PageLog("OnInitDialog() start");
    SetPageLogDebugSink(nullptr);
    EXPECT_EQ(fs::file_size(path), size);
    ASSERT_EQ(debugger.size(), 1u);
    EXPECT_EQ(debugger.front(), u"EnumStiPropPages() start");
}

TEST_F(PageLogTest, LongMessageIsCutToTheBuffer) {
    SetSwitch(platform::RegValue::Dword(1));
    InitPageLog();
    std::vector<std::u16string> debugger;
    SetPageLogDebugSink([&](std::u16string_view text) { debugger.emplace_back(text); });
    // With N = kPageLogBuffer, the 5000-character message is cut to N - 1 units. The second
    // message would need N - 2 + 2 = N units, more than N - 1, so the whole surrogate pair is
    // dropped and N - 2 remain.
    PageLog("%s", std::string(5000, 'x').c_str());
    // A character outside the basic plane is never cut in half.
    PageLog("%s%s", std::string(kPageLogBuffer - 2, 'y').c_str(), "\U0001F600");
    SetPageLogDebugSink(nullptr);
    ASSERT_EQ(debugger.size(), 2u);
    EXPECT_EQ(debugger[0].size(), kPageLogBuffer - 1);
    EXPECT_EQ(debugger[1].size(), kPageLogBuffer - 2);
}

TEST_F(PageLogTest, NeverWritesThroughALink) {
    SetSwitch(platform::RegValue::Dword(1));
    InitPageLog();
    const fs::path target = path.parent_path() / "victim.txt";
    std::ofstream(target) << "keep";
    // The log path is made a symbolic link to a file holding "keep", and writing the log must
    // leave that file at 4 bytes.
    fs::create_symlink(target, path);
    PageLog("OnInitDialog() start");
    EXPECT_EQ(fs::file_size(target), 4u);
    fs::remove(path);
    fs::remove(target);
}

} // namespace
