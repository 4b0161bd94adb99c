#include "shell/forms/offline.h"

namespace vt::forms {
namespace {

const char* const kNoNetwork = "There is no network here.";

class OfflineTimeClient final : public hosted::TimeClient {
  public:
    void setPort(std::int16_t) override {}
    void setHostName(const std::string&) override {}
    Status query() override { return fail(kNoNetwork); }
    std::string gmtTime() const override { return {}; }
    std::string localTime() const override { return {}; }
    std::optional<std::int64_t> lastUnixTime() const override { return std::nullopt; }
    Status setClock() override { return fail(kNoNetwork); }
};

class OfflineFtpClient final : public hosted::FtpClient {
  public:
    void setMode(bool) override {}
    void setHostName(const std::string&) override {}
    void setUserName(const std::string&) override {}
    void setPassword(const std::string&) override {}
    Status login() override { return fail(kNoNetwork); }
    std::string startDirectory() const override { return {}; }
    Status storeFile(const std::string&, const std::string&) override { return fail(kNoNetwork); }
    // Logout succeeds even though login never does, so a caller closing a session after a failed
    // login sees no error.
    Status logout() override { return okStatus(); }
};

class OfflineKelTcp final : public KelTcpHost {
  public:
    // An empty string is what the real control returns past the last address, so a caller walking
    // the indices stops at index 0 without finding an address.
    Result<std::string> localHostIPnth(std::int16_t) override { return std::string(); }
    Result<std::string> localHostName() override { return std::string("localhost"); }
};

class OfflineSocket final : public hosted::Socket {
  public:
    void configure(int, bool, bool, int, int, int) override {}
    void setRemotePort(int) override {}
    Status setHostName(const std::string&) override { return fail(kNoNetwork); }
    Status connect() override { return fail(kNoNetwork); }
    bool isConnected() const override { return false; }
    // -1 reports a failed write; read, by contrast, reports 0 bytes, and the socket claims neither
    // a connection nor end of stream.
    int write(const std::string&, int) override { return -1; }
    bool isEof() const override { return false; }
    int read(std::string& buffer, int) override {
        // The buffer is emptied so the caller never sees earlier bytes next to the count of 0.
        buffer.clear();
        return 0;
    }
    void disconnect() override {}
    void onDisconnect(std::function<void()>) override {}
};

} // namespace

Factories offlineFactories() {
    Factories f;
    // Each call makes a new instance, so every host load gets fresh controls, as with the real
    // factories.
    f.timeClient = [] { return std::make_shared<OfflineTimeClient>(); };
    f.ftpClient = [] { return std::make_shared<OfflineFtpClient>(); };
    f.kelTcp = [] { return std::make_shared<OfflineKelTcp>(); };
    f.socket = [] { return std::make_shared<OfflineSocket>(); };
    return f;
}

} // namespace vt::forms
