// The user's private folder for fixed-name files: made owner-only, refused when someone else
// could have put it there.

#include "platform/Folders.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(PrivateFolderTest, MadeOwnerOnlyInTheTemporaryFolder) {
    testsupport::TempDir dir;
    // TMPDIR points at the test folder, so the private folder must be made directly inside it.
    const testsupport::ScopedEnv tmp("TMPDIR", dir.path().string());
    const auto folder = platform::PrivateFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->parent_path(), dir.path());
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    // Only the owner may read, write or enter it: mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A second call returns the same path.
    EXPECT_EQ(platform::PrivateFolder(), folder); // found again
}

TEST(PrivateFolderTest, RefusesALinkOrAFolderOthersCanEnter) {
    testsupport::TempDir dir;
    const testsupport::ScopedEnv tmp("TMPDIR", dir.path().string());
    // The name the private folder takes, built from the effective user id; things are planted
    // there before the call.
    const fs::path name = dir / ("kelvo-" + std::to_string(::geteuid()));
    fs::create_directory(dir / "planted");
    // A link at that name is refused even though it leads to a real folder.
    fs::create_directory_symlink(dir / "planted", name);
    EXPECT_FALSE(platform::PrivateFolder());
    fs::remove(name);
    fs::create_directory(name);
    // Mode 0705 lets others enter and list the folder, so it is refused too.
    fs::permissions(name, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_FALSE(platform::PrivateFolder());
}

TEST(PrivateFolderTest, PrivateFilesAreNotWrittenThroughALink) {
    testsupport::TempDir dir;
    { std::ofstream(dir / "target") << "keep"; }
    fs::create_symlink(dir / "target", dir / "dump.txt");
    // A negative result means refusal: an existing link at the name is not written through.
    EXPECT_LT(platform::CreatePrivateFile(dir / "dump.txt"), 0);
    const int fd = platform::CreatePrivateFile(dir / "new.txt");
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "new.txt").c_str(), &info), 0);
    // A new private file gets owner read and write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
