// A tiny component library for the component-layer tests.
#include "tests/foundation/test_component.h"
#include "outside/com/object.h"

namespace {

using namespace vt::com;

// Answer implements ITestAnswer with a fixed result of 42, a value the component tests can check
// after creating the class by its id.
class Answer final : public Object<ITestAnswer> {
  public:
    int answer() override { return 42; }

  protected:
    void* findInterface(const Guid& iid) override {
        return iid == IID_ITestAnswer ? static_cast<ITestAnswer*>(this) : nullptr;
    }
};

// The three lists give the class with its ProgID and factory, the interface with its name, and the
// type library with its name. All three go to VT_COM_EXPORTS.
ServerInfo describe() {
    return {{{CLSID_TestAnswer, "Vantora.TestAnswer", "Test answer", makeFactory<Answer>}},
            {{IID_ITestAnswer, "ITestAnswer"}},
            {{LIBID_TestAnswer, "Test answer library"}}};
}

} // namespace

VT_COM_EXPORTS(describe)
