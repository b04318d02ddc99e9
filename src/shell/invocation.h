// One command invocation from a page, as the shell hands it to the
// application's dispatcher and to plug-ins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace shell {

class App;

// The page's promise: settled exactly once. Later calls are ignored.
class Responder {
public:
    using Settle = std::function<void(bool ok, const base::Json& value)>;
    explicit Responder(Settle settle) : settle_(std::make_shared<Settle>(std::move(settle))) {}

    void resolve(const base::Json& value) const { finish(true, value); }
    void reject(const base::Json& value) const { finish(false, value); }
    // Null for success, the error text for a failure.
    void answer(const base::Result<void>& result) const {
        if (result) {
            resolve(nullptr);
        } else {
            reject(result.error());
        }
    }
    bool settled() const { return !*settle_; }

private:
    void finish(bool ok, const base::Json& value) const {
        if (!*settle_) return;
        auto settle = std::move(*settle_);
        *settle_ = nullptr;
        settle(ok, value);
    }
    std::shared_ptr<Settle> settle_;
};

using RawBytes = std::vector<std::uint8_t>;

struct Invocation {
    std::string command;
    std::variant<base::Json, RawBytes> body;  // named arguments, or a raw byte body
    std::string window_label;
    App* app = nullptr;
    Responder responder{[](bool, const base::Json&) {}};
};

}  // namespace shell
