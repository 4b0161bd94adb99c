// Remote fetch over HTTP (ReadRemote, on the hidden Form6 with Socket1): a bare
// "GET " + path + CR LF to port 80 of the host and everything the server sends until the
// stream ends, byte for byte (a status line and headers, when the server sends them, stay in
// the text).
#pragma once

#include "app/shell.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace vt::remote {

// Bounds of one fetch (the socket's own waits are bounded as well).
struct FetchLimits {
    std::chrono::milliseconds total{60000}; // from the connect to the end of the data
    std::size_t maxBytes = 16u << 20;       // a longer document makes the fetch fail
};

// ReadRemote(remhost, filepath, remport, remfile, filenom, result). Fetches filepath from port
// 80 of remhost (remport and fileNumber are accepted and not used). Off line (CurrentIP empty
// or 127.0.0.1, CurrentHost empty or the local host name) it unloads the hidden forms and
// fails without touching the network. Returns true with the text in remfile on success;
// every failure (a document of no bytes included) leaves remfile empty and returns false.
bool readRemote(Shell& shell, const std::string& remhost, const std::string& filepath,
                const std::string& remport, std::string& remfile, int fileNumber = 0,
                const FetchLimits& limits = {});

// The request bytes for a path: "GET " + path + CR LF.
std::string requestLine(const std::string& filepath);

} // namespace vt::remote
