// An App whose windows and event loop are stand-ins that record what is done
// to them, in one shared journal, so tests can check effects and their order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/platform.h"

namespace fake {

struct Journal {
    std::vector<std::string> entries;  // "main.show", "snipper.event snip-shown null", ...
    void add(std::string entry) { entries.push_back(std::move(entry)); }
    // Entries that start with `prefix`, in order.
    std::vector<std::string> starting_with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : entries) {
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        }
        return out;
    }
    long index_of(const std::string& entry) const {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == entry) return static_cast<long>(i);
        }
        return -1;
    }
};

class Window final : public shell::Window {
public:
    Window(std::string label, bool visible, Journal& journal) : label_(std::move(label)), visible_(visible), journal_(journal) {}

    const std::string& label() const override { return label_; }
    base::Result<void> show() override {
        journal_.add(label_ + ".show");
        if (!show_error.empty()) return base::fail(show_error);
        visible_ = true;
        return {};
    }
    base::Result<void> hide() override {
        journal_.add(label_ + ".hide");
        visible_ = false;
        return {};
    }
    base::Result<void> set_focus() override {
        journal_.add(label_ + ".focus");
        if (!focus_error.empty()) return base::fail(focus_error);
        return {};
    }
    bool is_visible() const override { return visible_; }
    bool is_focused() const override { return false; }
    base::Result<void> set_size(double width, double height) override {
        journal_.add(label_ + ".size " + std::to_string(int(width)) + "x" + std::to_string(int(height)));
        return {};
    }
    base::Result<void> set_min_size(std::optional<double>, std::optional<double>) override { return {}; }
    base::Result<void> set_max_size(std::optional<double>, std::optional<double>) override { return {}; }
    base::Result<void> set_position(int x, int y) override {
        journal_.add(label_ + ".position " + std::to_string(x) + "," + std::to_string(y));
        return {};
    }
    base::Result<void> set_always_on_top(bool on_top) override {
        journal_.add(label_ + (on_top ? ".topmost on" : ".topmost off"));
        return {};
    }
    base::Result<void> start_dragging() override { return {}; }
    shell::PhysicalSize inner_size() const override { return {}; }
    shell::PhysicalSize outer_size() const override { return {}; }
    shell::PhysicalPosition inner_position() const override { return {}; }
    shell::PhysicalPosition outer_position() const override { return {}; }
    double scale_factor() const override { return scale; }
    std::optional<shell::Monitor> current_monitor() const override { return std::nullopt; }
    std::string title() const override { return label_; }
    void* native_handle() const override { return has_handle ? const_cast<Window*>(this) : nullptr; }
    // Events arrive as scripts; the journal keeps the event's name and payload.
    void evaluate_script(const std::string& script) override;

    std::string show_error;
    std::string focus_error;
    int scripts_run = 0;
    double scale = 1.0;
    bool has_handle = true;

private:
    void journal_script(const std::string& script);

    std::string label_;
    bool visible_;
    Journal& journal_;
};

class Platform final : public shell::Platform {
public:
    explicit Platform(Journal& journal) : journal_(journal), ui_thread_(std::this_thread::get_id()) {}
    base::Result<void> init(shell::App&) override { return {}; }
    base::Result<std::unique_ptr<shell::Window>> create_window(shell::App&, const shell::WindowConfig& config,
                                                                const std::string&) override {
        return std::unique_ptr<shell::Window>(std::make_unique<Window>(config.label, config.visible, journal_));
    }
    int run_loop() override { return 0; }
    void quit_loop(int) override {}
    void post(std::function<void()> work) override;
    bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

    // Runs what was posted so far (on the calling thread, which should be the UI thread).
    void drain();
    // Waits until something is posted or the guard runs out; false on time-out.
    bool wait_for_post(std::chrono::milliseconds guard);

private:
    Journal& journal_;
    std::thread::id ui_thread_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

// An app with the windows `main` (shown) and `snipper` (hidden), built and
// "run": the set-up hook ran, the loop returned at once.
struct App {
    explicit App(std::vector<std::string> labels = {"main", "snipper"},
                 std::vector<std::unique_ptr<shell::Plugin>> plugins = {}, shell::SetupHook setup = nullptr);

    Window& window(const std::string& label) { return *static_cast<Window*>(app->get_window(label)); }

    Journal journal;
    Platform* platform = nullptr;
    std::unique_ptr<shell::App> app;
};

}  // namespace fake
