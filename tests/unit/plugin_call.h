// Runs one plug-in command the way the bridge does and keeps its answer.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "shell/app.h"

namespace testing_plugin {

// {ok, value}; {false, "unanswered"} when the plug-in never answers.
inline std::pair<bool, base::Json> call(shell::Plugin& plugin, const char* command, base::Json args) {
    std::pair<bool, base::Json> answer{false, "unanswered"};
    shell::Invocation invocation;
    invocation.body = std::move(args);
    invocation.responder = shell::Responder([&](bool ok, const base::Json& value) { answer = {ok, value}; });
    EXPECT_TRUE(plugin.handle(command, invocation)) << command;
    return answer;
}

}  // namespace testing_plugin
