// The program's entry: the options (--help, --version, --headless, --data-folder), then startUp.
// vantora's main calls it; so does the test build that shortens the minute.
#pragma once

namespace vt {

// Runs the program with its command line; the exit status.
int runProgram(int argc, char** argv);

} // namespace vt
