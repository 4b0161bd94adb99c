#include "outside/forms/keltcp_host.h"

namespace vt::forms {
namespace {

// Stands in while the control cannot be created: every call fails, as a call on a control
// that is not there does.
class MissingKelTcp final : public KelTcpHost {
public:
    explicit MissingKelTcp(std::string why) : why_(std::move(why)) {}
    Result<std::string> localHostIPnth(std::int16_t) override { return fail(why_); }
    Result<std::string> localHostName() override { return fail(why_); }

private:
    std::string why_;
};

} // namespace

std::shared_ptr<KelTcpHost> createKelTcpHost() {
    return std::make_shared<MissingKelTcp>("The socket control kelTCP is not available.");
}

} // namespace vt::forms
