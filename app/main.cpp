// vantora: the desktop program, or with --headless the same program without windows (a user
// service); --data-folder (the menu's launcher and the user service) first moves into the
// user's data folder. Everything happens in runProgram.
#include "app/entry.h"

int main(int argc, char** argv) {
    return vt::runProgram(argc, argv);
}
