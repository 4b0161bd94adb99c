// Remote fetch over HTTP (ReadRemote, on the hidden Form6 with Socket1): a bare
// "GET " + path + CR LF to port 80 of the host and everything the server sends until the
// stream ends, byte for byte. An answer that begins with an HTTP status line is taken as that
// status: anything but 2xx fails the fetch (a redirect or error page is not the document); a
// 2xx answer keeps its status line and headers in the text.
#pragma once

#include "shell/shell.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vt::remote {

// Bounds of one fetch (the socket's own waits are bounded as well).
struct FetchLimits {
    std::chrono::milliseconds total{0};     // from the connect to the end; 0: no such bound
    std::chrono::milliseconds stall{60000}; // no byte for this long fails the fetch
    std::uint64_t maxBytes = std::uint64_t(2) << 30; // a longer document makes the fetch fail
    // Stop once this many bytes arrived: the fetch then succeeds with them (BareAnswer::cut),
    // for a reader that needs only the document's beginning. 0 reads to the end.
    std::uint64_t enough = 0;
};

// What a bare answer was, beyond its bytes.
struct BareAnswer {
    int status = 0;   // the status of the "HTTP/d.d nnn" line it began with; 0: a plain document
    bool cut = false; // the fetch stopped at FetchLimits::enough
};

// ReadRemote(remhost, filepath, remport, remfile, filenom, result). Fetches filepath from port
// 80 of remhost (remport and fileNumber are accepted and not used). Off line (CurrentIP empty
// or 127.0.0.1, CurrentHost empty or the local host name) it unloads the hidden forms and
// fails without touching the network. Returns true with the text in remfile on success;
// every failure (a document of no bytes included) leaves remfile empty and returns false.
bool readRemote(Shell& shell, const std::string& remhost, const std::string& filepath,
                const std::string& remport, std::string& remfile, int fileNumber = 0,
                const FetchLimits& limits = {});

// The same fetch handing the document to sink piece by piece (nothing held whole); sink
// returning false fails the fetch. True when the whole document (at least one byte), or its
// beginning up to limits.enough, arrived. answer, when given, learns the status line's number
// (also of an answer that failed for it) and whether the document was cut.
bool readRemoteTo(Shell& shell, const std::string& remhost, const std::string& filepath,
                  const std::function<bool(std::string_view)>& sink, const FetchLimits& limits = {},
                  BareAnswer* answer = nullptr);

// The status of a bare answer from its first bytes: -1 when more bytes are needed to tell
// (complete = the answer ends here), 0 when it is a plain document, else the status number of
// its "HTTP/d.d nnn" status line.
int bareAnswerStatus(std::string_view head, bool complete);

// The request bytes for a path: "GET " + path + CR LF.
std::string requestLine(const std::string& filepath);

} // namespace vt::remote
