/*
 * Checks CLibrary, which wraps a dynamically loaded module, on a test module and on the running
 * program, and checks FileVersionValue, which reads version strings from a file. The wrapper holds
 * one handle: Load and Attach fill it, Free and Detach empty it, and lookups on an empty wrapper
 * fail. Text results are cut to fit the caller's array, and the terminating null is kept.
 */
#include "platform/Library.h"

#include "platform/ProgramPath.h"
#include "platform/VersionInfo.h"
#include "support/TempDir.h"

#include <array>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(Library, LoadsLooksUpAndFrees) {
    CLibrary library;
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.GetProcAddress("TestModuleAnswer"), nullptr);
    ASSERT_TRUE(library.Load(TEST_MODULE_PATH));
    auto answer = library.GetProc<int (*)()>("TestModuleAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library.GetProcAddress("NoSuchEntry"), nullptr);

    std::array<char, 512> name{};
    ASSERT_TRUE(library.GetModuleFileName(name));
    EXPECT_EQ(std::string(name.data()), TEST_MODULE_PATH);
    // A five-byte array gets the first four characters and the null, and the call still succeeds.
    std::array<char, 5> small{};
    ASSERT_TRUE(library.GetModuleFileName(small));
    EXPECT_EQ(std::string(small.data()), std::string(TEST_MODULE_PATH).substr(0, 4));
    // The module carries no version block.
    EXPECT_FALSE(library.GetFileVersion(name));

    library.Free();
    EXPECT_FALSE(library.IsLoaded());
    // After Free the wrapper is empty again, so a failed Load leaves GetModuleFileName with
    // nothing to report.
    EXPECT_FALSE(library.Load("/no/such/module.so"));
    EXPECT_FALSE(library.GetModuleFileName(name));
}

TEST(Library, AttachesOnlyWhenEmptyAndDetachesWithoutFreeing) {
    CLibrary library;
    void* handle = dlopen(TEST_MODULE_PATH, RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(library.Attach(handle));
    // Opening the same path again yields another reference to the loaded module; Attach refuses it
    // because the wrapper is not empty, and dlclose drops only that extra reference.
    void* other = dlopen(TEST_MODULE_PATH, RTLD_NOW);
    EXPECT_FALSE(library.Attach(other));
    dlclose(other);
    EXPECT_EQ(library.Detach(), handle);
    EXPECT_FALSE(library.IsLoaded());
    // Still loaded: detaching did not free it.
    EXPECT_NE(dlsym(handle, "TestModuleAnswer"), nullptr);
    dlclose(handle);
}

TEST(Library, ProgramCarriesTheBuildsVersionStrings) {
    CLibrary program;
    // dlopen(nullptr) gives the running program's handle, whose version strings are the build's
    // PROJECT_VERSION_TEXT and LEGAL_COPYRIGHT_TEXT.
    ASSERT_TRUE(program.Attach(dlopen(nullptr, RTLD_NOW)));
    std::array<char, 256> text{};
    ASSERT_TRUE(program.GetModuleFileName(text));
    EXPECT_EQ(std::string(text.data()), platform::ProgramPath().string());
    ASSERT_TRUE(program.GetFileVersion(text));
    EXPECT_EQ(std::string(text.data()), PROJECT_VERSION_TEXT);
    ASSERT_TRUE(program.GetLegalCopyright(text));
    EXPECT_EQ(std::string(text.data()), LEGAL_COPYRIGHT_TEXT);
    std::array<char, 4> small{};
    ASSERT_TRUE(program.GetLegalCopyright(small));
    EXPECT_EQ(std::string(small.data()), std::string(LEGAL_COPYRIGHT_TEXT).substr(0, 3));

    EXPECT_EQ(platform::FileVersionValue(platform::ProgramPath(), "FileVersion"),
              PROJECT_VERSION_TEXT);
    EXPECT_EQ(platform::FileVersionValue(platform::ProgramPath(), "Comments"), "");
}

TEST(Library, FilesWithoutAVersionBlockHaveNoVersion) {
    testsupport::TempDir dir;
    std::ofstream(dir / "plain.txt") << "no version here";
    // A plain file, a missing path, a directory and a module without a version block all give an
    // empty string, as does a key the block lacks.
    EXPECT_EQ(platform::FileVersionValue(dir / "plain.txt", "FileVersion"), "");
    EXPECT_EQ(platform::FileVersionValue(dir / "absent", "FileVersion"), "");
    EXPECT_EQ(platform::FileVersionValue(dir.path(), "FileVersion"), "");
    EXPECT_EQ(platform::FileVersionValue(TEST_MODULE_PATH, "FileVersion"), "");
}

} // namespace
