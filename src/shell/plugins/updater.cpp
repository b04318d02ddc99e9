/*
 * Implements the updater plug-in and the blocking operations behind it. Settings come from the app
 * context; a check fetches the manifest over HTTPS under a size cap and keeps any newer version as
 * the offer; a download streams the offered artefact, then verifies its minisign signature and
 * signed version; an install passes the verified bytes to the installer. UpdaterPlugin sends every
 * page command's work to one Worker thread, so jobs run one at a time and in order. offered_,
 * downloaded_ and downloading_ are shared between the command handlers and that thread under
 * mutex_, and a check must succeed before a download, as a plain download must before an install.
 */
#include "shell/plugins/updater.h"

#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "build_settings.h"
#include "base/encoding.h"
#include "shell/plugins/updater_install.h"

namespace shell {

namespace {

// Whole mebibytes print as MiB, anything else as whole KiB rounded down: 512 MiB gives "512 MiB",
// 65536 bytes gives "64 KiB", 1536 bytes gives "1 KiB".
std::string size_text(std::uint64_t bytes) {
    return bytes % (1024 * 1024) == 0 ? fmt::format("{} MiB", bytes / (1024 * 1024)) : fmt::format("{} KiB", bytes / 1024);
}

// Every line: a URL's query or fragment may carry a token.
void log_update(const std::string& line) {
    base::log_line(fmt::format("[updater] {}", redact_urls(line)));
}

// The manifest carries the signature as base64; a decode failure is reported as a malformed
// signature before minisign parsing, and the decoded bytes are parsed as text.
base::Result<MinisignSignature> signature_of(const UpdateManifest& update) {
    auto text = base::base64_decode(update.signature);
    if (!text) return base::fail("The update's signature is malformed");
    return parse_minisign_signature(
        std::string_view(reinterpret_cast<const char*>(text.value().data()), text.value().size()));
}

// A missing date or notes becomes JSON null rather than a missing key, so the page always gets all
// four fields.
base::Json update_json(const UpdateManifest& update, const SemVer& current) {
    return base::Json{{"version", to_string(update.version)},
                {"currentVersion", to_string(current)},
                {"date", update.date ? base::Json(*update.date) : base::Json(nullptr)},
                {"notes", update.notes ? base::Json(*update.notes) : base::Json(nullptr)}};
}

// One background thread that runs the plug-in's jobs in order.
class Worker {
public:
    // stopping_ is set under the lock so the loop's wait predicate sees it; a job already running
    // finishes before join returns, while jobs still queued are not run.
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // The thread starts on the first post, under the lock; a Worker that never got a job has
        // no thread, and its destructor skips the join.
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        wake_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate absorbs spurious wakeups, and stopping_ is checked before the queue,
            // so stopping wins over pending jobs.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // The lock is released while a job runs, so post can queue more work during a long
            // fetch without blocking.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

class UpdaterPlugin final : public Plugin {
public:
    // The body runs before members are destroyed, so cancel_ is already set when worker_ joins; a
    // fetch that watches cancel_ can then end early.
    ~UpdaterPlugin() override { cancel_ = true; }

    std::string_view name() const override { return "updater"; }

    base::Result<void> setup(App& app) override {
        auto settings = updater_settings_from_context(app.context());
        if (!settings) return base::fail(settings.error());
        settings_ = std::move(settings).value();
        remove_earlier_updates();
        return {};
    }

    // Returns false only for a command it does not know; each known command answers its responder,
    // either at once or later from the worker.
    bool handle(std::string_view command, Invocation& invocation) override {
        if (command == "check") {
            check(invocation);
        } else if (command == "download" || command == "download_and_install") {
            download(invocation, command == "download_and_install");
        } else if (command == "install") {
            install(invocation);
        } else {
            return false;
        }
        return true;
    }

private:
    // Resolves with the update's JSON or with null, and rejects only when the fetch or manifest
    // fails.
    void check(Invocation& invocation) {
        if (const auto reason = why_updates_cannot_install()) {
            // Nothing is fetched: an offer could only end in a refusal.
            log_update(fmt::format("no update offered: {}", *reason));
            invocation.responder.resolve(nullptr);
            return;
        }
        // The responder is captured by value, and the job answers it from the worker thread.
        worker_.post([this, responder = invocation.responder] {
            auto found = check_for_update(settings_, &cancel_);
            if (!found) {
                log_update("check failed: " + found.error());
                responder.reject(found.error());
                return;
            }
            if (!found.value()) {
                log_update("no newer version than " + to_string(settings_.current_version));
                responder.resolve(nullptr);
                return;
            }
            const UpdateManifest& update = *found.value();
            log_update("version " + to_string(update.version) + " is available");
            {
                // A check that finds nothing keeps the earlier offer, as the page does.
                std::lock_guard lock(mutex_);
                offered_ = update;
            }
            responder.resolve(update_json(update, settings_.current_version));
        });
    }

    void download(Invocation& invocation, bool then_install) {
        std::optional<std::string> progress_event;
        // onEvent is optional: absent or null means no progress events; otherwise it must be an
        // unsigned integer, and 7, for example, names the event "updater-progress-7".
        if (const auto* args = std::get_if<base::Json>(&invocation.body); args && args->is_object()) {
            if (const auto it = args->find("onEvent"); it != args->end() && !it->is_null()) {
                if (!it->is_number_unsigned()) {
                    invocation.responder.reject("onEvent must be a channel number");
                    return;
                }
                progress_event = fmt::format("updater-progress-{}", it->get<std::uint64_t>());
            }
        }
        std::optional<UpdateManifest> update;
        {
            // Reading the offer and claiming downloading_ happen under one lock, so a second
            // download is refused while the first is queued or running; downloading_ is set only
            // when there is an offer, so a rejected request leaves it clear.
            std::lock_guard lock(mutex_);
            if (downloading_) {
                invocation.responder.reject("An update is already being downloaded");
                return;
            }
            // A copy of the offer: a later check that replaces offered_ does not change this
            // download.
            update = offered_;
            if (update) downloading_ = true;
        }
        if (!update) {
            invocation.responder.reject("No update to download: check for updates first");
            return;
        }
        worker_.post([this, then_install, update = std::move(*update), progress_event, app = invocation.app,
                      label = invocation.window_label, responder = invocation.responder] {
            // Runs on the worker for each sink event; without a channel, events are dropped.
            const auto on_event = [&](const DownloadEvent& event) {
                if (progress_event) app->emit_to(label, *progress_event, download_event_json(event));
            };
            log_update("downloading " + to_string(update.version) + " from " + redact_url(update.url));
            auto verified = download_update(settings_, update, on_event, &cancel_);
            {
                std::lock_guard lock(mutex_);
                // Cleared whether the download succeeded or failed, so a new download can be asked
                // for either way.
                downloading_ = false;
            }
            if (!verified) {
                log_update("download refused: " + verified.error());
                responder.reject(verified.error());
                return;
            }
            log_update(fmt::format("{} bytes downloaded, signature verified", verified.value().bytes().size()));
            // A plain download stores the verified update for install, replacing any earlier one;
            // download_and_install installs at once and leaves downloaded_ as it was.
            if (!then_install) {
                std::lock_guard lock(mutex_);
                downloaded_ = std::move(verified).value();
                responder.resolve(nullptr);
                return;
            }
            finish_install(app, verified.value(), responder);
        });
    }

    void install(Invocation& invocation) {
        std::optional<VerifiedUpdate> update;
        {
            std::lock_guard lock(mutex_);
            // The swap takes the stored update and leaves downloaded_ empty, so each download can
            // be installed once, and a failed install needs a new download.
            update.swap(downloaded_);
        }
        if (!update) {
            invocation.responder.reject("No downloaded update to install: download it first");
            return;
        }
        worker_.post([this, update = std::move(*update), app = invocation.app, responder = invocation.responder] {
            finish_install(app, update, responder);
        });
    }

    // Runs on the worker. The responder gets the install result whether it succeeded or not; only
    // on success is the app, when there is one, asked to hand its restart over.
    void finish_install(App* app, const VerifiedUpdate& update, const Responder& responder) {
        log_update("installing " + to_string(update.manifest().version));
        auto installed = install_update(update);
        if (!installed) {
            log_update("install failed: " + installed.error());
        } else {
            // The page restarts next; the installer starts the new version.
            log_update("handed over to the installer of " + to_string(update.manifest().version));
            if (app) app->hand_restart_over();
        }
        responder.answer(installed);
    }

    UpdaterSettings settings_;
    // Atomic because fetches on the worker read it while the destructor writes it.
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::optional<UpdateManifest> offered_;
    std::optional<VerifiedUpdate> downloaded_;
    // True from the claim in download until the worker's download_update returns.
    bool downloading_ = false;
    // Declared last: its thread ends before the state above goes.
    Worker worker_;
};

}  // namespace

base::Result<UpdaterSettings> updater_settings_from_context(const AppContext& context) {
    const auto it = context.plugins.find("updater");
    if (it == context.plugins.end() || !it->is_object()) return base::fail("the updater has no settings");
    const base::Json& config = *it;
    const auto endpoints = config.find("endpoints");
    // Exactly one string endpoint is accepted: ["a", "b"], an empty array or a non-string entry is
    // refused.
    if (endpoints == config.end() || !endpoints->is_array() || endpoints->size() != 1 || !(*endpoints)[0].is_string()) {
        return base::fail("the updater needs exactly one endpoint");
    }
    UpdaterSettings settings;
    settings.endpoint = (*endpoints)[0].get<std::string>();
    // Development builds may ask a stand-in on another port; the key that
    // signatures must match stays the compiled-in one.
    if (const char* endpoint = std::getenv("VELKARO_UPDATE_ENDPOINT"); VELKARO_DEV_BUILD && endpoint && *endpoint) {
        settings.endpoint = endpoint;
    }
    if (auto url = parse_https_url(settings.endpoint); !url) return base::fail(url.error());
    const auto pubkey = config.find("pubkey");
    if (pubkey == config.end() || !pubkey->is_string()) return base::fail("the updater has no public key");
    auto key = parse_minisign_public_key_base64(pubkey->get<std::string>());
    if (!key) return base::fail(key.error());
    settings.public_key = key.value();
    const auto mode = config.find("windows");
    // A missing windows entry or any installMode other than "passive" is refused.
    if (mode == config.end() || mode->value("installMode", "") != "passive") {
        return base::fail("the updater's Windows install mode must be \"passive\"");
    }
    settings.current_version = context.version;
    settings.https.trust = net::default_tls_trust();
    return settings;
}

// The first sink callback gets the declared length and refuses early when it is over the cap. The
// second appends chunks and refuses once the running total would pass the cap, which covers a
// missing or wrong length. With a 65536-byte cap, 65000 bytes held and a 1000-byte chunk gives
// 66000 and is refused.
base::Result<std::optional<UpdateManifest>> check_for_update(const UpdaterSettings& settings, const std::atomic<bool>* cancel) {
    std::string text;
    const std::string too_large = "The update manifest is larger than " + size_text(settings.max_manifest_bytes);
    HttpsBodySink sink{
        [&](std::optional<std::uint64_t> length) -> std::optional<std::string> {
            if (length && *length > settings.max_manifest_bytes) return too_large;
            return std::nullopt;
        },
        [&](std::span<const std::uint8_t> chunk) -> std::optional<std::string> {
            if (text.size() + chunk.size() > settings.max_manifest_bytes) return too_large;
            text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return std::nullopt;
        },
    };
    if (auto fetched = https_get(settings.endpoint, settings.https, sink, cancel); !fetched) return base::fail(fetched.error());
    auto manifest = parse_update_manifest(text);
    if (!manifest) return base::fail(manifest.error());
    // A manifest that is not an update over the current version yields an empty optional, which
    // the plug-in reports as no update rather than as a failure.
    if (!is_update(manifest.value().version, settings.current_version)) return std::optional<UpdateManifest>{};
    return std::optional<UpdateManifest>(std::move(manifest).value());
}

base::Json download_event_json(const DownloadEvent& event) {
    switch (event.kind) {
        case DownloadEvent::Kind::Started:
            return {{"event", "Started"},
                    {"data", {{"contentLength", event.content_length ? base::Json(*event.content_length) : base::Json(nullptr)}}}};
        case DownloadEvent::Kind::Progress:
            return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
        case DownloadEvent::Kind::Finished:
            // Finished falls through to the return after the switch, which also covers any value
            // outside the three kinds.
            break;
    }
    return {{"event", "Finished"}};
}

base::Result<VerifiedUpdate> download_update(const UpdaterSettings& settings, const UpdateManifest& update,
                                       const std::function<void(const DownloadEvent&)>& on_event,
                                       const std::atomic<bool>* cancel) {
    // Parsed first: a malformed signature is refused before any download.
    auto signature = signature_of(update);
    if (!signature) return base::fail(signature.error());
    std::vector<std::uint8_t> bytes;
    const std::string too_large = "The update is larger than " + size_text(settings.max_update_bytes);
    HttpsBodySink sink{
        [&](std::optional<std::uint64_t> length) -> std::optional<std::string> {
            if (length && *length > settings.max_update_bytes) return too_large;
            // The space is reserved only after the cap check above, so at most max_update_bytes is
            // reserved.
            if (length) bytes.reserve(static_cast<std::size_t>(*length));
            on_event({DownloadEvent::Kind::Started, length, 0});
            return std::nullopt;
        },
        [&](std::span<const std::uint8_t> chunk) -> std::optional<std::string> {
            if (bytes.size() + chunk.size() > settings.max_update_bytes) return too_large;
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            on_event({DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
            return std::nullopt;
        },
    };
    if (auto fetched = https_get(update.url, settings.https, sink, cancel); !fetched) return base::fail(fetched.error());
    // Sent only once the whole body has arrived; a failed fetch returns before it, so the page
    // gets no Finished.
    on_event({DownloadEvent::Kind::Finished, std::nullopt, 0});
    // The signature is checked over the complete bytes before the version check against its
    // trusted comment; a VerifiedUpdate is built only after both pass.
    if (auto verified = verify_minisign(settings.public_key, signature.value(), bytes); !verified) {
        return base::fail(verified.error());
    }
    if (auto bound = check_signed_version(update, signature.value().trusted_comment); !bound) return base::fail(bound.error());
    return VerifiedUpdate(update, std::move(bytes));
}

base::Result<void> install_update(const VerifiedUpdate& update) { return run_verified_installer(update.manifest(), update.bytes()); }

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace shell
