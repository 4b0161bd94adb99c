/*
 * Implements the property-bag rule that default values are not stored, and a ready-made container
 * site. sameValue reads both sides through references and compares them as text when either is a
 * string, otherwise as 32-bit integers. PropertyBag::write uses it to decide between erasing and
 * storing, so the bag holds only non-default, dereferenced values. makeSite returns a Site holding
 * one reference, which reports a fixed user mode and records changed property names.
 */
#include "outside/automation/control.h"

#include "outside/com/object.h"

namespace vt::automation {

bool sameValue(const Variant& a, const Variant& b) {
    const Variant x = a.value(), y = b.value();
    const bool xs = x.type() == VarType::String, ys = y.type() == VarType::String;
    // A string equals only another string with the same text, so "5" and the integer 5 differ.
    if (xs || ys)
        return xs == ys && x.toString() == y.toString();
    // Other types compare by number: Int16 5 equals Int32 5, True (−1) equals Int32 −1, and Empty
    // equals 0.
    return x.toInt32() == y.toInt32();
}

Variant PropertyBag::read(const std::string& name, const Variant& def) const {
    auto it = values_.find(name);
    return it == values_.end() ? def : it->second;
}

void PropertyBag::write(const std::string& name, const Variant& value, const Variant& def) {
    if (sameValue(value, def))
        values_.erase(name);
    else
        values_[name] = value.value();
}

namespace {
class Site final : public com::Object<IControlSite> {
  public:
    Site(bool userMode, std::vector<std::string>* changed)
        : userMode_(userMode), changed_(changed) {}
    bool AmbientUserMode() override { return userMode_; }
    void OnPropertyChanged(std::string_view name) override {
        if (changed_)
            changed_->emplace_back(name);
    }

  protected:
    void* findInterface(const Guid& iid) override {
        return iid == IID_IControlSite ? static_cast<IControlSite*>(this) : nullptr;
    }

  private:
    bool userMode_;
    std::vector<std::string>* changed_;
};
} // namespace

com::Ptr<IControlSite> makeSite(bool userMode, std::vector<std::string>* changed) {
    return com::Ptr<IControlSite>::adopt(new Site(userMode, changed));
}

} // namespace vt::automation
