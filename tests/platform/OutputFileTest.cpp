/*
 * Tests WriteOutputFile and OutputFile, which put bytes at a named output path. For regular files
 * and symbolic links, the bytes replace the final target whole, the links stay links and no
 * temporary file is left behind. Fifos and devices are written in place. Folders, and links to
 * folders, are refused with an "is a folder" error. OutputFile gathers several Write calls and
 * shows nothing until Commit, and dropping it uncommitted leaves the old target as it was.
 */
#include "platform/AtomicFile.h"

#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& file) {
    // Binary mode, so the bytes compare exactly as stored.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::span<const uint8_t> AsBytes(std::string_view text) {
    // Views the text without copying, which holds only while the text lives; every caller passes a
    // string literal or a row name.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(WriteOutputFile, FilesAndLinksAreReplacedWholeAndLinksStay) {
    testsupport::TempDir dir;
    std::ofstream(dir / "old.bin") << "old contents";
    std::ofstream(dir / "target.bin") << "old target";
    fs::create_symlink("target.bin", dir / "link.bin");
    fs::create_symlink("link.bin", dir / "link-to-link.bin");
    // An absolute link to a file that does not exist yet; writing through it must create
    // new-target.bin and not replace the link.
    fs::create_symlink(dir / "new-target.bin", dir / "dangling.bin");
    const struct {
        const char* name;    // what -o names
        const char* written; // the regular file that holds the bytes afterwards
    } rows[] = {
        {"new.bin", "new.bin"},
        {"old.bin", "old.bin"},
        {"link.bin", "target.bin"},
        {"link-to-link.bin", "target.bin"},
        {"dangling.bin", "new-target.bin"},
    };
    // Each row writes its own name as content, so each check reads back exactly what that row
    // wrote.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        ASSERT_TRUE(platform::WriteOutputFile(dir / row.name, AsBytes(row.name), error)) << error;
        EXPECT_EQ(Contents(dir / row.written), row.name);
        // symlink_status does not follow links, so this proves the bytes landed in a regular file
        // and not in a replaced link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / row.written)));
    }
    // The seven entries counted below are the two starting files, the three links, new.bin and
    // new-target.bin.
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_TRUE(fs::is_symlink(dir / "link-to-link.bin"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.bin"));
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 7);
}

TEST(WriteOutputFile, AFifoAndADeviceAreWrittenToDirectly) {
    testsupport::TempDir dir;
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // A fifo needs a reader at the other end, so the reader runs on its own thread before the
    // write.
    std::thread reader([&] { received = Contents(fifo); });
    std::string error;
    EXPECT_TRUE(platform::WriteOutputFile(fifo, AsBytes("through the pipe"), error)) << error;
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));

    EXPECT_TRUE(platform::WriteOutputFile("/dev/null", AsBytes("gone"), error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // /dev/full refuses every write, so the call must fail and name the path in its error.
    EXPECT_FALSE(platform::WriteOutputFile("/dev/full", AsBytes("no room"), error));
    EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
}

TEST(WriteOutputFile, AFolderIsRefused) {
    testsupport::TempDir dir;
    fs::create_directory(dir / "folder");
    fs::create_symlink("folder", dir / "folder-link");
    // The folder must still be an empty folder after each refusal.
    for (const char* name : {"folder", "folder-link"}) {
        std::string error;
        EXPECT_FALSE(platform::WriteOutputFile(dir / name, AsBytes("x"), error)) << name;
        EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
        EXPECT_TRUE(fs::is_directory(dir / "folder"));
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
}

TEST(OutputFile, ALinksTargetChangesOnlyWhenTheWholeOutputIsCommitted) {
    testsupport::TempDir dir;
    std::ofstream(dir / "target.bin") << "old target";
    fs::create_symlink("target.bin", dir / "link.bin");
    {
        platform::OutputFile file(dir / "link.bin");
        ASSERT_TRUE(file.IsOpen()) << file.Error();
        EXPECT_TRUE(file.Write(AsBytes("first ")));
        EXPECT_TRUE(file.Write(AsBytes("second")));
        EXPECT_EQ(Contents(dir / "target.bin"), "old target") << "nothing shows before Commit";
        // Dropped without Commit: the run that wrote it failed.
    }
    // Leaving the scope without Commit discards the output, so only target.bin and link.bin
    // remain.
    EXPECT_EQ(Contents(dir / "target.bin"), "old target");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "no temporary file stays behind";

    platform::OutputFile file(dir / "link.bin");
    EXPECT_TRUE(file.Write(AsBytes("first ")) && file.Write(AsBytes("second")));
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(Contents(dir / "target.bin"), "first second");
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));

    // A folder already fails at construction; each later Write and Commit fails too, while Error
    // keeps the reason.
    platform::OutputFile folder(dir.path());
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_FALSE(folder.Write(AsBytes("x")));
    EXPECT_FALSE(folder.Commit());
    EXPECT_NE(folder.Error().find("is a folder"), std::string::npos) << folder.Error();
}

} // namespace
