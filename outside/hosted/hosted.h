// The controls that the main program hosts on its windows: an FTP client, a time-protocol
// client, a dial-up (network) monitor, a TCP stream socket and the file dialog, with the
// message and input boxes beside it. Each is a small interface so that the real component
// and a test's fake plug in alike. Every call is synchronous for the caller; a real
// component keeps the window responsive while it waits, and every wait is bounded.
#pragma once

#include "outside/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vt::hosted {

// FtpClient1: one upload per login.
class FtpClient {
public:
    virtual ~FtpClient() = default;
    virtual void setMode(bool on) = 0;                       // mode switch, set before login
    virtual void setHostName(const std::string& host) = 0;   // server (or ftps:// / sftp:// URL)
    virtual void setUserName(const std::string& user) = 0;
    virtual void setPassword(const std::string& password) = 0;
    // Connects and logs in.
    virtual Status login() = 0;
    // The directory in which the login started, without a trailing "/".
    virtual std::string startDirectory() const = 0;
    // Stores the local file under the remote path.
    virtual Status storeFile(const std::string& remotePath, const std::string& localPath) = 0;
    // Logs out and disconnects.
    virtual Status logout() = 0;
};

// Sets the computer's clock; the real one (outside/timeclient/system_clock.h) leaves a clock
// that the system's time service keeps alone, slews or steps it with CAP_SYS_TIME and otherwise
// asks timedate1; a test's one records.
class ClockSetter {
public:
    virtual ~ClockSetter() = default;
    // Sets the clock to the given seconds since 1970 (UTC); a failure says why.
    virtual Status setClock(std::int64_t unixSeconds) = 0;
};

// TimeClient1: RFC 868 time queries.
class TimeClient {
public:
    virtual ~TimeClient() = default;
    virtual void setPort(std::int16_t port) = 0;
    virtual void setHostName(const std::string& host) = 0;
    // Asks the server; blocks (events keep running) until done or timed out.
    virtual Status query() = 0;
    // Time of day at Greenwich from the last query, as "hh:mm:ss"; empty before one.
    virtual std::string gmtTime() const = 0;
    // Time of day in the local zone from the last query, as "hh:mm:ss"; empty before one.
    virtual std::string localTime() const = 0;
    // Seconds since 1970 (UTC) from the last query; nullopt before a successful one.
    virtual std::optional<std::int64_t> lastUnixTime() const = 0;
    // Sets the computer's clock from the last query.
    virtual Status setClock() = 0;
};

// Dialer1: the connection monitor. Connected means a default IPv4 route exists.
class Dialer {
public:
    virtual ~Dialer() = default;
    virtual bool connected() const = 0;
    // The status event: −1 when the last default route goes, 8192 when one comes. The state
    // is passed by reference as the hosted control passes it.
    virtual void onStatus(std::function<void(std::int16_t& state)> handler) = 0;
    // Address and default-route changes of any interface (IPv4 or IPv6), once per batch the
    // kernel reports; monitors that cannot see them never call it.
    virtual void onAddressChange(std::function<void()> handler) { (void)handler; }
};

// Socket1: a blocking TCP stream socket; every wait is bounded.
class Socket {
public:
    virtual ~Socket() = default;
    // The configuration puts (family, protocol, blocking, buffer size, ...).
    virtual void configure(int addressFamily, bool blocking, bool autoResolve, int bufferSize,
                           int protocol, int type) = 0;
    virtual void setRemotePort(int port) = 0;
    // Fails for a host that cannot be used (does not resolve).
    virtual Status setHostName(const std::string& host) = 0;
    virtual Status connect() = 0;
    virtual bool isConnected() const = 0;
    // Writes length bytes of text; the count written, −1 on failure.
    virtual int write(const std::string& text, int length) = 0;
    // True once the peer has sent everything and it has all been read.
    virtual bool isEof() const = 0;
    // Reads at most maxLength bytes into buffer (replacing its content); the count read.
    virtual int read(std::string& buffer, int maxLength) = 0;
    virtual void disconnect() = 0;
    // Raised when the peer closes.
    virtual void onDisconnect(std::function<void()> handler) = 0;
};

// CommonDialog1 with the input box and the message box: everything that asks the user.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    struct FileRequest {
        std::string title;
        std::string filter; // "Name|*.a;*.b|All Files (*.*)|*.*"
        std::string initialFolder;
        std::string fileName; // proposed name
        bool save = false;    // save-location dialog instead of open-file dialog
        bool mustExist = true;
    };
    struct FileChoice {
        std::string fullPath;
        std::string fileTitle; // name without folder
    };
    // The file dialog; nullopt when cancelled.
    virtual std::optional<FileChoice> chooseFile(const FileRequest& request) = 0;
    // The input box; nullopt when cancelled.
    virtual std::optional<std::string> inputBox(const std::string& prompt,
                                                const std::string& title,
                                                const std::string& proposed) = 0;
    // A Yes/No question (question icon, No the default); true for Yes.
    virtual bool askYesNo(const std::string& text, const std::string& title) = 0;
    // A message with an OK button.
    virtual void message(const std::string& text, const std::string& title) = 0;
};

} // namespace vt::hosted
