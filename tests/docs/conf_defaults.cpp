// Prints the settings files as the program writes them when every setting has its default:
// "ini" prints the default vantora.ini; otherwise vantora.conf, each section read from empty
// settings and written back by its own code. The configuration reference is checked against
// these texts.
#include "app/desktop/rules.h"
#include "app/settings_lines.h"
#include "catalogue/store/keyring.h"
#include "names/rules.h"
#include "outside/conf/conf.h"
#include "outside/http/server_settings.h"
#include "outside/timeclient/clock_settings.h"
#include "publish/sources/rules.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    using namespace vt;
    if (argc > 1 && std::strcmp(argv[1], "ini") == 0) {
        std::fputs(settings::defaultFile().constData(), stdout);
        return 0;
    }
    const conf::Settings empty;
    conf::Settings out;
    sources::writeSettings(sources::readSettings(empty), out);
    catalogue::keyring::choose(out, catalogue::keyring::chosen(empty));
    timeproto::writeClockSettings(timeproto::readClockSettings(empty), out);
    servers::write(servers::read(empty), out);
    names::writeSettings(names::readSettings(empty), out);
    desktop::writeSettings(desktop::readSettings(empty), out);
    std::fputs(out.text().c_str(), stdout);
    return 0;
}
