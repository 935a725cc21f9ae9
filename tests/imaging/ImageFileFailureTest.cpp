/*
 * Runs each file writer in a death-test child whose file size limit is 4096 bytes, so the write
 * fails part way as it would on a full disk. WriteOnFullDisk first plants a 3-byte old file, runs
 * the writer and folds the outcome into the exit code. The test expects 0, meaning the writer
 * reported failure, the old file is intact and nothing else is in the folder.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <vector>

#include "ImageFileHelpers.h"
#include "imaging/BmpFile.h"
#include "imaging/Image.h"
#include "imaging/SumBuf.h"
#include "imaging/TiffFile.h"
#include "support/TempDir.h"

namespace {

// Runs the write with the process's file size limited, as on a full disk: the write fails
// part way. Exits 0 when the writer reported failure and the old file is all that is left.
[[noreturn]] void WriteOnFullDisk(const std::filesystem::path& folder, const std::string& name,
                                  const std::function<bool(const std::filesystem::path&)>& write) {
    // Ignoring SIGXFSZ turns a write past the limit into a failed call instead of a signal that
    // would kill the child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto path = folder / name;
    std::ofstream(path) << "old";
    const bool reportedFailure = !write(path);
    const bool oldKept = ReadBytes(path).size() == 3;
    const bool noLeftovers = OtherFiles(folder, path).empty();
    // A nonzero code shows which checks passed: 1, plus 2 if failure was reported, plus 4 if the
    // old file survived; 7 therefore means only leftover files were found.
    std::exit(reportedFailure && oldKept && noLeftovers ? 0
                                                        : 1 + reportedFailure * 2 + oldKept * 4);
}

} // namespace

TEST(ImageFileFailure, AWriteFailingPartWayIsReportedAndLeavesNoFile) {
    // The threadsafe style re-executes the test binary for the child rather than only forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> pixels(3 * 200 * 100, 0x5A);
    struct Row {
        const char* name;
        std::function<bool(const std::filesystem::path&)> write;
    };
    // Each writer produces well over 4096 bytes; the BMP alone is 54 + 100 lines × 600 bytes =
    // 60054.
    const Row rows[] = {
        {"bmp",
         [&](const auto& path) { return WriteBmpFile(path, pixels, 200, 100, 300, 24, 600) == 0; }},
        {"tiff",
         [&](const auto& path) {
             return WriteTiffFile(path, pixels, 100, 100, 600, 300, 24) == 0;
         }},
        {"large tiff",
         [](const auto& path) {
             const std::vector<uint8_t> page(size_t{6} * 1000 * 1500, 0x5A);
             return WriteTiffFile(path, page, 1000, 1500, 6000, 300, 24) == 0;
         }},
        {"image bmp",
         [](const auto& path) {
             CImage image;
             return image.Init(300, 300, 300, 8, 1, 1) && image.SaveBmp(path) == 1;
         }},
        {"sum buffer text",
         [](const auto& path) {
             CSumBuf values(5000);
             values.Fill(0xFFFFFFFFu);
             return values.SaveText(path);
         }},
        {"sum buffer words",
         [](const auto& path) { return CSumBuf(5000).Save(path, SumBufFileMode::Binary); }},
    };
    for (const Row& row : rows) {
        // A fresh folder for each row, so OtherFiles sees only that row's leftovers.
        testsupport::TempDir dir;
        EXPECT_EXIT(WriteOnFullDisk(dir.path(), "out", row.write), testing::ExitedWithCode(0), "")
            << row.name;
    }
}
