// WASAPI backend: the default capture endpoint for the microphone, loopback
// of the default render endpoint for system audio. Each stream's COM work
// runs on its own capture thread, which also calls the data callback, so
// no interface pointer crosses threads.
#include "audio/capture_device_wasapi.h"

#include <windows.h>

#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/thread.h"
#include "platform/win32_handle.h"
#include "platform/windows_error.h"

namespace audio {

namespace {

using platform::ComApartment;
using platform::ComPtr;
using platform::UniqueHandle;

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, spelled out to spare an extra library.
constexpr GUID IEEE_FLOAT_SUBTYPE = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Passes the HRESULT's bits to the shared Windows message formatter.
std::string hresult_text(HRESULT result) { return platform::windows_error_text(static_cast<unsigned long>(result)); }

// Uses a fresh enumerator each time; the callers have a ComApartment open on the calling thread
// first.
base::Result<ComPtr<IMMDevice>> open_device(const std::wstring& id) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  enumerator.put_void());
    if (FAILED(hr)) return base::fail(hresult_text(hr));
    ComPtr<IMMDevice> device;
    hr = enumerator->GetDevice(id.c_str(), device.put());
    if (FAILED(hr)) return base::fail(hresult_text(hr));
    return device;
}

// Activates a new client from the endpoint id on each call, so each stream's client is created on
// the thread that uses it.
base::Result<ComPtr<IAudioClient>> activate_client(const std::wstring& id) {
    auto device = open_device(id);
    if (!device) return base::fail(device.error());
    ComPtr<IAudioClient> client;
    const HRESULT hr = device.value()->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
    if (FAILED(hr)) return base::fail(hresult_text(hr));
    return client;
}

// The engine's default period in milliseconds (at least 1), or 10 ms when
// the client does not say.
DWORD packet_wait_ms(IAudioClient& client) {
    // The period comes in 100 ns units. 101587 units gives 10 ms, and 5000 units gives 0, which is
    // raised to 1.
    constexpr DWORD FALLBACK_MS = 10;
    constexpr REFERENCE_TIME UNITS_PER_MS = 10000;  // 100 ns units
    REFERENCE_TIME period = 0;
    if (FAILED(client.GetDevicePeriod(&period, nullptr)) || period <= 0) return FALLBACK_MS;
    return static_cast<DWORD>(std::max<REFERENCE_TIME>(1, period / UNITS_PER_MS));
}

// Requests interleaved 32-bit float. For example 2 channels at 48000 Hz give nBlockAlign 8 and
// nAvgBytesPerSec 384000. A channel mask of 0 assigns no speaker positions.
WAVEFORMATEXTENSIBLE float_format(const StreamConfig& config) {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = config.channels;
    format.Format.nSamplesPerSec = config.sample_rate;
    format.Format.wBitsPerSample = 32;
    format.Format.nBlockAlign = static_cast<WORD>(config.channels * sizeof(float));
    format.Format.nAvgBytesPerSec = config.sample_rate * format.Format.nBlockAlign;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = 0;
    format.SubFormat = IEEE_FLOAT_SUBTYPE;
    return format;
}

// Each stream owns one thread that runs every COM call. build() waits on built_ for the set-up
// result, play() sets start_ and waits on played_ for Start's outcome, and the destructor sets
// stop_ and joins. Both events are manual-reset, so once set they stay set for every later wait.
class WasapiStream final : public CaptureStream {
public:
    WasapiStream(AudioClientActivator activate, bool loopback, StreamConfig config, DataCallback on_data,
                 ErrorCallback on_error)
        : activate_(std::move(activate)),
          loopback_(loopback),
          config_(config),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)),
          start_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    // Setting stop_ ends the thread whether it waits for start or runs the capture loop. Joining
    // ensures no callback runs once the members are destroyed.
    ~WasapiStream() override {
        if (thread_.joinable()) {
            SetEvent(stop_.get());
            thread_.join();
        }
    }

    // Starts the capture thread and waits until it has set the client up.
    base::Result<void> build() {
        // A failed CreateEventW in the initialiser list leaves a null handle, reported here before
        // any thread starts.
        if (!start_ || !stop_) return base::fail(platform::last_windows_error_text());
        auto built = built_.get_future();
        try {
            // The thread uses this; the destructor's join keeps the object alive until the thread
            // has ended.
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
            return base::fail(std::string("the capture thread could not be started: ") + error.what());
        }
        // Blocks until run() sets built_, which it does on every set-up path, success or failure.
        return built.get();
    }

    // Waits for played_, which run() sets right after calling Start.
    base::Result<void> play() override {
        auto played = played_.get_future();
        SetEvent(start_.get());
        return played.get();
    }

private:
    void run() {
        platform::set_current_thread_name(loopback_ ? "capture-output" : "capture-mic");
        // Declared before client and capture, so those COM pointers are released before the
        // apartment ends.
        ComApartment apartment;
        auto client = activate_();
        if (!client) {
            built_.set_value(base::fail(client.error()));
            return;
        }
        // Auto-reset: the engine signals it each time a buffer is ready, and each wait consumes
        // one signal.
        UniqueHandle ready(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        auto format = float_format(config_);
        // AUTOCONVERTPCM with SRC_DEFAULT_QUALITY lets the shared engine convert its mix format
        // and rate to the float format requested here.
        DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                      AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
        if (loopback_) flags |= AUDCLNT_STREAMFLAGS_LOOPBACK;
        // A zero duration asks for the engine's default buffer.
        HRESULT hr = client.value()->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, 0, 0,
                                                reinterpret_cast<WAVEFORMATEX*>(&format), nullptr);
        // Each step runs only if the previous ones succeeded, so hr holds the first failure.
        if (SUCCEEDED(hr)) hr = client.value()->SetEventHandle(ready.get());
        ComPtr<IAudioCaptureClient> capture;
        if (SUCCEEDED(hr)) hr = client.value()->GetService(__uuidof(IAudioCaptureClient), capture.put_void());
        UINT32 buffer_frames = 0;
        if (SUCCEEDED(hr)) hr = client.value()->GetBufferSize(&buffer_frames);
        if (FAILED(hr)) {
            built_.set_value(base::fail(hresult_text(hr)));
            return;
        }
        // Silent packets are handed on as zeros without allocating then.
        silence_.assign(static_cast<std::size_t>(buffer_frames) * config_.channels, 0.0f);
        built_.set_value({});

        const HANDLE start_or_stop[] = {stop_.get(), start_.get()};
        // Stop is listed first, so it wins when both are set. A stop before play ends the thread
        // without setting played_.
        if (WaitForMultipleObjects(2, start_or_stop, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        hr = client.value()->Start();
        // played_ is set before any early return, so play() never waits forever.
        played_.set_value(FAILED(hr) ? base::Result<void>(base::fail(hresult_text(hr))) : base::Result<void>());
        if (FAILED(hr)) return;

        // Event-driven loopback never signals on Windows 10 before 1703: the
        // wait ends after a device period, and what is ready is read either way.
        const DWORD packet_wait = packet_wait_ms(*client.value().get());
        bool failed = false;
        const HANDLE stop_or_data[] = {stop_.get(), ready.get()};
        for (;;) {
            const DWORD woke = WaitForMultipleObjects(2, stop_or_data, FALSE, packet_wait);
            // Only a stop or a failed wait ends the loop; the stream's destruction is what sets
            // stop.
            if (woke != WAIT_OBJECT_0 + 1 && woke != WAIT_TIMEOUT) break;
            if (failed) continue;
            hr = drain(*capture.get());
            if (FAILED(hr)) {
                // Reported once; the stream stays open but delivers nothing more.
                failed = true;
                on_error_(hresult_text(hr));
            }
        }
        client.value()->Stop();
    }

    // Reads packets until the next size is 0. Each GetBuffer is matched by ReleaseBuffer for the
    // same frame count, so the engine can reuse the space.
    HRESULT drain(IAudioCaptureClient& capture) {
        for (;;) {
            UINT32 packet = 0;
            HRESULT hr = capture.GetNextPacketSize(&packet);
            if (FAILED(hr) || packet == 0) return hr;
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            hr = capture.GetBuffer(&data, &frames, &flags, nullptr, nullptr);
            if (FAILED(hr)) return hr;
            const std::size_t count = static_cast<std::size_t>(frames) * config_.channels;
            // A silent or null packet is handed on as zeros, capped at the buffer size allocated
            // at set-up.
            if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) || !data) {
                on_data_(std::span<const float>(silence_.data(), std::min(count, silence_.size())));
            } else {
                // count = frames × channels interleaved floats, in the format requested at
                // Initialize.
                on_data_(std::span<const float>(reinterpret_cast<const float*>(data), count));
            }
            hr = capture.ReleaseBuffer(frames);
            if (FAILED(hr)) return hr;
        }
    }

    AudioClientActivator activate_;
    bool loopback_;
    StreamConfig config_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    UniqueHandle start_;
    UniqueHandle stop_;
    std::vector<float> silence_;
    // Set exactly once by run() on every set-up path; played_ is set only once the start event
    // arrives.
    std::promise<base::Result<void>> built_;
    std::promise<base::Result<void>> played_;
    std::thread thread_;
};

class WasapiDevice final : public CaptureDevice {
public:
    WasapiDevice(std::wstring id, bool loopback) : id_(std::move(id)), loopback_(loopback) {}

    // The shared-mode mix format: what the engine runs the endpoint at.
    base::Result<StreamConfig> default_config() override {
        // default_config may run on any thread, so it opens an apartment of its own for this call.
        ComApartment apartment;
        auto client = activate_client(id_);
        if (!client) return base::fail(client.error());
        WAVEFORMATEX* raw = nullptr;
        const HRESULT hr = client.value()->GetMixFormat(&raw);
        if (FAILED(hr)) return base::fail(hresult_text(hr));
        // The mix format is allocated by COM and freed through the CoTaskMem deleter.
        std::unique_ptr<WAVEFORMATEX, platform::CoTaskMemDeleter> format(raw);
        // Only the channel count and rate are used; the stream requests float anyway and relies on
        // the engine's conversion.
        return StreamConfig{format->nChannels, format->nSamplesPerSec};
    }

    base::Result<std::unique_ptr<CaptureStream>> build_input_stream(const StreamConfig& config,
                                                                      DataCallback on_data,
                                                                      ErrorCallback on_error) override {
        // The id is copied into the activator, which runs later on the capture thread.
        return build_wasapi_stream([id = id_] { return activate_client(id); }, loopback_, config, std::move(on_data),
                                   std::move(on_error));
    }

private:
    std::wstring id_;
    bool loopback_;
};

class WasapiHost final : public AudioHost {
public:
    std::unique_ptr<CaptureDevice> default_input_device() override { return device(eCapture); }
    std::unique_ptr<CaptureDevice> default_output_device() override { return device(eRender); }

private:
    // Resolves the default endpoint with the console role at call time and keeps only its id
    // string, so no interface pointer outlives this apartment. Every failure returns null, the
    // same as no device.
    static std::unique_ptr<CaptureDevice> device(EDataFlow flow) {
        ComApartment apartment;
        ComPtr<IMMDeviceEnumerator> enumerator;
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                    enumerator.put_void()))) {
            return nullptr;
        }
        ComPtr<IMMDevice> endpoint;
        if (FAILED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, endpoint.put()))) return nullptr;
        LPWSTR raw_id = nullptr;
        if (FAILED(endpoint->GetId(&raw_id))) return nullptr;
        std::unique_ptr<wchar_t, platform::CoTaskMemDeleter> id(raw_id);
        // A render endpoint becomes a loopback device.
        return std::make_unique<WasapiDevice>(std::wstring(id.get()), flow == eRender);
    }
};

}  // namespace

base::Result<std::unique_ptr<CaptureStream>> build_wasapi_stream(AudioClientActivator activate, bool loopback,
                                                                   const StreamConfig& config, DataCallback on_data,
                                                                   ErrorCallback on_error) {
    auto stream =
        std::make_unique<WasapiStream>(std::move(activate), loopback, config, std::move(on_data), std::move(on_error));
    // On failure the stream is destroyed here; its thread has already returned, so the
    // destructor's join ends at once.
    if (auto built = stream->build(); !built) return base::fail(built.error());
    return std::unique_ptr<CaptureStream>(std::move(stream));
}

AudioHost& default_audio_host() {
    static WasapiHost host;
    return host;
}

}  // namespace audio
