/*
 * Runs the role-code command in this process on a given input word and checks what it prints and
 * writes. RoleCode builds a CLI app holding only that command, feeds the word through an input
 * stream, and returns the captured output with the exit code carried by a tools::Failure. The
 * tests check three things: the printed line matches the word through CRoleCodes, unknown roles
 * and empty words are refused, and --write replaces one role's lines in a settings file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/RoleCodes.h"
#include "platform/ProgramPath.h"
#include "support/TempDir.h"
#include "tools/m500ctl/Commands.h"

namespace {

struct Outcome {
    int rc = 0;
    std::string out;
};

Outcome RoleCode(const std::vector<std::string>& args, const std::string& input) {
    CLI::App app;
    std::istringstream in(input);
    std::ostringstream out;
    tools::AddRoleCodeCommand(app, in, out);
    // CLI11 takes the argument vector last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    Outcome run;
    try {
        app.parse(reversed);
    } catch (const tools::Failure& e) {
        // Only a tools::Failure becomes a code; rc stays 0 on success.
        run.rc = e.Code();
    }
    run.out = out.str();
    return run;
}

TEST(RoleCodeCommandTest, PrintsALineThatMatchesTheWordAndNotTheWord) {
    const Outcome run = RoleCode({"role-code", "factory"}, "new-word\n");
    ASSERT_EQ(run.rc, 0);
    // rfind at position 0 tests that the output starts with the Factory line and an argon2id hash.
    ASSERT_EQ(run.out.rfind("Factory=$argon2id$", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("new-word"), std::string::npos);
    EXPECT_EQ(run.out.find("NEW-WORD"), std::string::npos);
    CRoleCodes codes;
    // The hash is what follows '=' less the newline. The match with "New-Word" against the word
    // "new-word" shows that matching ignores case.
    std::string hash = run.out.substr(run.out.find('=') + 1);
    hash.pop_back(); // the line end
    codes.Add(RoleFactory, hash);
    EXPECT_EQ(codes.Match("New-Word"), RoleFactory);
}

TEST(RoleCodeCommandTest, RefusesUnknownRolesAndEmptyWords) {
    EXPECT_EQ(RoleCode({"role-code", "boss"}, "word\n").rc, tools::kExitSyntax);
    EXPECT_EQ(RoleCode({"role-code", "admin"}, "\n").rc, tools::kExitSyntax);
}

TEST(RoleCodeCommandTest, WriteReplacesTheRolesLineInTheSettingsFile) {
    testsupport::TempDir dir;
    const auto ini = dir / "M500Tool.ini";
    // Both Factory lines must go and the Admin line must stay.
    std::ofstream(ini) << "[Role Codes]\nFactory=old-1\nFactory=old-2\nAdmin=keep\n";
    const Outcome run =
        RoleCode({"role-code", "factory", "--write", "--file", ini.string()}, "fresh\n");
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.out.find("fresh"), std::string::npos);
    // Points the program path into dir so FromSettingsFile reads the M500Tool.ini there; the empty
    // path afterwards clears it again.
    platform::SetProgramPathForTesting(dir / "M500Tool");
    const CRoleCodes codes = CRoleCodes::FromSettingsFile();
    platform::SetProgramPathForTesting({});
    EXPECT_EQ(codes.Match("FRESH"), RoleFactory);
    std::ifstream in(ini);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("old-"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\nAdmin=keep\n"), std::string::npos) << text.str();
    // A directory given as --file gives the file error code.
    EXPECT_EQ(
        RoleCode({"role-code", "factory", "--write", "--file", dir.path().string()}, "fresh\n").rc,
        tools::kExitFileError);
}

} // namespace
