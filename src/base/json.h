#pragma once

#include <nlohmann/json.hpp>

namespace base {
using Json = nlohmann::json;
}
