#pragma once

// The program M500Tool: its command line and the windows of the other subsystems that the main
// window offers.

// Adds the windows that exist in this build to the main window's buttons.
void RegisterToolCommands();

// The whole program; returns its exit code.
int RunTool(int argc, char** argv);
