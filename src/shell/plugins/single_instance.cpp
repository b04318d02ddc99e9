/*
 * Keeps one running instance by claiming a named lock during plugin set-up. In the holding
 * instance, each later launch's arguments and working directory reach the app's callback.
 * encode_hand_over and decode_hand_over turn a HandOver into NUL-separated bytes and back. A
 * launch that only hands over exits with 0, a claim that fails makes set-up fail, and a quit
 * request exits the app.
 */
#include "shell/plugins/single_instance.h"
#include "base/log.h"

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>

#include "shell/process_args.h"

namespace shell {

namespace {

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondLaunchCallback callback) : callback_(std::move(callback)) {}

    std::string_view name() const override { return "single-instance"; }

    base::Result<void> setup(App& app) override {
        // This launch's own arguments and working folder, sent on if another instance holds the
        // lock. If current_path fails, the folder stays empty.
        HandOver mine;
        mine.args = process_arguments_with_executable();
        std::error_code error;
        const auto cwd = std::filesystem::current_path(error);
        if (!error) {
            const auto text = cwd.u8string();
            mine.working_directory.assign(text.begin(), text.end());
        }
        auto claimed = claim_single_instance(app.context().identifier + "-single-instance", mine,
                                             [this, &app](HandOver later) {
                                                 // Moves the hand-over into a task posted to the app,
                                                 // so the callback runs there rather than on the
                                                 // lock's thread.
                                                 app.post([this, &app, later = std::move(later)] {
                                                     callback_(app, later.args, later.working_directory);
                                                 });
                                             },
                                             [&app] {
                                                 // Like the quit command: the process and its sessions end at once.
                                                 base::log_line("[single-instance] Quitting: an installer asked");
                                                 app.exit(0);
                                             });
        if (!claimed) {
            // A second instance would fight the first over the shortcuts and
            // leave the next launch running twice too.
            base::log_line(fmt::format("[single-instance] {}", claimed.error()));
            return base::fail(claimed.error());
        }
        // A null lock means this launch was handed over, so it exits with 0. Otherwise lock_ keeps
        // the instance claimed for the plugin's lifetime.
        if (!claimed.value()) app.exit(0);
        lock_ = std::move(claimed).value();
        return {};
    }

private:
    SecondLaunchCallback callback_;
    std::unique_ptr<InstanceLock> lock_;
};

}  // namespace

// The folder comes first, with no leading NUL, and each argument follows a NUL. For example,
// folder "/w" with args {"app","-x"} gives "/w\0app\0-x".
std::string encode_hand_over(const HandOver& hand_over) {
    std::string bytes = hand_over.working_directory;
    for (const auto& arg : hand_over.args) {
        bytes += '\0';
        bytes += arg;
    }
    return bytes;
}

HandOver decode_hand_over(std::string_view bytes) {
    HandOver hand_over;
    const auto first = bytes.find('\0');
    hand_over.working_directory = std::string(bytes.substr(0, first));
    // With no NUL, the whole input is the folder and there are no arguments.
    if (first == std::string_view::npos) return hand_over;
    std::string_view rest = bytes.substr(first + 1);
    while (true) {
        const auto end = rest.find('\0');
        // Each NUL starts one more argument, so a trailing NUL yields a final empty argument. For
        // example, "/w\0app\0-x" decodes back to "/w" and {"app","-x"}.
        hand_over.args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return hand_over;
}

std::unique_ptr<Plugin> make_single_instance_plugin(SecondLaunchCallback callback) {
    return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace shell
