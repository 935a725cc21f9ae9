#include <QApplication>
#include <gtest/gtest.h>

namespace testsupport {
void InitProgramTempRoot();
void RemoveProgramTempRoot();
} // namespace testsupport

// For tests of windows: one QApplication (offscreen) for the whole program.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testsupport::InitProgramTempRoot();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    testsupport::RemoveProgramTempRoot();
    return rc;
}
