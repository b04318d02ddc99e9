/*
 * Tests the updater's pure helpers and its plugin surface. Covered are version ordering, update
 * manifest parsing and its error texts, HTTPS URL splitting, URL redaction in messages and log
 * lines, and binding the signed file name to the offered version. It also checks progress event
 * JSON and reading updater settings from the application context. One test calls the plugin's
 * "check" and then "download_and_install" commands in that order on systems where updates cannot
 * install, and captures stderr to match the log line.
 */
#include <gtest/gtest.h>

#include "app_context.h"
#include "shell/plugins/updater.h"
#include "shell/plugins/updater_https.h"
#include "shell/plugins/updater_install.h"
#include "shell/plugins/updater_manifest.h"
#include "../unit/plugin_call.h"

namespace {

using shell::SemVer;

// Parts compare as numbers, not text: 0.2.100 is newer than 0.2.20 although "100" sorts before
// "20".
TEST(UpdateVersions, OnlyAStrictlyNewerVersionIsAnUpdate) {
    const SemVer running{0, 2, 20};
    struct Row {
        SemVer offered;
        int order;  // against the running version
    };
    const Row rows[] = {
        {{0, 2, 21}, 1},  {{0, 3, 0}, 1},   {{1, 0, 0}, 1},   {{0, 2, 100}, 1}, {{0, 10, 0}, 1},
        {{0, 2, 20}, 0},  {{0, 2, 19}, -1}, {{0, 1, 99}, -1}, {{0, 0, 0}, -1},
    };
    for (const auto& row : rows) {
        const int order = shell::compare_versions(row.offered, running);
        // compare_versions may return any magnitude, so the sign is reduced to -1, 0 or 1 before
        // comparing with the row.
        EXPECT_EQ((order > 0) - (order < 0), row.order) << shell::to_string(row.offered);
        EXPECT_EQ(shell::is_update(row.offered, running), row.order > 0) << shell::to_string(row.offered);
    }
}

// The parser takes the signature field as text; nothing here checks its contents.
constexpr const char* GOOD =
    R"({"version":"0.2.21","pub_date":"2026-12-01T09:00:00Z","notes":"Fixes.","url":"https://updates.example/v.exe","signature":"c2ln"})";

TEST(UpdateManifest, ReadsEveryField) {
    const auto manifest = shell::parse_update_manifest(GOOD);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(shell::to_string(manifest.value().version), "0.2.21");
    EXPECT_EQ(manifest.value().date, "2026-12-01T09:00:00Z");
    EXPECT_EQ(manifest.value().notes, "Fixes.");
    EXPECT_EQ(manifest.value().url, "https://updates.example/v.exe");
    EXPECT_EQ(manifest.value().signature, "c2ln");
}

// The scheme is matched without regard to case, and a missing date and a null notes both read as
// an empty optional.
TEST(UpdateManifest, DateAndNotesMayBeMissingOrNull) {
    const auto manifest = shell::parse_update_manifest(
        R"({"version":"1.0.0","notes":null,"url":"HTTPS://updates.example/v.exe","signature":"c2ln"})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_FALSE(manifest.value().date);
    EXPECT_FALSE(manifest.value().notes);
}

// An empty version counts as missing; versions with a prefix, a suffix or a leading zero in a part
// are refused; HTTP URL errors show the address without its query or fragment.
TEST(UpdateManifest, UnusableManifestsSayWhatIsWrong) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"", "The update manifest is not a JSON object"},
        {"[1]", "The update manifest is not a JSON object"},
        {R"({"version":"0.2.21")", "The update manifest is not a JSON object"},
        {R"({"url":"https://a/b","signature":"c2ln"})", "The update manifest has no version"},
        {R"({"version":"","url":"https://a/b","signature":"c2ln"})", "The update manifest has no version"},
        {R"({"version":21,"url":"https://a/b","signature":"c2ln"})", "The update manifest's version is not a text"},
        {R"({"version":"v0.2.21","url":"https://a/b","signature":"c2ln"})",
         "The update manifest's version is not a version number: v0.2.21"},
        {R"({"version":"0.2.21-beta","url":"https://a/b","signature":"c2ln"})",
         "The update manifest's version is not a version number: 0.2.21-beta"},
        {R"({"version":"0.02.1","url":"https://a/b","signature":"c2ln"})",
         "The update manifest's version is not a version number: 0.02.1"},
        {R"({"version":"0.2.21","signature":"c2ln"})", "The update manifest has no url"},
        {R"({"version":"0.2.21","url":"http://a/b","signature":"c2ln"})", "Updates come over HTTPS only, not from http://a/b"},
        {R"({"version":"0.2.21","url":"http://a/b?token=secret#x","signature":"c2ln"})",
         "Updates come over HTTPS only, not from http://a/b"},
        {R"({"version":"0.2.21","url":"file:///c:/v.exe","signature":"c2ln"})",
         "Updates come over HTTPS only, not from file:///c:/v.exe"},
        {R"({"version":"0.2.21","url":"https://a/b"})", "The update manifest has no signature"},
        {R"({"version":"0.2.21","url":"https://a/b","signature":"c2ln","notes":["x"]})",
         "The update manifest's notes is not a text"},
    };
    for (const auto& row : rows) {
        const auto manifest = shell::parse_update_manifest(row.text);
        ASSERT_FALSE(manifest) << row.text;
        EXPECT_EQ(manifest.error(), row.error) << row.text;
    }
}

// The port defaults to 443 and appears in the authority only when written; IPv6 hosts lose their
// brackets in host but keep them in authority; the fragment is dropped, and an empty path becomes
// "/", even before a query.
TEST(UpdateAddresses, HttpsUrlsSplitIntoHostPortAndTarget) {
    struct Row {
        const char* url;
        const char* host;
        const char* port;
        const char* authority;
        const char* target;
    };
    const Row rows[] = {
        {"https://updates.example/updates/windows/latest.json", "updates.example", "443", "updates.example",
         "/updates/windows/latest.json"},
        {"https://localhost:8443/u?x=1#frag", "localhost", "8443", "localhost:8443", "/u?x=1"},
        {"HTTPS://Example.COM", "Example.COM", "443", "Example.COM", "/"},
        {"https://[::1]:9443/a", "::1", "9443", "[::1]:9443", "/a"},
        {"https://example?q", "example", "443", "example", "/?q"},
    };
    for (const auto& row : rows) {
        const auto url = shell::parse_https_url(row.url);
        ASSERT_TRUE(url) << row.url << ": " << url.error();
        EXPECT_EQ(url.value().host, row.host) << row.url;
        EXPECT_EQ(url.value().port, row.port) << row.url;
        EXPECT_EQ(url.value().authority, row.authority) << row.url;
        EXPECT_EQ(url.value().target, row.target) << row.url;
    }
    // Refused: other schemes, no host, user info, port 0, a port above 65535, a non-numeric port,
    // an unclosed bracket, a space in the path and no scheme.
    for (const char* refused : {"http://example/a", "ftp://example/a", "https://", "https://user@example/a",
                                "https://example:0/a", "https://example:99999/a", "https://example:x/a",
                                "https://[::1/a", "https://example/a b", "example/a"}) {
        EXPECT_FALSE(shell::parse_https_url(refused)) << refused;
    }
}

TEST(UpdateAddresses, TextsShowAUrlOnlyUpToItsQueryOrFragment) {
    const std::pair<const char*, const char*> urls[] = {
        {"https://h/a.exe?X-Amz-Signature=abc&t=1", "https://h/a.exe"},
        {"https://h/a.exe#sig", "https://h/a.exe"},
        {"https://h/a#b?c", "https://h/a"},
        {"https://h/a.exe", "https://h/a.exe"},
        {"https://h?q", "https://h"},
    };
    for (const auto& [url, shown] : urls) EXPECT_EQ(shell::redact_url(url), shown) << url;
    // Every log line passes through this.
    const std::pair<const char*, const char*> lines[] = {
        {"downloading 0.2.21 from https://cdn/v.exe?token=s3cret", "downloading 0.2.21 from https://cdn/v.exe"},
        {"download refused: Updates come over HTTPS only, not from http://h/x#t", "download refused: Updates come over HTTPS only, not from http://h/x"},
        {"two: https://a/1?x and https://b/2#y, done", "two: https://a/1 and https://b/2 done"},
        {"a line\twith https://a/b?c\tafter", "a line\twith https://a/b\tafter"},
        {"no address, a question? and a #hash", "no address, a question? and a #hash"},
        {"version 0.2.21 is available", "version 0.2.21 is available"},
        {"", ""},
    };
    // Inside a line each address ends at whitespace; its query or fragment is cut up to there, so
    // the comma after "#y" goes too, while '?' and '#' outside addresses stay.
    for (const auto& [line, shown] : lines) EXPECT_EQ(shell::redact_urls(line), shown) << line;
}

TEST(UpdateVersionBinding, TheSignedFileNameMustCarryTheOfferedVersion) {
    const SemVer offered{0, 2, 21};
    struct Row {
        const char* trusted_comment;
        const char* error;  // nullptr: bound
    };
    const Row rows[] = {
        {"timestamp:1764579600\tfile:Velkaro_0.2.21_x64-setup.exe", nullptr},
        {"timestamp:1764579600\tfile:velkaro-0.2.21-windows-x64.exe\thashed", nullptr},
        {"file:velkaro-0.2.21.exe", nullptr},
        {"file:0.2.21", nullptr},
        {"timestamp:1764579600\tfile:Velkaro_0.2.19_x64-setup.exe",
         "The update's signed file Velkaro_0.2.19_x64-setup.exe is not version 0.2.21"},
        {"file:velkaro-0.2.210.exe", "The update's signed file velkaro-0.2.210.exe is not version 0.2.21"},
        {"file:velkaro-10.2.21.exe", "The update's signed file velkaro-10.2.21.exe is not version 0.2.21"},
        {"file:velkaro-0.2.21.1.exe", "The update's signed file velkaro-0.2.21.1.exe is not version 0.2.21"},
        {"timestamp:1764579600", "The update's signature names no file, so its version cannot be told"},
        {"timestamp:1\tfile:", "The update's signature names no file, so its version cannot be told"},
        // Only the file field counts, not a version elsewhere in the comment.
        {"note:0.2.21\tfile:velkaro.exe", "The update's signed file velkaro.exe is not version 0.2.21"},
    };
    for (const auto& row : rows) {
        const auto bound = shell::check_signed_file_name(row.trusted_comment, offered);
        if (!row.error) {
            EXPECT_TRUE(bound) << row.trusted_comment << ": " << bound.error();
        } else {
            ASSERT_FALSE(bound) << row.trusted_comment;
            EXPECT_EQ(bound.error(), row.error) << row.trusted_comment;
        }
    }
}

// Skipped wherever why_updates_cannot_install gives no reason; otherwise "check" must succeed with
// null and log that reason, and a later download must fail because nothing was offered.
TEST(UpdaterPlugin, OffersNothingWhereNoUpdateCanInstall) {
    const auto reason = shell::why_updates_cannot_install();
    if (!reason) GTEST_SKIP() << "updates install here";
    auto plugin = shell::make_updater_plugin();
    testing::internal::CaptureStderr();
    const auto [ok, value] = testing_plugin::call(*plugin, "check", base::Json::object());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(value.is_null()) << value.dump();
    EXPECT_EQ(log, "[updater] no update offered: " + std::string(*reason) + "\n");
    // Nothing was offered, so there is nothing to download either.
    const auto download = testing_plugin::call(*plugin, "download_and_install", base::Json::object());
    EXPECT_EQ(download, (std::pair<bool, base::Json>{false, "No update to download: check for updates first"}));
}

// Started carries contentLength, null when the size is unknown; Progress carries chunkLength;
// Finished has no data.
TEST(UpdateEvents, ProgressEventsHaveThePagesShape) {
    using Kind = shell::DownloadEvent::Kind;
    EXPECT_EQ(shell::download_event_json({Kind::Started, 1234, 0}).dump(),
              R"({"data":{"contentLength":1234},"event":"Started"})");
    EXPECT_EQ(shell::download_event_json({Kind::Started, std::nullopt, 0}).dump(),
              R"({"data":{"contentLength":null},"event":"Started"})");
    EXPECT_EQ(shell::download_event_json({Kind::Progress, std::nullopt, 16384}).dump(),
              R"({"data":{"chunkLength":16384},"event":"Progress"})");
    EXPECT_EQ(shell::download_event_json({Kind::Finished, std::nullopt, 0}).dump(), R"({"event":"Finished"})");
}

// The endpoint is the first configured one, and a key id prints as 16 hex characters for its 8
// bytes.
TEST(UpdaterSettings, ComeFromTheApplicationContext) {
    const auto context = generate_app_context({});
    const auto settings = shell::updater_settings_from_context(context);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings.value().endpoint, context.plugins["updater"]["endpoints"][0]);
    EXPECT_TRUE(settings.value().endpoint.ends_with("/updates/windows/latest.json"));
    EXPECT_EQ(shell::to_string(settings.value().current_version), "0.2.20");
    EXPECT_EQ(shell::key_id_text(settings.value().public_key.key_id).size(), 16u);
}

// Each row changes one setting through a JSON pointer on a fresh context: an HTTP endpoint, no
// endpoints, a public key that does not parse, and an unknown install mode.
TEST(UpdaterSettings, UnusableSettingsStopTheSetUp) {
    const std::pair<const char*, base::Json> rows[] = {
        {"/endpoints", base::Json::array({"http://localhost:8443/updates/windows/latest.json"})},
        {"/endpoints", base::Json::array()},
        {"/pubkey", "dW50cnVzdGVk"},
        {"/windows/installMode", "quiet"},
    };
    for (const auto& [pointer, value] : rows) {
        auto context = generate_app_context({});
        context.plugins["updater"][base::Json::json_pointer(pointer)] = value;
        EXPECT_FALSE(shell::updater_settings_from_context(context)) << pointer << " = " << value.dump();
    }
}

}  // namespace
