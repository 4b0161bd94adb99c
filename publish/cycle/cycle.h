// Activation and the minute cycle of the main window: the "Activate" button both ways, the
// activation timer, the dialer's status events, the page check and publish pass and the upload
// of one file. It works on the main window through Shell and on the hidden windows' controls
// through the services handed in, so that tests plug fakes in alike.
#pragma once

#include "outside/hosted/hosted.h"
#include "outside/result.h"
#include "publish/cycle/rules.h"
#include "shell/shell.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vt::publish {

// What the cycle uses beyond the main window.
struct Services {
    // ReadRemote of Form6: fetches path from host on port 80 into text; true on success.
    std::function<bool(const std::string& host, const std::string& path, std::string& text)>
        readRemote;
    // Fetches the first `enough` bytes of a published page (https://, http:// by the servers
    // settings), telling an answer other than 2xx from no answer at all, or hands the address
    // to readRemote by returning nullopt; may be empty.
    std::function<std::optional<PageAnswer>(const std::string& webSite, std::uint64_t enough,
                                            std::string& text)>
        fetchPage;
    // FtpClient1 of Form2 (Form2 is loaded on first use); held for the length of one upload.
    std::function<std::shared_ptr<hosted::FtpClient>()> ftpClient;
    // Closes Form6 only (its next use gets a fresh socket); may be empty.
    std::function<void()> closeForm6;
};

class Cycle {
  public:
    Cycle(Shell& shell, Services services);

    // Command4_Click: activates when the caption reads "Activate", else deactivates.
    void command4Click();
    // Timer1_Timer: the minute cycle (address check, publish on change, retries of pages not
    // confirmed current, change monitor pass).
    void timer1Timer();
    // Dialer1_Status: −1 puts the program off line, 3 or 8192 after a −1 activates afresh;
    // ignored with "I have Cable Modem" or while inactive.
    void dialer1Status(std::int16_t& state);
    // CheckIP: checks every published page against the current address and uploads the stale
    // ones; re-arms Timer1 at its end.
    void checkIP();
    // UpdatePage1: uploads one catalogue file (a page rewritten for the current address, or a
    // local file as it is). Fails when nothing reached the server.
    [[nodiscard]] Status updatePage1(std::int64_t fileId, int number);

    // The address the links show: the host name with "My Host Name", else the IP address
    // (an IPv6 address in brackets).
    QString publishedHost();
    // Whether the minute cycle or an activation runs now (a tick would be dropped).
    bool running() const { return inTimer_; }

  private:
    void writeAddressFile();
    void requestClockSync();
    void closeHiddenForms();
    void closeForm6();
    void emptyStatusValues();

    Shell& shell_;
    Services services_;
    // FileIDs of the published pages seen by the last CheckIP, for the retries.
    std::vector<std::int64_t> lastPages_;
    // Set while the minute cycle or an activation runs: Timer1 ticks are dropped meanwhile.
    bool inTimer_ = false;
    // Counts Command4 clicks (both ways), so an activation notices a later click.
    std::uint64_t clicks_ = 0;
    // Counts CheckIP cycles, so a cycle notices a newer one that ran while it waited.
    std::uint64_t cycles_ = 0;
};

} // namespace vt::publish
