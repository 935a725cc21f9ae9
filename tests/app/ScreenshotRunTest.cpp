// "M500Tool --simulate --role=ROLE --screenshot=FOLDER" as a user runs it, without a display:
// each role's run ends by itself, in bounded time, with the pictures of its own windows.

#include <QImage>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "support/Shell.h"
#include "support/TempDir.h"

namespace {

// One role's expected screenshots; the suite runs this whole test once for each entry of kRoles.
struct RoleCase {
    const char* role;
    std::set<std::string> pictures; // exactly these; "check-wizard-*" counted apart
    int wizardPages;                // at least this many check-wizard-N.png
};

// Service and admin expect the same five pictures, while checker expects no named picture and at
// least four numbered wizard pages.
const RoleCase kRoles[] = {
    {"service",
     {"main-window.png", "counter-window.png", "dcon-check.png", "scaling-window.png",
      "cmos-monitor.png"},
     0},
    {"admin",
     {"main-window.png", "counter-window.png", "dcon-check.png", "scaling-window.png",
      "cmos-monitor.png"},
     0},
    {"factory", {"factory-window.png"}, 0},
    {"sensormonitor", {"cmos-monitor.png"}, 0},
    {"checker", {}, 4},
};

class ScreenshotRun : public testing::TestWithParam<RoleCase> {};

// Runs the tool in a fresh temporary folder with the offscreen platform, so no display is needed,
// then inspects the pictures folder.
TEST_P(ScreenshotRun, EndsInTimeWithTheRolesOwnPictures) {
    testsupport::TempDir dir;
    const auto pictures = dir / "pictures";
    // `timeout` ends a run that hangs: exit code 124 then.
    const std::string command = "cd " + dir.path().string() +
                                " && QT_QPA_PLATFORM=offscreen timeout -k 5 60 " +
                                testsupport::BuildPath("bin/M500Tool").string() +
                                " --simulate=" + (dir / "scanner.json").string() +
                                " --role=" + GetParam().role +
                                " --screenshot=" + pictures.string();
    const auto run = testsupport::Shell(command);
    // Any nonzero code fails here, including 124 from a hung run, and the tool's output is printed
    // alongside.
    ASSERT_EQ(run.code, 0) << run.out;

    std::set<std::string> saved;
    int wizardPages = 0;
    std::vector<QImage> pages;
    // Every file must decode as an image larger than 150x100, so empty or tiny grabs fail too.
    for (const auto& entry : std::filesystem::directory_iterator(pictures)) {
        const std::string name = entry.path().filename().string();
        const QImage image(QString::fromStdString(entry.path().string()));
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_GT(image.width(), 150) << name;
        EXPECT_GT(image.height(), 100) << name;
        // rfind at position 0 tests the prefix; wizard pages are kept in directory listing order.
        if (name.rfind("check-wizard-", 0) == 0) {
            ++wizardPages;
            pages.push_back(image);
        } else {
            saved.insert(name);
        }
    }
    // Exact match: an extra or absent named picture fails, e.g. a cmos-monitor.png in the factory
    // run.
    EXPECT_EQ(saved, GetParam().pictures);
    EXPECT_GE(wizardPages, GetParam().wizardPages);
    if (GetParam().wizardPages > 0) {
        // Numbered from 1 without gaps, each a different page.
        for (int n = 1; n <= wizardPages; ++n) {
            // The count found sets the range: with 4 pages listed, files 1 to 4 must all exist, so
            // a gap shows up as a missing number.
            EXPECT_TRUE(std::filesystem::exists(pictures / ("check-wizard-" + std::to_string(n) +
                                                            ".png")))
                << n;
        }
        // Neighbours are compared as the listing gave them, and QImage equality compares size,
        // format and pixels.
        for (size_t i = 1; i < pages.size(); ++i) {
            EXPECT_NE(pages[i], pages[i - 1]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roles, ScreenshotRun, testing::ValuesIn(kRoles),
                         [](const testing::TestParamInfo<RoleCase>& info) {
                             // Each instance is named by its role, e.g.
                             // Roles/ScreenshotRun.EndsInTimeWithTheRolesOwnPictures/service.
                             return std::string(info.param.role);
                         });

} // namespace
