#include "sync/remote/remote.h"

#include "outside/forms/forms.h"

#include <QAbstractButton>

namespace vt::remote {
namespace {

// The address detector's off-line test, repeated before any network use.
bool offline(Shell& shell) {
    auto& st = shell.state();
    if (st.currentIP.isEmpty() || st.currentIP == QLatin1String("127.0.0.1") ||
        st.currentHost.isEmpty())
        return true;
    auto kel = forms::hiddenForms(st).kelTCP1();
    auto local = kel ? kel->localHostName() : Result<std::string>(fail("no kelTCP1"));
    return local &&
           QString::fromStdString(local.value()).compare(st.currentHost, Qt::CaseInsensitive) == 0;
}

} // namespace

std::string requestLine(const std::string& filepath) {
    return "GET " + filepath + "\r\n";
}

bool readRemote(Shell& shell, const std::string& remhost, const std::string& filepath,
                const std::string& /*remport: always 80*/, std::string& remfile, int /*fileNumber*/,
                const FetchLimits& limits) {
    if (offline(shell)) {
        shell.doEvents();
        shell.unloadHiddenForms();
        shell.doEvents();
        return false;
    }
    remfile.clear();
    auto& hidden = forms::hiddenForms(shell.state());
    // Held for the whole fetch: an unload of Form6 while events run does not pull it away.
    auto socket = hidden.socket1();
    if (!socket)
        return false;
    socket->configure(2, true, true, 1024, 6, 1);
    socket->setRemotePort(80);
    if (remhost.empty() || filepath.empty())
        return false;
    if (!socket->setHostName(remhost))
        return false;
    socket->setRemotePort(80);
    if (!socket->connect() || !socket->isConnected())
        return false;
    const std::string request = requestLine(filepath);
    if (socket->write(request, static_cast<int>(request.size())) == -1) {
        socket->disconnect();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limits.total;
    std::string collected, chunk;
    shell.doEvents();
    auto* check5 = shell.control<QAbstractButton>("Check5");
    for (;;) {
        if (socket->isEof()) {
            socket->disconnect();
            remfile = collected;
            return !collected.empty();
        }
        if (socket->read(chunk, 1024) > 0) {
            collected += chunk;
            shell.doEvents();
        }
        const bool cableModem = check5 && check5->isChecked();
        const bool lost = !socket->isConnected() || (!cableModem && !shell.dialer().connected());
        // A document beyond the size bound, or one that takes longer than the time bound,
        // fails like a broken connection.
        const bool tooMuch =
            collected.size() > limits.maxBytes || std::chrono::steady_clock::now() >= deadline;
        if (lost || tooMuch) {
            socket->disconnect();
            collected.clear();
            remfile.clear();
            hidden.unloadForm6();
            return false;
        }
    }
}

} // namespace vt::remote
