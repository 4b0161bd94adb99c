// The engine component: the IDBEngine class, its factory and the library's four exports.
#include "outside/com/object.h"
#include "outside/dao/dao.h"
#include "outside/dao/engine_impl.h"

namespace {

using namespace vt;
using namespace vt::dao;

// Forwards both engine calls to the detail functions. The options argument of compactDatabase is
// accepted and ignored.
class DBEngine final : public com::Object<IDBEngine> {
  public:
    Result<std::unique_ptr<Database>> openDatabase(std::string_view path, bool exclusive,
                                                   bool readOnly,
                                                   std::string_view connect) override {
        return detail::openDatabase(path, exclusive, readOnly, connect);
    }
    Status compactDatabase(std::string_view source, std::string_view destination,
                           std::string_view dstLocale, std::optional<int> /*options: none apply*/,
                           std::string_view srcLocale) override {
        return detail::compactDatabase(source, destination, dstLocale, srcLocale);
    }

  protected:
    // Only IID_IDBEngine is answered here; any other id gets null from this method.
    void* findInterface(const com::Guid& iid) override {
        return iid == IID_IDBEngine ? static_cast<IDBEngine*>(this) : nullptr;
    }
};

// Registration data: one class (its id, ProgID, description and factory), one named interface, and
// an empty third list.
com::ServerInfo describe() {
    return {{{CLSID_DBEngine, std::string(kEngineProgId), "Vantora catalogue engine",
              com::makeFactory<DBEngine>}},
            {{IID_IDBEngine, "IDBEngine"}},
            {}};
}

} // namespace

VT_COM_EXPORTS(describe)
