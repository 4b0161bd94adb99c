// setjet's one job: the registration command for the engine library in the system folder.
#pragma once

#include <string>
#include <vector>

namespace vt::setjet {

// The argument list SYSTEMFOLDER/regsvr32 -s SYSTEMFOLDER/libvtdao.so (program first).
std::vector<std::string> registrationCommand(const std::string& systemFolder);
// The arguments joined by single blanks, as a command line reads.
std::string commandLine(const std::vector<std::string>& arguments);

} // namespace vt::setjet
