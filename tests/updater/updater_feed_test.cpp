// The updater against the stand-in service's feed. with-devservice.mjs
// starts the service and names it in the environment:
// VELKARO_TEST_DEVSERVICE_PORT, VELKARO_TEST_DEVSERVICE_CONTROL_PORT and
// VELKARO_TEST_CA_FILE; on Windows also VELKARO_TEST_INSTALLER, the
// stand-in installer that the feed serves as its artefact.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "build_settings.h"
#include "devservice_control.h"
#include "shell/plugins/updater.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/child_process.h"
#include "platform/utf16.h"
#endif

namespace {

using updater_test::control;
using updater_test::env;

void configure_feed(const base::Json& patch) {
    const auto [status, body] = control("/control/updates", patch);
    ASSERT_EQ(status, 200) << body.dump();
}

shell::UpdaterSettings feed_settings() {
    shell::UpdaterSettings settings;
    settings.endpoint = "https://localhost:" + env("VELKARO_TEST_DEVSERVICE_PORT") + "/updates/windows/latest.json";
    settings.public_key = shell::parse_minisign_public_key_base64(VELKARO_UPDATE_PUBKEY).value();
    settings.current_version = {0, 2, 20};
    settings.https.trust.extra_ca_file = env("VELKARO_TEST_CA_FILE");
    return settings;
}

// Skips every test when the port variable is unset. Otherwise it resets the service, so each test
// starts from its default feed rather than from an earlier test's patches.
class UpdaterFeed : public testing::Test {
protected:
    void SetUp() override {
        if (env("VELKARO_TEST_DEVSERVICE_PORT").empty()) GTEST_SKIP() << "run through with-devservice.mjs";
        const auto [status, body] = control("/control/reset", base::Json::object());
        ASSERT_EQ(status, 200) << body.dump();
    }

    // Checks, expecting an offer.
    shell::UpdateManifest offered() {
        // The outer result fails only when the check itself fails. The inner value is empty when
        // the feed offers nothing newer. This helper throws, rather than asserting, so that it can
        // return the manifest.
        auto found = shell::check_for_update(feed_settings());
        if (!found) throw std::runtime_error("check failed: " + found.error());
        if (!found.value()) throw std::runtime_error("no update offered");
        return *found.value();
    }

    // The events as the callback received them, together with the download's own result.
    struct Download {
        std::vector<shell::DownloadEvent> events;
        base::Result<shell::VerifiedUpdate> result;
    };
    // Every download is preceded by a fresh check through offered(), so it always downloads the
    // manifest the feed is serving at that moment.
    Download download() {
        std::vector<shell::DownloadEvent> events;
        auto result = shell::download_update(feed_settings(), offered(),
                                             [&](const shell::DownloadEvent& event) { events.push_back(event); });
        return {std::move(events), std::move(result)};
    }
};

TEST_F(UpdaterFeed, OffersANewerVersionWithItsDetails) {
    configure_feed({{"version", "0.3.0"}, {"notes", "Better answers."}, {"pubDate", "2026-12-10T08:00:00Z"}});
    const auto update = offered();
    EXPECT_EQ(shell::to_string(update.version), "0.3.0");
    EXPECT_EQ(update.notes, "Better answers.");
    EXPECT_EQ(update.date, "2026-12-10T08:00:00Z");
}

TEST_F(UpdaterFeed, EqualOrOlderVersionsAreNotOffered) {
    // 0.2.20 equals the current version, so it must not be offered. 0.1.99 must not be offered
    // either: its minor part 1 is below 2, even though its patch part 99 is above 20.
    for (const char* version : {"0.2.20", "0.2.19", "0.1.99", "0.0.1"}) {
        configure_feed({{"version", version}});
        const auto found = shell::check_for_update(feed_settings());
        ASSERT_TRUE(found) << version << ": " << found.error();
        EXPECT_FALSE(found.value()) << version;
    }
}

TEST_F(UpdaterFeed, FailingOrBrokenManifestsAreReported) {
    struct Row {
        base::Json patch;
        std::string error;
    };
    // The last row sends 70 × 1024 = 71680 spaces, which is past 65536 bytes (64 KiB). The check
    // must refuse it because of its size, before any parsing.
    const Row rows[] = {
        {{{"manifestStatus", 500}}, "The update server answered 500 Internal Server Error"},
        {{{"manifestStatus", 404}}, "The update server answered 404 Not Found"},
        {{{"manifestBody", "{\"version\":"}}, "The update manifest is not a JSON object"},
        {{{"manifestBody", std::string(70 * 1024, ' ')}}, "The update manifest is larger than 64 KiB"},
    };
    for (const auto& row : rows) {
        configure_feed(row.patch);
        const auto found = shell::check_for_update(feed_settings());
        ASSERT_FALSE(found) << row.patch.dump();
        EXPECT_EQ(found.error(), row.error) << row.patch.dump();
        // Puts the status back at 200 and the body at null, so the next row meets only its own
        // fault.
        configure_feed({{"manifestStatus", 200}, {"manifestBody", nullptr}});
    }
}

// Both manifest forms must produce the same event sequence. It starts with Started, whose
// content_length equals the verified size, and ends with Finished. Every event in between is
// Progress, and their chunk lengths must add up to that size.
TEST_F(UpdaterFeed, DownloadReportsStartedProgressFinishedInBothForms) {
    for (const char* form : {"prehashed", "legacy"}) {
        configure_feed({{"form", form}});
        auto [events, result] = download();
        ASSERT_TRUE(result) << form << ": " << result.error();
        const std::size_t size = result.value().bytes().size();
        ASSERT_GE(events.size(), 3u) << form;
        EXPECT_EQ(events.front().kind, shell::DownloadEvent::Kind::Started) << form;
        EXPECT_EQ(events.front().content_length, size) << form;
        EXPECT_EQ(events.back().kind, shell::DownloadEvent::Kind::Finished) << form;
        std::size_t progressed = 0;
        // Starts at index 1 and stops one before the last event, so the Started and Finished
        // events are skipped.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, shell::DownloadEvent::Kind::Progress) << form;
            progressed += events[i].chunk_length;
        }
        EXPECT_EQ(progressed, size) << form;
    }
}

TEST_F(UpdaterFeed, TamperedOrTruncatedDownloadsAreRefused) {
    struct Row {
        base::Json patch;
        std::string error;
    };
    const Row rows[] = {
        {{{"tamper", "artefact"}}, "The update's signature does not match the downloaded file"},
        {{{"tamper", "signature"}}, "The update's signature does not match the downloaded file"},
        {{{"tamper", "trustedComment"}}, "The update's trusted comment does not match its signature"},
        {{{"tamper", "keyId"}}, "The update is signed with another key"},
        {{{"tamper", "artefact"}, {"form", "legacy"}}, "The update's signature does not match the downloaded file"},
        {{{"dropAfterBytes", 5000}}, "The download broke off after 5000 of"},
    };
    for (const auto& row : rows) {
        configure_feed(row.patch);
        auto [events, result] = download();
        ASSERT_FALSE(result) << row.patch.dump();
        // rfind(prefix, 0) == 0 means the error starts with the row's text. This lets the
        // truncation row match "after 5000 of" without knowing the total size.
        EXPECT_EQ(result.error().rfind(row.error, 0), 0u) << row.patch.dump() << ": " << result.error();
        // Resets the service after each row, so a tamper or form setting does not carry into the
        // next row.
        control("/control/reset", base::Json::object());
    }
}

TEST_F(UpdaterFeed, RedirectsAreFollowedAFewTimesOverHttpsOnly) {
    struct Row {
        base::Json patch;
        std::string error;  // empty: the download succeeds
    };
    const std::string port = env("VELKARO_TEST_DEVSERVICE_PORT");
    const Row rows[] = {
        {{{"redirects", 1}}, ""},
        {{{"redirects", 2}, {"form", "legacy"}}, ""},
        {{{"redirects", shell::MAX_REDIRECTS}}, ""},
        {{{"redirects", shell::MAX_REDIRECTS + 1}}, "The update server redirected more than 5 times"},
        {{{"redirects", 1}, {"redirectScheme", "http"}},
         "Updates come over HTTPS only, not from http://localhost:" + port + "/updates/windows/Velkaro_0.2.21_x64-setup.exe"},
    };
    for (const auto& row : rows) {
        configure_feed(row.patch);
        auto [events, result] = download();
        if (row.error.empty()) {
            ASSERT_TRUE(result) << row.patch.dump() << ": " << result.error();
            EXPECT_EQ(events.back().kind, shell::DownloadEvent::Kind::Finished) << row.patch.dump();
        } else {
            ASSERT_FALSE(result) << row.patch.dump();
            EXPECT_EQ(result.error(), row.error) << row.patch.dump();
            // Refused before any byte of the artefact.
            EXPECT_TRUE(events.empty()) << row.patch.dump();
        }
        control("/control/reset", base::Json::object());
    }
}

#if defined(_WIN32)

// The stand-in installer writes its arguments to the file this names.
std::filesystem::path fresh_marker() {
    // A random number in the name keeps runs from reading each other's marker files. The path is
    // put into this process's environment for the installer that is started later.
    std::random_device random;
    auto marker = std::filesystem::temp_directory_path() / ("velkaro-installer-" + std::to_string(random()) + ".txt");
    _wputenv_s(L"VELKARO_TEST_INSTALLER_MARKER", marker.wstring().c_str());
    return marker;
}

// Started without waiting for it; it writes its arguments once it runs.
TEST_F(UpdaterFeed, VerifiedInstallerIsHandedOverPassively) {
    configure_feed({{"artefactFile", env("VELKARO_TEST_INSTALLER")}});
    const auto marker = fresh_marker();
    auto [events, verified] = download();
    ASSERT_TRUE(verified) << verified.error();
    const auto installed = shell::install_update(verified.value());
    ASSERT_TRUE(installed) << installed.error();
    // The folder to install into is this program's own, last.
    const std::string folder = platform::utf16_to_utf8(
        std::filesystem::path(platform::utf8_to_utf16(platform::current_executable_path())).parent_path().wstring());
    // Each argument is on its own line: /P, then /UPDATE= with this test process's id, then /D=
    // with the folder of the running test executable.
    const std::string expected = "/P\n/UPDATE=" + std::to_string(GetCurrentProcessId()) + "\n/D=" + folder + "\n";
    std::string text;
    // install_update does not wait for the installer. The loop therefore rereads the marker every
    // 50 ms until it matches or 60 seconds have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(marker);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(text, expected);
    std::filesystem::remove(marker);
}

TEST_F(UpdaterFeed, AnInstallerOfAnotherVersionNeverRuns) {
    // The feed offers 0.2.22, but the installer file it serves reports 0.2.21. install_update must
    // refuse before starting it, so the marker is never created.
    configure_feed({{"artefactFile", env("VELKARO_TEST_INSTALLER")}, {"version", "0.2.22"}});
    const auto marker = fresh_marker();
    auto [events, verified] = download();
    ASSERT_TRUE(verified) << verified.error();
    const auto installed = shell::install_update(verified.value());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "The installer is version 0.2.21, not the offered 0.2.22");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(UpdaterFeed, TamperedInstallerNeverRuns) {
    // Tampering with the artefact or the signature makes verification fail. install_update is
    // never reached, and no marker file appears.
    for (const char* tamper : {"artefact", "signature"}) {
        configure_feed({{"artefactFile", env("VELKARO_TEST_INSTALLER")}, {"tamper", tamper}});
        const auto marker = fresh_marker();
        auto [events, verified] = download();
        EXPECT_FALSE(verified) << tamper;
        EXPECT_FALSE(std::filesystem::exists(marker)) << tamper;
    }
}

#else

// Without an installer whose version can be read, the signature binds it.
TEST_F(UpdaterFeed, AnOlderSignedArtefactCannotPassAsTheOfferedVersion) {
    // The signature covers a file named for 0.2.19, while the manifest offers 0.3.0. The download
    // must fail on that mismatch of names alone.
    configure_feed({{"version", "0.3.0"}, {"signedFile", "Velkaro_0.2.19_x64-setup.exe"}});
    auto [events, verified] = download();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "The update's signed file Velkaro_0.2.19_x64-setup.exe is not version 0.3.0");
}

TEST_F(UpdaterFeed, LinuxLeavesInstallingToThePackageManager) {
    // On this platform the download still verifies. Only the step of handing over to an installer
    // is refused, with a fixed message.
    auto [events, verified] = download();
    ASSERT_TRUE(verified) << verified.error();
    const auto installed = shell::install_update(verified.value());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "On Linux, Velkaro is updated through the system's package manager");
}

#endif

}  // namespace
