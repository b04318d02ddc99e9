// One running instance per user: a later launch hands its arguments and
// working directory to the running instance and exits with code 0 during
// set-up; the running instance gets them on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace shell {

using SecondLaunchCallback =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& working_directory)>;

std::unique_ptr<Plugin> make_single_instance_plugin(SecondLaunchCallback callback);

struct HandOver {
    std::vector<std::string> args;  // the program's path first
    std::string working_directory;
    bool operator==(const HandOver&) const = default;
};

// The bytes that travel between the instances: the folder, then each
// argument, separated by NUL (which no argument can hold).
std::string encode_hand_over(const HandOver& hand_over);
HandOver decode_hand_over(std::string_view bytes);

// Held by the running instance; releasing it lets the next launch run.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};

// Either takes the instance `name` (a lock; `on_hand_over` then runs on a
// thread of the lock's for each later launch) or hands `mine` over to the
// instance that holds it and returns null once it has been received. An
// instance that is ending is waited for and then taken over; one that does
// not answer is an error, and the caller must not run beside it.
// `on_quit` runs on the lock's thread when an installer asks the running
// instance to end (Windows).
base::Result<std::unique_ptr<InstanceLock>> claim_single_instance(const std::string& name, const HandOver& mine,
                                                             std::function<void(HandOver)> on_hand_over,
                                                             std::function<void()> on_quit = {});

#ifdef _WIN32
// The access list (SDDL) of the instance's mutex: SYNCHRONIZE for this
// user and nothing for anyone else.
base::Result<std::wstring> instance_mutex_access();
#endif

}  // namespace shell
