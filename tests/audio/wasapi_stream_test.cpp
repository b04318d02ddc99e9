// The WASAPI capture stream over a scripted audio client: packets go to the
// data callback, and a device that fails mid-stream is reported once with
// the system's text and ends a running session with the capture-stopped
// error.
#include <windows.h>

#include <audioclient.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_device_wasapi.h"
#include "audio/capture_streams.h"
#include "audio/system_audio_session.h"
#include "event_recorder.h"
#include "platform/com_object.h"
#include "platform/windows_error.h"
#include "session_fakes.h"

namespace {

using namespace std::chrono_literals;

// Picks which of the three capture-client calls a scripted failure hits. DeviceScript compares it
// against the call being made, and each row of the first test's table names one.
enum class FailingCall { NextPacketSize, GetBuffer, ReleaseBuffer };

// next_packet divides a packet's sample count by this channel count, so the 960 samples of PACKET
// are reported as 480 frames.
constexpr audio::StreamConfig STEREO_48K{2, 48000};
// 10 ms of stereo at 48 kHz.
const std::vector<float> PACKET(960, 0.25f);

// What the device does, shared by the fake client, its capture service
// and the test.
class DeviceScript {
public:
    // A packet the device has captured; the stream is woken for it.
    void deliver(std::vector<float> packet) {
        // The push and the signal happen under one lock. The event is set only once SetEventHandle
        // has supplied it and never_signal has not been called; before that, packets just queue.
        std::lock_guard lock(mutex_);
        packets_.push_back(std::move(packet));
        if (ready_ && signals_) SetEvent(ready_);
    }
    // The capture event is never set, as with loopback on Windows 10 before
    // version 1703.
    void never_signal() {
        // After this, deliver and fail only queue packets, so the stream has to reach them without
        // the event being set.
        std::lock_guard lock(mutex_);
        signals_ = false;
    }
    // From now on `call` fails with `result` (the device is gone). The
    // stream is woken with a packet pending, so every call is reached.
    void fail(FailingCall call, HRESULT result) {
        // A later fail replaces an earlier one, and nothing clears it, so every later call of that
        // kind keeps failing with the same result.
        std::lock_guard lock(mutex_);
        failure_ = {call, result};
        packets_.push_back(PACKET);
        if (ready_ && signals_) SetEvent(ready_);
    }

    // Used by ReleaseBuffer, which reads no packet. Only the matching call gets the scripted
    // result.
    HRESULT outcome(FailingCall call) {
        std::lock_guard lock(mutex_);
        return failure_ && failure_->first == call ? failure_->second : S_OK;
    }
    // The call's outcome and, when it succeeds, the next packet, read in one
    // step: a failure scripted between the two must not let its packet in.
    HRESULT next_packet(FailingCall call, UINT32* frames, BYTE** data) {
        std::lock_guard lock(mutex_);
        // Checking the failure under the same lock as the read means a GetBuffer that fails never
        // exposes the packet that fail queued.
        if (failure_ && failure_->first == call) return failure_->second;
        *frames = packets_.empty() ? 0 : static_cast<UINT32>(packets_.front().size() / STEREO_48K.channels);
        // The pointer points into the front packet's own storage and stays valid until pop removes
        // that packet. deque push_back leaves existing elements in place, so later deliveries do
        // not move it.
        if (data) *data = *frames > 0 ? reinterpret_cast<BYTE*>(packets_.front().data()) : nullptr;
        return S_OK;
    }
    // Called from the fake SetEventHandle. Until then, deliver and fail queue without signalling.
    void set_ready(HANDLE ready) {
        std::lock_guard lock(mutex_);
        ready_ = ready;
    }
    void pop() {
        {
            std::lock_guard lock(mutex_);
            packets_.pop_front();
        }
        // Notifying after the lock is released wakes wait_until_taken, which rechecks the queue
        // under the lock.
        taken_.notify_all();
    }
    // Until the stream has released every packet delivered so far.
    bool wait_until_taken() {
        std::unique_lock lock(mutex_);
        // Returns false if packets are still queued after 20 s; callers turn that into an
        // assertion failure instead of hanging.
        return taken_.wait_for(lock, 20s, [this] { return packets_.empty(); });
    }

private:
    // Guards every field below. taken_ is notified whenever a packet is popped.
    std::mutex mutex_;
    std::condition_variable taken_;
    // The front packet is the one the stream is reading; it stays queued until ReleaseBuffer
    // succeeds.
    std::deque<std::vector<float>> packets_;
    // Empty means every call succeeds.
    std::optional<std::pair<FailingCall, HRESULT>> failure_;
    // The stream's capture event as handed to SetEventHandle; null until then.
    HANDLE ready_ = nullptr;
    bool signals_ = true;
};

template <class Interface>
using FakeCom = platform::ComObject<platform::ImplementsUuid<Interface>>;

// Serves the stream's reads from the shared script, so the test controls the packets and the
// failures.
class FakeCaptureClient final : public FakeCom<IAudioCaptureClient> {
public:
    explicit FakeCaptureClient(std::shared_ptr<DeviceScript> script) : script_(std::move(script)) {}

    // The position arguments are ignored. The frames and the data pointer come from one locked
    // read.
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*, UINT64*) override {
        if (const HRESULT failed = script_->next_packet(FailingCall::GetBuffer, frames, data); FAILED(failed)) {
            return failed;
        }
        *flags = 0;
        // AUDCLNT_S_BUFFER_EMPTY is a success code. An empty queue therefore passes FAILED checks
        // and yields no data.
        return *frames > 0 ? S_OK : AUDCLNT_S_BUFFER_EMPTY;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override {
        // A scripted failure returns before pop, so the failed packet stays queued. The frame
        // count is ignored and the whole front packet is dropped.
        if (const HRESULT failed = script_->outcome(FailingCall::ReleaseBuffer); FAILED(failed)) return failed;
        script_->pop();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
        // Passing nullptr for data means only the frame count is written.
        return script_->next_packet(FailingCall::NextPacketSize, frames, nullptr);
    }

private:
    std::shared_ptr<DeviceScript> script_;
};

// Initialize, Start, Stop and SetEventHandle succeed, GetBufferSize reports 4800 frames (0.1 s at
// 48 kHz), and the other queries return E_NOTIMPL.
class FakeAudioClient final : public FakeCom<IAudioClient> {
public:
    explicit FakeAudioClient(std::shared_ptr<DeviceScript> script) : script_(std::move(script)) {}

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD, REFERENCE_TIME, REFERENCE_TIME, const WAVEFORMATEX*,
                                         LPCGUID) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
        *frames = 4800;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    // Handing the event to the script is what lets deliver and fail wake the stream.
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE ready) override {
        script_->set_ready(ready);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** out) override {
        // Only the capture-client service is offered. Each call builds a new FakeCaptureClient
        // over the same script.
        if (riid != __uuidof(IAudioCaptureClient)) return E_NOINTERFACE;
        *out = static_cast<IAudioCaptureClient*>(new FakeCaptureClient(script_));
        return S_OK;
    }

private:
    std::shared_ptr<DeviceScript> script_;
};

// Each call of the returned activator creates a fresh FakeAudioClient over one shared script, so
// every client a stream makes sees the same scripted device.
audio::AudioClientActivator activator(std::shared_ptr<DeviceScript> script) {
    return [script]() -> base::Result<platform::ComPtr<IAudioClient>> {
        platform::ComPtr<IAudioClient> client;
        *client.put() = new FakeAudioClient(script);
        return client;
    };
}

// What the stream handed to its callbacks.
struct Delivered {
    // Guards samples and errors. wait checks its predicate with this lock held, so predicates may
    // read both fields directly.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t samples = 0;
    std::vector<std::string> errors;

    audio::DataCallback data() {
        // Counts samples, not frames: one PACKET adds 960.
        return [this](std::span<const float> block) {
            {
                std::lock_guard lock(mutex);
                samples += block.size();
            }
            changed.notify_all();
        };
    }
    audio::ErrorCallback error() {
        // Every report is kept, so a failure reported twice would show up as two entries.
        return [this](const std::string& description) {
            {
                std::lock_guard lock(mutex);
                errors.push_back(description);
            }
            changed.notify_all();
        };
    }
    // Returns false if done is still false after 20 s.
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, done);
    }
};

TEST(WasapiStream, ADeviceThatFailsIsReportedOnceWithTheSystemsTextAndDeliversNothingMore) {
    const struct {
        const char* name;
        FailingCall call;
        HRESULT result;
        // For a ReleaseBuffer failure, GetBuffer has already handed out the queued packet, so the
        // data callback receives its 960 samples before the release fails. The other two failures
        // come before any data is read, so they add nothing.
        std::size_t samples_of_the_last_packet;
    } cases[] = {
        {"the next packet's size, device unplugged", FailingCall::NextPacketSize, AUDCLNT_E_DEVICE_INVALIDATED, 0},
        {"the buffer, audio service stopped", FailingCall::GetBuffer, AUDCLNT_E_SERVICE_NOT_RUNNING, 0},
        {"the release, device unplugged", FailingCall::ReleaseBuffer, AUDCLNT_E_DEVICE_INVALIDATED, PACKET.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<DeviceScript>();
        Delivered delivered;
        auto stream = audio::build_wasapi_stream(activator(script), true, STEREO_48K, delivered.data(),
                                                 delivered.error());
        ASSERT_TRUE(stream.ok()) << stream.error();
        ASSERT_TRUE(stream.value()->play().ok());
        script->deliver(PACKET);
        // Both the delivery and the release are awaited, so the queue is empty when fail adds its
        // packet. That packet is then the only one the failing call can see.
        ASSERT_TRUE(delivered.wait([&] { return delivered.samples == PACKET.size(); }));
        ASSERT_TRUE(script->wait_until_taken());

        script->fail(c.call, c.result);
        ASSERT_TRUE(delivered.wait([&] { return !delivered.errors.empty(); }));
        // Later wake-ups find the stream silent; the stream's end joins its
        // thread, so what it would have done is done by then.
        script->deliver(PACKET);
        stream.value().reset();
        // Exactly one report is expected, carrying the system's text for the HRESULT.
        EXPECT_EQ(delivered.errors,
                  std::vector<std::string>{platform::windows_error_text(static_cast<unsigned long>(c.result))});
        // For example, ReleaseBuffer gives 960 + 960 = 1920, and the other cases give 960.
        EXPECT_EQ(delivered.samples, PACKET.size() + c.samples_of_the_last_packet);
    }
}

TEST(WasapiStream, PacketsArriveWhenTheCaptureEventNeverFires) {
    auto script = std::make_shared<DeviceScript>();
    script->never_signal();
    Delivered delivered;
    auto stream = audio::build_wasapi_stream(activator(script), true, STEREO_48K, delivered.data(), delivered.error());
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(stream.value()->play().ok());
    // With the event never set, all three packets (2880 samples) must still arrive within the 20 s
    // wait.
    for (int i = 0; i < 3; ++i) script->deliver(PACKET);
    EXPECT_TRUE(delivered.wait([&] { return delivered.samples == 3 * PACKET.size(); })) << delivered.samples;
    stream.value().reset();
    EXPECT_TRUE(delivered.errors.empty());
}

// An output device whose streams run over the scripted client.
class ScriptedOutputHost final : public audio::AudioHost {
public:
    explicit ScriptedOutputHost(std::shared_ptr<DeviceScript> script) : script_(std::move(script)) {}
    // There is no input device, so only the output device leads to the scripted client.
    std::unique_ptr<audio::CaptureDevice> default_input_device() override { return nullptr; }
    std::unique_ptr<audio::CaptureDevice> default_output_device() override {
        // Each call returns a new Device over the same script.
        return std::make_unique<Device>(script_);
    }

private:
    class Device final : public audio::CaptureDevice {
    public:
        explicit Device(std::shared_ptr<DeviceScript> script) : script_(std::move(script)) {}
        base::Result<audio::StreamConfig> default_config() override { return STEREO_48K; }
        // Uses the same builder as the direct stream tests, so the session captures through the
        // scripted client with the config it asks for.
        base::Result<std::unique_ptr<audio::CaptureStream>> build_input_stream(const audio::StreamConfig& config,
                                                                                 audio::DataCallback on_data,
                                                                                 audio::ErrorCallback on_error) override {
            return audio::build_wasapi_stream(activator(script_), true, config, std::move(on_data),
                                              std::move(on_error));
        }

    private:
        std::shared_ptr<DeviceScript> script_;
    };
    std::shared_ptr<DeviceScript> script_;
};

TEST(WasapiStream, ADeviceThatFailsMidSessionEndsItWithTheCaptureStoppedError) {
    auto script = std::make_shared<DeviceScript>();
    ScriptedOutputHost host(script);
    audio_test::FakeService service;
    auto peer = service.accept();
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t audio_messages = 0;
    peer->on_client_frame([&](audio_test::FakePeer&, const audio::testing::ClientFrame& frame) {
        // Only frames with opcode 0x2 are counted as audio messages.
        if (frame.opcode != 0x2) return;
        {
            std::lock_guard lock(mutex);
            ++audio_messages;
        }
        changed.notify_all();
    });
    audio_test::EventRecorder recorder;
    audio::SessionRunCell run_state;
    // The cell must be claimed before the session runs. The end of the test checks that it is back
    // to Free.
    ASSERT_TRUE(run_state.try_claim());
    const audio::SessionEnv env{&host, service.connector()};
    audio_test::SessionThread session{run_state, std::thread([&] { audio::run_system_audio_session({recorder.app(), "tok", ""}, run_state, env); })};

    // Packets are delivered only after a non-log entry with status "streaming" has been recorded.
    ASSERT_TRUE(recorder.wait_until([](const auto& entries) {
        for (const auto& entry : entries) {
            if (!entry.is_log && entry.payload.value("status", "") == "streaming") return true;
        }
        return false;
    }));
    script->deliver(PACKET);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return audio_messages > 0; })) << "no audio was sent";
    }
    script->fail(FailingCall::NextPacketSize, AUDCLNT_E_DEVICE_INVALIDATED);
    const auto failed_at = std::chrono::steady_clock::now();
    // The result is asserted only after join, so the session thread is joined even if the message
    // never comes.
    const bool ended = recorder.wait_until([](const auto& entries) {
        for (const auto& entry : entries) {
            if (!entry.is_log && entry.payload.value("message", "") == audio::CAPTURE_STOPPED_TEXT) return true;
        }
        return false;
    });
    // Measures from the scripted failure to the capture-stopped message, which must take under 2
    // s.
    const auto took = std::chrono::steady_clock::now() - failed_at;
    session.thread.join();

    ASSERT_TRUE(ended) << ::testing::PrintToString(recorder.statuses());
    EXPECT_LT(took, 2s);
    // The status carries the generic capture-stopped text, while the system's text for the HRESULT
    // appears in the log instead.
    EXPECT_EQ(recorder.statuses().back(), "error: " + std::string(audio::CAPTURE_STOPPED_TEXT));
    const std::string native =
        platform::windows_error_text(static_cast<unsigned long>(AUDCLNT_E_DEVICE_INVALIDATED));
    EXPECT_TRUE(recorder.has_log("[interview] Stream error: " + native)) << ::testing::PrintToString(recorder.logs());
    EXPECT_TRUE(peer->saw_close_stream());
    EXPECT_TRUE(peer->saw_user_stopped_close());
    EXPECT_EQ(run_state.get(), audio::SessionRunState::Free);
}

}  // namespace
