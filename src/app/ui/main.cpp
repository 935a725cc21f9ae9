/*
 * Entry point: passes the command line to RunTool and returns its exit code.
 */
#include "app/ui/ToolMain.h"

int main(int argc, char** argv) {
    return RunTool(argc, argv);
}
