// WASAPI capture under wine, fed by a PulseAudio server that
// scripts/windows-tests.sh starts with a sine source as the default input.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/capture_streams.h"

namespace {

using namespace std::chrono_literals;

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool pulse_for_wine() {
    const char* flag = std::getenv("VELKARO_TEST_PULSE");
    return flag && *flag;
}

// Half a second of a running capture's audio, with a generous guard
// against a stuck device; the RMS of it.
double rms_of_half_a_second(audio::DownmixedCapture& capture) {
    std::vector<float> samples;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (samples.size() < 8000 && std::chrono::steady_clock::now() < deadline) {
        auto more = capture.buffer->take_all();
        samples.insert(samples.end(), more.begin(), more.end());
        std::this_thread::sleep_for(20ms);
    }
    if (samples.size() < 8000) return -1;
    double energy = 0;
    for (std::size_t i = samples.size() - 8000; i < samples.size(); ++i) energy += samples[i] * samples[i];
    return std::sqrt(energy / 8000);
}

// The script plays a steady tone into the default output, whose monitor is
// the default input; silence would measure 0.
TEST(WasapiCaptureLive, TheDefaultMicrophoneArrivesDownMixedAt16k) {
    if (!pulse_for_wine()) GTEST_SKIP() << "no PulseAudio server for wine (scripts/windows-tests.sh starts one)";
    auto capture = audio::open_microphone(audio::default_audio_host());
    ASSERT_TRUE(capture.ok()) << capture.error();
    EXPECT_EQ(capture.value().send_rate, 16000u);
    const double rms = rms_of_half_a_second(capture.value());
    ASSERT_GE(rms, 0) << "the capture delivered too little audio";
    EXPECT_GT(rms, 0.05) << "rms " << rms;
}

TEST(WasapiCaptureLive, LoopbackOfTheDefaultOutput) {
    if (!pulse_for_wine()) GTEST_SKIP() << "no PulseAudio server for wine (scripts/windows-tests.sh starts one)";
    if (running_under_wine()) {
        GTEST_SKIP() << "wine 8 refuses WASAPI loopback of a render endpoint (AUDCLNT_E_WRONG_ENDPOINT_TYPE); "
                        "loopback capture is tested live on Linux";
    }
    auto capture = audio::open_loopback_capture(audio::default_audio_host(), "no output device", "[test] ");
    ASSERT_TRUE(capture.ok()) << capture.error();
    const double rms = rms_of_half_a_second(capture.value());
    ASSERT_GE(rms, 0) << "the capture delivered too little audio";
    EXPECT_GT(rms, 0.05) << "rms " << rms;
}

}  // namespace
