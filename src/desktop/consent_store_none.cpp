// Systems without a microphone consent store: every key is absent, so the
// microphone is never denied here.
#include "desktop/consent_store.h"

namespace desktop {

namespace {
class NoRegistry final : public RegistryReader {
public:
    std::optional<RegistryValue> read_value(RegistryRoot, std::string_view, std::string_view) override {
        return std::nullopt;
    }
};
}  // namespace

RegistryReader& system_registry() {
    static NoRegistry registry;
    return registry;
}

}  // namespace desktop
