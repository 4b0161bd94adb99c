/*
 * Builds the regsvr32 command that registers the engine library in the system folder, and joins
 * arguments into one line.
 */
#include "tools/setjet/command.h"
#include "outside/dao/dao.h"

namespace vt::setjet {

std::vector<std::string> registrationCommand(const std::string& systemFolder) {
    return {systemFolder + "/regsvr32", "-s",
            systemFolder + "/" + std::string(dao::kEngineLibrary)};
}

// No quoting is added: {"a b", "c"} gives "a b c".
std::string commandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& a : arguments)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

} // namespace vt::setjet
