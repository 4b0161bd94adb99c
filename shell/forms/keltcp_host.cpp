#include "shell/forms/keltcp_host.h"

#include "keltcp/keltcp.h"
#include "outside/automation/dispatch.h"
#include "outside/com/com.h"

namespace vt::forms {
namespace {

// The control reached late-bound, by dispatch id, as any container reaches it.
class DispatchKelTcp final : public KelTcpHost {
  public:
    explicit DispatchKelTcp(com::Ptr<automation::IDispatch> control)
        : control_(std::move(control)) {}

    Result<std::string> localHostIPnth(std::int16_t index) override {
        std::int16_t n = index;
        std::vector<automation::Variant> args{automation::Variant::ref(&n)};
        auto r = automation::invoke(control_.get(), keltcp::dispid::MGetLocalHostIPnth,
                                    automation::Method, args);
        if (!r)
            return r.error();
        return r->toString();
    }

    Result<std::string> localHostName() override {
        auto r = automation::call(control_.get(), keltcp::dispid::MGetLocalHostName);
        if (!r)
            return r.error();
        return r->toString();
    }

  private:
    com::Ptr<automation::IDispatch> control_;
};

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
    auto made = com::create<automation::IDispatch>(keltcp::CLSID_kelTCP, automation::IID_IDispatch);
    if (!made)
        return std::make_shared<MissingKelTcp>(made.error().text);
    return std::make_shared<DispatchKelTcp>(std::move(made.value()));
}

} // namespace vt::forms
