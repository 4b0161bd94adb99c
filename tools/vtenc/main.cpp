// vtenc: started by vantora as it ends. Waits for vantora to release the catalogue, compacts
// it and leaves it in its at-rest form; the hand-off file is deleted whatever happens.
#include "catalogue/store/folders.h"
#include "catalogue/store/keyring.h"
#include "catalogue/store/store.h"
#include "tools/vtenc/compactor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// About five seconds for vantora to end. VT_VTENC_WAIT_MS shortens the wait for tests only.
int waitMilliseconds() {
    const char* v = std::getenv("VT_VTENC_WAIT_MS");
    if (v && *v) {
        char* end = nullptr;
        long ms = std::strtol(v, &end, 10);
        if (*end == '\0' && ms >= 0 && ms <= 600000)
            return static_cast<int>(ms);
    }
    return 5000;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(
            "Usage: vtenc\n"
            "Started by vantora as it ends: waits for vantora to release the catalogue named\n"
            "in the hand-off file (~/.config/vantora/vt.tem), compacts it and leaves it in\n"
            "its at-rest form; the hand-off file is deleted whatever happens.\n"
            "  --help     show this text and end\n"
            "  --version  show the version and end\n",
            stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("vtenc " VT_VERSION "\n", stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    // A settings folder that is refused (or a lock that cannot be taken) is said, not taken for
    // another instance.
    auto instance = vt::catalogue::takeSingleInstance(QStringLiteral("vtenc"));
    if (!instance) {
        std::fprintf(stderr, "vtenc: %s\n", instance.error().text.c_str());
        return 1;
    }
    if (!instance.value())
        return 0; // another instance runs

    QElapsedTimer waited;
    waited.start();
    const int wait = waitMilliseconds();
    for (qint64 left = wait; left > 0; left = wait - waited.elapsed()) {
        QCoreApplication::processEvents();
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(50, left)));
    }

    auto run = vt::vtenc::compact(
        vt::catalogue::handOffPath(),
        []() -> vt::Result<vt::com::Ptr<vt::dao::IDBEngine>> {
            // The engine comes from a library that the data folder's registry names.
            if (auto data = vt::catalogue::checkDataFolder(); !data)
                return data.error();
            return vt::catalogue::createEngine();
        },
        // The key where vantora keeps it: the keyring when chosen, the key file, else built in.
        [] {
            return vt::catalogue::keyring::cataloguePassword(
                vt::conf::Settings::load(vt::catalogue::extensionSettingsPath()));
        },
        [] { QCoreApplication::processEvents(); });
    if (run.outcome == vt::vtenc::Outcome::Recovered) {
        // Nobody watches this process; the text is for whoever runs it by hand.
        std::fprintf(stderr, "vtenc: %s\n", run.detail.c_str());
        return 1;
    }
    return 0;
}
