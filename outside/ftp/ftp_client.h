// FtpClient1: the real FTP client behind hosted::FtpClient, on libcurl. A server field that
// begins with "ftps://" (FTP over TLS from the first byte), "ftpes://" (FTP that turns to TLS
// with AUTH TLS before the login, data channel protected too) or "sftp://" uses that protocol;
// a plain host name (or "ftp://") uses FTP, or explicit TLS when the servers settings' "Require
// TLS" is set. Certificates are checked against the system's store, host name included. SFTP
// logs in with the password, or with the key file and/or SSH agent the servers settings name
// (the password is then the key's passphrase), and only to hosts in ~/.ssh/known_hosts. The
// password is kept only in memory: it never appears in a URL, a log, an error text or a command
// line. While a net::KeepConnections lives, logging out keeps a plain FTP or SFTP session that
// never failed for the next login to the same server and account (a fresh client picks it up,
// with no new login); FTP over TLS logs in and out each time.
#pragma once

#include "outside/hosted/hosted.h"

#include <chrono>
#include <memory>

namespace vt::ftp {

// The bounds of each step.
struct FtpTimeouts {
    std::chrono::seconds connect{15};    // TCP (and TLS/SSH) connection set-up
    std::chrono::seconds response{30};   // any one server reply
    std::chrono::seconds login{60};      // the whole login step, TCP connect to the last reply
    std::chrono::seconds stall{30};      // a transfer moving less than 1 byte/s this long fails
    std::chrono::seconds transfer{1800}; // the whole upload
};

// A fresh, logged-out client.
std::unique_ptr<hosted::FtpClient> makeFtpClient(FtpTimeouts timeouts = {});

// The URL prefix (scheme and host, no path) for a server field, or "" when the field names a
// scheme other than ftp, ftpes, ftps and sftp. Never holds a user name or password.
std::string serverUrl(const std::string& serverField);

// The URL path for an absolute remote path: each "/"-separated part percent-encoded; for FTP
// the leading "/" is written "%2F" so that the server reads it from its root.
std::string urlPath(const std::string& remotePath, bool sftp);

} // namespace vt::ftp
