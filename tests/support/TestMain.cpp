/*
 * Test entry point: gtest parses its flags first, then the private temporary root is set up before
 * any test runs and is removed after all of them finish.
 */
#include <gtest/gtest.h>

namespace testsupport {
void InitProgramTempRoot();
void RemoveProgramTempRoot();
} // namespace testsupport

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testsupport::InitProgramTempRoot();
    const int rc = RUN_ALL_TESTS();
    testsupport::RemoveProgramTempRoot();
    return rc;
}
