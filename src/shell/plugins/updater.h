// The updater plug-in: asks the feed whether a newer version exists,
// downloads it with progress events to the calling page, checks its
// signature against the compiled-in key and its version against the
// manifest's, and only then hands the app over to its installer. Where no
// update can be installed (Linux) the check offers none.
//
// The operations below block; the plug-in runs them on its own worker
// thread, never on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "shell/app.h"
#include "shell/plugins/updater_https.h"
#include "shell/plugins/updater_manifest.h"
#include "shell/plugins/updater_signature.h"

namespace shell {

inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 64 * 1024;
inline constexpr std::uint64_t MAX_UPDATE_BYTES = 512ull * 1024 * 1024;

struct UpdaterSettings {
    std::string endpoint;
    MinisignPublicKey public_key;
    SemVer current_version;
    HttpsSettings https;
    std::uint64_t max_manifest_bytes = MAX_MANIFEST_BYTES;
    std::uint64_t max_update_bytes = MAX_UPDATE_BYTES;
};

// The plug-in's settings in the application context: one endpoint, the
// public key and the Windows install mode (only "passive" is built).
base::Result<UpdaterSettings> updater_settings_from_context(const AppContext& context);

// The feed's update when it is newer than the running version, else nullopt.
base::Result<std::optional<UpdateManifest>> check_for_update(const UpdaterSettings& settings,
                                                       const std::atomic<bool>* cancel = nullptr);

// What the calling page hears while an update downloads.
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished } kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started
    std::size_t chunk_length = 0;                 // Progress
};
// {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress","data":{"chunkLength":N}},
// {"event":"Finished"}
base::Json download_event_json(const DownloadEvent& event);

// An artefact whose signature checked out. Only download_update makes one,
// so nothing unchecked can reach the installer.
class VerifiedUpdate {
public:
    const UpdateManifest& manifest() const { return manifest_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    friend base::Result<VerifiedUpdate> download_update(const UpdaterSettings&, const UpdateManifest&,
                                                  const std::function<void(const DownloadEvent&)>&,
                                                  const std::atomic<bool>*);
    VerifiedUpdate(UpdateManifest manifest, std::vector<std::uint8_t> bytes)
        : manifest_(std::move(manifest)), bytes_(std::move(bytes)) {}
    UpdateManifest manifest_;
    std::vector<std::uint8_t> bytes_;
};

// Streams the artefact (Started, Progress per piece, Finished once it is
// whole), then checks its signature and, where the artefact's own version
// cannot be read, that the signed file name carries the manifest's version.
base::Result<VerifiedUpdate> download_update(const UpdaterSettings& settings, const UpdateManifest& update,
                                       const std::function<void(const DownloadEvent&)>& on_event,
                                       const std::atomic<bool>* cancel = nullptr);

// Hands over to the checked installer (on Windows: refused unless its
// version resource is the manifest's version; started passively, it waits
// for this process to end); where the system's packages carry the updates
// it refuses with that reason. On success the app must exit, not restart.
base::Result<void> install_update(const VerifiedUpdate& update);

std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace shell
