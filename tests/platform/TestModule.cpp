// A module for the tests of CLibrary.
extern "C" int TestModuleAnswer() {
    return 42;
}
