#pragma once

// Tests of the built m500ctl as a script runs it: from inside a folder of the test's own, on the
// simulated scanner whose state file lies there, with stderr kept apart from the output.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <gtest/gtest.h>

#include "support/Shell.h"
#include "support/TempDir.h"

namespace testsupport {

class CtlTest : public testing::Test {
protected:
    // Runs m500ctl with `arguments`; stdout in the result, stderr in Errors().
    ShellResult Ctl(const std::string& arguments) {
        const std::string command = "cd " + dir_.path().string() + " && " +
                                    BuildPath("bin/m500ctl").string() +
                                    " --simulate=" + state_.string() + " " + arguments + " 2>" +
                                    (dir_ / "stderr.txt").string();
        return Shell(command, false);
    }
    std::string Errors() const {
        std::ifstream in(dir_ / "stderr.txt");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempDir dir_;
    std::filesystem::path state_ = dir_ / "scanner.json";
};

} // namespace testsupport
