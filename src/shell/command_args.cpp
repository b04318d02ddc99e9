/*
 * Reads one named command argument of an expected type from an invocation's JSON body. Failures
 * are worded as "invalid args `key` for command `cmd`: reason". When the value has the wrong type,
 * describe_json_value names what was found and expected_name names what was wanted. Integers are
 * accepted where a number is expected, and are returned as double.
 */
#include "shell/command_args.h"

#include <fmt/format.h>

namespace shell {

namespace {

std::string_view expected_name(ArgType type) {
    switch (type) {
        case ArgType::Text: return "a string";
        case ArgType::Boolean: return "a boolean";
        // Number is named "f64", unlike the article-phrased names of the other types.
        case ArgType::Number: return "f64";
    }
    // Reached only for a value outside the enum's cases.
    return "a value";
}

std::string float_text(double value) {
    auto text = fmt::format("{}", value);
    // The suffix is added only when fmt printed no '.', exponent or 'n'. So 2.0 reads as "2.0",
    // while 1e+20, nan and inf are left unchanged.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // 2.0, not 2
    return text;
}

}  // namespace

std::string describe_json_value(const base::Json& value) {
    switch (value.type()) {
        // The string is quoted and escaped by the dump, giving for example string "10".
        case base::Json::value_t::string: return "string " + value.dump(-1, ' ', false, base::Json::error_handler_t::replace);
        case base::Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case base::Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case base::Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case base::Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case base::Json::value_t::null: return "null";
        case base::Json::value_t::array: return "sequence";
        case base::Json::value_t::object: return "map";
        default: return "unknown";
    }
}

base::Result<ArgValue> read_command_arg(const Invocation& invocation, std::string_view command, std::string_view key,
                                  ArgType type) {
    auto reject = [&](const std::string& reason) {
        return base::fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
    };
    // A bytes payload has no named keys, so every key read fails here with the command's own
    // wording.
    const auto* args = std::get_if<base::Json>(&invocation.body);
    if (!args) {
        return reject(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                  command, key));
    }
    // A body that is not an object is reported the same way as a missing key.
    if (!args->is_object()) return reject(fmt::format("command {} missing required key {}", command, key));
    const auto found = args->find(key);
    if (found == args->end()) return reject(fmt::format("command {} missing required key {}", command, key));
    const base::Json& value = *found;
    switch (type) {
        case ArgType::Text:
            if (value.is_string()) return ArgValue(value.get<std::string>());
            break;
        case ArgType::Boolean:
            if (value.is_boolean()) return ArgValue(value.get<bool>());
            break;
        case ArgType::Number:
            // Integer JSON values pass too, so 3 is read as 3.0.
            if (value.is_number()) return ArgValue(value.get<double>());
            break;
    }
    // For example, key "x" of command "move" given "10" when a Number is expected gives: invalid
    // args `x` for command `move`: invalid type: string "10", expected f64.
    return reject(fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected_name(type)));
}

}  // namespace shell
