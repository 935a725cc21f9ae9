/*
 * Checks how CallPushButtonBridge finds a library named DriverToQuickKey.dll in the Shared Files
 * folder below the program files folder, and which entry point it calls with a model name and a
 * flag. The fixture points the registry and program files at a temporary folder and sets the
 * variables the test library reads: the log it appends one line to per call, and the answer it
 * returns. A missing library or missing entry points count as agreement; otherwise only an answer
 * of 0 does.
 */
#include "shared/PushButtonBridge.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// The bridge is looked for in the test's program files folder.
class PushButtonBridgeTest : public ::testing::Test {
protected:
    void Install(const char* library) {
        const auto folder = root / "programs" / "Kelvo Electronics" / "Shared Files";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(library, folder / "DriverToQuickKey.dll",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Returns the whole log, or an empty string when no call has created the file.
    std::string Calls() {
        std::ifstream in(log);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testsupport::TempDir root;
    std::filesystem::path log = root / "calls.txt";
    testsupport::ScopedEnv registryFolder{"M500_REGISTRY_DIR", (root / "registry").string()};
    testsupport::ScopedEnv programFiles{"M500_PROGRAM_FILES_DIR", (root / "programs").string()};
    testsupport::ScopedEnv callLog{"BRIDGE_TEST_LOG", log.string()};
    // Unset, so the test library answers 0 until a test sets it.
    testsupport::ScopedEnv answer{"BRIDGE_TEST_ANSWER", nullptr};
    // Unset, so the model name is read as narrow characters; it is set only for the UTF-16 call.
    testsupport::ScopedEnv wide{"BRIDGE_TEST_WIDE", nullptr};
};

TEST_F(PushButtonBridgeTest, AbsentBridgeAgrees) {
    EXPECT_TRUE(CallPushButtonBridge(std::string("KX-M500"), kBridgeRelease));
    EXPECT_TRUE(CallPushButtonBridge(std::u16string(u"KX-M300"), kBridgeFinished));
    EXPECT_EQ(Calls(), "");
}

TEST_F(PushButtonBridgeTest, BridgeWithoutEntryPointsAgrees) {
    Install(PROBE_MODULE);
    EXPECT_TRUE(CallPushButtonBridge(std::string("KX-M500"), kBridgeRelease));
}

// The log shows that the release flag is passed as 0 and the finished flag as 1, and that the
// older entry point is not called when both exist.
TEST_F(PushButtonBridgeTest, NewerEntryPointIsPreferredAndItsAnswerCounts) {
    Install(BRIDGE_BOTH);
    EXPECT_TRUE(CallPushButtonBridge(std::string("KX-M500"), kBridgeRelease));
    setenv("BRIDGE_TEST_ANSWER", "1", 1);
    EXPECT_FALSE(CallPushButtonBridge(std::string("KX-M500"), kBridgeFinished));
    setenv("BRIDGE_TEST_ANSWER", "-1", 1);
    EXPECT_FALSE(CallPushButtonBridge(std::string("KX-M500"), kBridgeRelease));
    EXPECT_EQ(Calls(), "DriverToQuickKey3 KX-M500 0\nDriverToQuickKey3 KX-M500 1\n"
                       "DriverToQuickKey3 KX-M500 0\n");
}

TEST_F(PushButtonBridgeTest, OlderEntryPointIsUsedWhenTheNewerIsAbsent) {
    Install(BRIDGE_OLD);
    setenv("BRIDGE_TEST_WIDE", "1", 1);
    setenv("BRIDGE_TEST_ANSWER", "3", 1);
    EXPECT_FALSE(CallPushButtonBridge(std::u16string(u"KX-M300"), kBridgeRelease));
    EXPECT_EQ(Calls(), "DriverToQuickKey KX-M300 0\n");
}

} // namespace
