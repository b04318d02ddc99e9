/*
 * Tests the audio permission checks against in-memory fakes instead of the system registry and
 * audio library. Registry stores values by root and key path, answers only for the value named
 * "Value", and holds text as little-endian UTF-16 as registry strings are stored. Host hands out
 * Device objects whose default config, stream building and stream count are set from a Devices
 * description. The tests cover which stored values read as Deny, UTF-16 decoding, the three keys
 * that can deny the microphone, the JSON status and log lines of check_audio_permissions, the
 * fixed answer of request_audio_permissions and the settings page chosen for a pane name.
 */
#include <gtest/gtest.h>

#include <map>

#include "desktop/audio_permissions.h"

namespace {

using desktop::RegistryRoot;
using desktop::RegistryValue;
using desktop::RegistryValueType;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Writes the low byte, then the high byte, of each code unit, so u"A" becomes {0x41, 0x00}.
// Surrogate pairs go out as their two units, and no terminator is added.
std::vector<std::uint8_t> utf16(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(std::uint8_t(unit & 0xff));
        bytes.push_back(std::uint8_t(unit >> 8));
    }
    return bytes;
}

class Registry final : public desktop::RegistryReader {
public:
    std::map<std::pair<RegistryRoot, std::string>, RegistryValue> values;
    void set(RegistryRoot root, std::string_view path, const std::u16string& text,
             RegistryValueType type = RegistryValueType::String) {
        values[{root, std::string(path)}] = RegistryValue{type, utf16(text)};
    }
    std::optional<RegistryValue> read_value(RegistryRoot root, std::string_view path, std::string_view name) override {
        // Any value name other than "Value" reads as absent, so the code under test must ask for
        // exactly that name.
        if (name != "Value") return std::nullopt;
        auto it = values.find({root, std::string(path)});
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
};

const auto HKLM = RegistryRoot::LocalMachine;
const auto HKCU = RegistryRoot::CurrentUser;
const std::string_view MIC = desktop::MICROPHONE_CONSENT_KEY;
// The desktop-apps key is the consent key with \NonPackaged appended.
const std::string NON_PACKAGED = std::string(desktop::MICROPHONE_CONSENT_KEY) + "\\NonPackaged";

TEST(ConsentStore, DenyInAnyCaseAndNothingElse) {
    const struct {
        std::u16string text;
        RegistryValueType type;
        bool deny;
    } cases[] = {
        {u"Deny", RegistryValueType::String, true},
        {u"DENY", RegistryValueType::String, true},
        {u"dEnY", RegistryValueType::ExpandString, true},
        {std::u16string(u"Deny\0\0", 6), RegistryValueType::MultiString, true},
        {u"Allow", RegistryValueType::String, false},
        {u"Deny ", RegistryValueType::String, false},
        {u"Denying", RegistryValueType::String, false},
        {u"", RegistryValueType::String, false},
        {u"Deny", RegistryValueType::Other, false},
    };
    // Only the text Deny, in any letter case, counts. It may be a String, an ExpandString, or a
    // MultiString with trailing NULs. A trailing space, a longer word, empty text, the Other type
    // or a missing value never deny.
    for (const auto& c : cases) {
        Registry registry;
        registry.set(HKCU, MIC, c.text, c.type);
        EXPECT_EQ(desktop::registry_value_is_deny(registry, HKCU, MIC), c.deny)
            << testing::PrintToString(std::string(c.text.begin(), c.text.end()));
    }
    Registry empty;
    EXPECT_FALSE(desktop::registry_value_is_deny(empty, HKCU, MIC));
}

TEST(ConsentStore, TextIsDecodedFromUtf16) {
    // Non-ASCII text including a surrogate pair must come back as UTF-8, and the odd trailing byte
    // is dropped.
    RegistryValue value{RegistryValueType::String, utf16(u"D\u00e9ny \U0001F600")};
    value.data.push_back(0);  // an odd trailing byte is no code unit
    EXPECT_EQ(desktop::registry_text(value), "D\xc3\xa9ny \xf0\x9f\x98\x80");
    // An unpaired surrogate unit makes the whole result nullopt rather than producing a
    // replacement character.
    EXPECT_EQ(desktop::registry_text({RegistryValueType::String, utf16(u"\xd800x")}), std::nullopt);
}

TEST(ConsentStore, AnyOfTheThreeKeysDenies) {
    const struct {
        const char* name;
        RegistryRoot root;
        std::string path;
        bool denied;
    } cases[] = {
        {"device-wide switch", HKLM, std::string(MIC), true},
        {"user's switch", HKCU, std::string(MIC), true},
        {"desktop apps switch", HKCU, NON_PACKAGED, true},
        {"a machine-wide desktop apps key is not read", HKLM, NON_PACKAGED, false},
    };
    for (const auto& c : cases) {
        Registry registry;
        // Both Allow values are set first, so only the case's Deny can cause a denial. When the
        // case uses one of these keys, set replaces its Allow.
        registry.set(HKLM, MIC, u"Allow");
        registry.set(HKCU, MIC, u"Allow");
        registry.set(c.root, c.path, u"Deny");
        EXPECT_EQ(desktop::microphone_denied(registry), c.denied) << c.name;
    }
}

// An audio library whose devices can be taken away or made to fail.
class Device final : public audio::CaptureDevice {
public:
    // These fields set how the device behaves: whether its config can be read, a build failure
    // message, and an optional counter bumped on each successful stream build.
    bool config_ok = true;
    std::string build_error;
    int* streams_built = nullptr;
    base::Result<audio::StreamConfig> default_config() override {
        if (!config_ok) return base::fail("no config");
        return audio::StreamConfig{2, 48000};
    }
    base::Result<std::unique_ptr<audio::CaptureStream>> build_input_stream(const audio::StreamConfig&,
                                                                             audio::DataCallback,
                                                                             audio::ErrorCallback) override {
        // A non-empty build_error fails before the counter is touched, so streams_built counts
        // only built streams.
        if (!build_error.empty()) return base::fail(build_error);
        if (streams_built) ++*streams_built;
        struct Stream final : audio::CaptureStream {
            // play always fails, so a check that started the probe stream would get an error
            // instead of a silent success.
            base::Result<void> play() override { return base::fail("the probe must not start its stream"); }
        };
        return std::unique_ptr<audio::CaptureStream>(std::make_unique<Stream>());
    }
};

struct Devices {
    bool input = true, input_config = true, output = true, output_config = true;
    std::string build_error;
};

struct Host final : audio::AudioHost {
    explicit Host(Devices d) : input(d.input), input_config(d.input_config), output(d.output),
                               output_config(d.output_config), build_error(d.build_error) {}
    bool input, input_config, output, output_config;
    std::string build_error;
    int streams_built = 0;
    // Only the output device gets build_error and the stream counter, so stream building is
    // exercised only through the output side.
    std::unique_ptr<audio::CaptureDevice> default_input_device() override {
        if (!input) return nullptr;
        auto device = std::make_unique<Device>();
        device->config_ok = input_config;
        return device;
    }
    std::unique_ptr<audio::CaptureDevice> default_output_device() override {
        if (!output) return nullptr;
        auto device = std::make_unique<Device>();
        device->config_ok = output_config;
        device->build_error = build_error;
        device->streams_built = &streams_built;
        return device;
    }
};

TEST(AudioPermissions, CheckNeverFailsAndLogsOnlyABrokenProbe) {
    const struct {
        const char* name;
        Devices devices;
        bool deny;
        std::string mic;
        bool screen;
        std::string log;
    } cases[] = {
        {"all well", Devices{}, false, "authorized", true, "[permissions] mic=authorized screen_recording=true\n"},
        {"no microphone, speakers", Devices{false, true, true, true, ""}, false, "no_device", true,
         "[permissions] mic=no_device screen_recording=true\n"},
        {"unreadable input config", Devices{true, false, true, true, ""}, false, "no_device", true,
         "[permissions] mic=no_device screen_recording=true\n"},
        {"denied", Devices{}, true, "denied", true, "[permissions] mic=denied screen_recording=true\n"},
        {"no output device", Devices{true, true, false, true, ""}, false, "authorized", false,
         "[permissions] mic=authorized screen_recording=false\n"},
        {"unreadable output config", Devices{true, true, true, false, ""}, false, "authorized", false,
         "[permissions] mic=authorized screen_recording=false\n"},
        {"probe cannot be built", Devices{true, true, true, true, "Connection refused"}, false, "authorized", false,
         "[permissions] System audio probe failed: Connection refused\n"
         "[permissions] mic=authorized screen_recording=false\n"},
    };
    // Expected results: with no input device or an unreadable input config, mic is no_device. A
    // Deny gives denied. screen_recording is true only when the output device exists, its config
    // reads and the probe stream builds. Only a build failure adds a log line before the summary
    // line.
    for (const auto& c : cases) {
        Host host(c.devices);
        Registry registry;
        if (c.deny) registry.set(HKCU, MIC, u"Deny");
        CaptureStderr();
        const auto status = desktop::check_audio_permissions(host, registry);
        EXPECT_EQ(GetCapturedStderr(), c.log) << c.name;
        EXPECT_EQ(status.dump(), base::Json({{"mic", c.mic}, {"screen_recording", c.screen}}).dump()) << c.name;
        // The first key of the status object must be mic.
        EXPECT_EQ(status.begin().key(), "mic") << c.name;
    }
}

TEST(AudioPermissions, RequestAnswersTheSameEveryTime) {
    for (int i = 0; i < 2; ++i) {
        // Two calls must give identical JSON, so the answer carries no state between calls.
        EXPECT_EQ(desktop::request_audio_permissions().dump(),
                  R"({"mic_requested":true,"screen_recording_requested":true})");
    }
}

TEST(AudioPermissions, OnlyTheExactPaneNameOpensTheMicrophonePage) {
    EXPECT_EQ(desktop::settings_page_for("microphone"), "ms-settings:privacy-microphone");
    // Only the exact lowercase "microphone" maps to the privacy page. Other case, spaces, empty
    // text and even the page address itself fall back to the sound page.
    for (const char* pane : {"Microphone", "sound", "", "microphone ", "ms-settings:privacy-microphone"}) {
        EXPECT_EQ(desktop::settings_page_for(pane), "ms-settings:sound") << '"' << pane << '"';
    }
}

}  // namespace
