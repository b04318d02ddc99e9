// One press and one release per hold of a shortcut's key. A held key repeats
// either as further presses alone (detectable auto-repeat) or as a release
// followed at once by a press with the same time stamp; neither starts a
// new hold.
#pragma once

#include <cstddef>
#include <map>
#include <optional>

namespace shell {

class KeyHolds {
public:
    struct Key {
        unsigned keycode = 0;
        unsigned long time = 0;
    };

    // Whether this press of `shortcut` starts a hold; a repeat does not.
    bool press(unsigned keycode, std::size_t shortcut) { return held_.try_emplace(keycode, shortcut).second; }

    // The shortcut whose hold this release ends: none for a key not held, nor
    // when `next_press`, the press queued right behind it, is its repeat.
    // Modifiers let go of first do not keep the hold from ending.
    std::optional<std::size_t> release(const Key& key, const std::optional<Key>& next_press) {
        if (next_press && next_press->keycode == key.keycode && next_press->time == key.time) return std::nullopt;
        const auto held = held_.find(key.keycode);
        if (held == held_.end()) return std::nullopt;
        const std::size_t shortcut = held->second;
        held_.erase(held);
        return shortcut;
    }

private:
    std::map<unsigned, std::size_t> held_;
};

}  // namespace shell
