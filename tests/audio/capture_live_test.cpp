// Live checks against a private PulseAudio daemon with a null sink as the
// default output: what is played into it comes out of the loopback capture
// down-mixed to 16 kHz mono, and a whole system-audio session streams it to
// a TLS WebSocket peer on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio/audio_socket.h"
#include "audio/capture_streams.h"
#include "audio/downmix.h"
#include "audio/system_audio_session.h"
#include "event_recorder.h"
#include "net_test_peer.h"
#include "platform/child_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The limit for the daemon to start and for capture to arrive.
constexpr std::chrono::seconds GUARD{30};

// A pulseaudio daemon of our own: private runtime directory, a null sink
// "velkaro_null" at 48 kHz stereo as the default sink, anonymous access on
// a socket in that directory. The test process and its children reach it
// through PULSE_SERVER.
class PulseDaemon : public ::testing::Environment {
public:
    void SetUp() override {
        // Named by this process's id, so parallel test runs get separate directories.
        dir_ = fs::temp_directory_path() / ("velkaro-pulse-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "pulse");
        const std::string socket = (dir_ / "native").string();

        // -n skips the default configuration, so only the two -L modules load: the native protocol
        // on a private socket with anonymous access, and the null sink at 48 kHz stereo.
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--disallow-exit", "--use-pid-file=no", "--log-target=stderr",
                                         "--log-level=info", "-L",
                                         "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                                         "module-null-sink sink_name=velkaro_null rate=48000 channels=2"};
        // The daemon gets only these variables, so its home and runtime paths all lie in the
        // private directory. PATH is passed through from this process.
        std::vector<std::string> env = {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                                        "PULSE_RUNTIME_PATH=" + (dir_ / "pulse").string(),
                                        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "")};
        // The daemon's stderr, where its log goes, is the pipe's write end. The child closes the
        // read end.
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        // The parent keeps only the read end. With its own write end closed, reads return EOF once
        // the daemon exits.
        log_fd_ = pipe_fds[0];
        ASSERT_EQ(spawned, 0) << "pulseaudio could not be started";

        // An ASSERT in SetUp returns early and leaves ready_ false. Every test checks ready()
        // first.
        ASSERT_TRUE(wait_for_startup()) << "pulseaudio did not start:\n" << log_;
        // Keep draining the daemon's log so that it never blocks on it.
        drain_ = std::thread([fd = log_fd_] {
            // This thread ends when read returns 0 or fails, that is, once the daemon is gone.
            char chunk[4096];
            while (::read(fd, chunk, sizeof chunk) > 0) {
            }
        });
        ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        // Set last, only after the socket is known to work.
        ready_ = true;
    }

    // Kills and reaps the daemon before joining the drain thread. The drain only ends at EOF,
    // which comes when the daemon exits.
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (drain_.joinable()) drain_.join();
        if (log_fd_ >= 0) ::close(log_fd_);
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing during teardown.
        fs::remove_all(dir_, ignored);
    }

    static bool ready() { return ready_; }
    static const fs::path& dir() { return dir_; }

private:
    // Reads the daemon's log until it reports that it is up.
    bool wait_for_startup() {
        // The deadline also covers a daemon that writes log lines but never completes startup.
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        char chunk[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{log_fd_, POLLIN, 0};
            // Polls with a one-second timeout, so the deadline is checked at least once a second
            // even when the log is silent.
            if (::poll(&fd, 1, 1000) <= 0) continue;
            const ssize_t got = ::read(log_fd_, chunk, sizeof chunk);
            // EOF or a read error means the daemon exited before completing its startup.
            if (got <= 0) return false;
            log_.append(chunk, static_cast<std::size_t>(got));
            // Searching the whole accumulated log finds the marker even when it is split across
            // two reads.
            if (log_.find("Daemon startup complete") != std::string::npos) return true;
        }
        return false;
    }

    // Static, so tests can reach the directory and ready flag through the static accessors without
    // holding the environment.
    static inline fs::path dir_;
    static inline bool ready_ = false;
    pid_t pid_ = -1;
    int log_fd_ = -1;
    std::string log_;
    std::thread drain_;
};

// gtest takes ownership of the environment and runs its SetUp before all tests and TearDown after
// them.
const auto* const pulse_daemon = ::testing::AddGlobalTestEnvironment(new PulseDaemon);

struct Wav {
    std::uint32_t rate = 0;
    std::vector<float> samples;  // mono
};

// A 16-bit PCM mono WAV as espeak-ng writes it.
Wav read_wav(const fs::path& path) {
    // Reads the whole file. A missing file gives no bytes and an empty Wav.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Wav wav;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    // RIFF chunks start after the 12-byte RIFF/WAVE header. Each chunk has a four-byte id and a
    // four-byte size, and the loop needs both to fit.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.data() + at, 4);
        const std::uint32_t size = u32(at + 4);
        // The sample rate sits 4 bytes into the fmt chunk's body, at chunk start plus 12.
        if (id == "fmt ") wav.rate = u32(at + 12);
        if (id == "data") {
            // Reads 16-bit samples while two bytes fit in both the chunk and the file, scaling by
            // 32768 into [-1, 1).
            for (std::size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < bytes.size(); i += 2) {
                std::int16_t v = 0;
                std::memcpy(&v, bytes.data() + i, 2);
                wav.samples.push_back(static_cast<float>(v) / 32768.0f);
            }
        }
        // RIFF pads odd-sized chunks to even length; a 5-byte chunk moves at by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return wav;
}

// A plain sum of squares, not divided by length, so it grows with the sample count;
// expected_energy rescales for this.
double energy(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return sum;
}

// Speech made by espeak-ng, played into the default sink by paplay.
fs::path spoken_wav() {
    // Made once per run into the private directory, so both calls in a test read the same file.
    const fs::path wav = PulseDaemon::dir() / "spoken.wav";
    if (!fs::exists(wav)) {
        auto made = platform::run_and_wait({"espeak-ng", "-w", wav.string(), "Velkaro loopback capture check"});
        EXPECT_TRUE(made.ok() && made.value() == 0) << "espeak-ng failed";
    }
    return wav;
}

void play(const fs::path& wav) {
    // Plays into the null sink by name, so nothing depends on which sink the client defaults to.
    auto played = platform::run_and_wait({"paplay", "--device=velkaro_null", wav.string()});
    ASSERT_TRUE(played.ok()) << played.error();
    ASSERT_EQ(played.value(), 0) << "paplay failed";
}

// What a 16 kHz capture of `wav` should hold in energy: the same signal,
// counted at 16000 instead of the file's rate.
double expected_energy(const Wav& wav) { return energy(wav.samples) * 16000.0 / wav.rate; }

// The default output device must be the null sink's monitor, at the sink's 48 kHz stereo.
TEST(LoopbackCaptureLive, PlayedSpeechComesOutAt16kMono) {
    ASSERT_TRUE(PulseDaemon::ready());
    auto device = audio::default_audio_host().default_output_device();
    ASSERT_NE(device, nullptr) << "the null sink's monitor";
    auto config = device->default_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config.value().sample_rate, 48000u);
    EXPECT_EQ(config.value().channels, 2u);

    // The session's down-mixing, plus a notice to this test per block.
    auto buffer = std::make_shared<audio::SharedSampleBuffer>();
    // The down-mixer is set up from the device's real rate and channel count, converting them to
    // 16 kHz mono.
    audio::DownmixState state(buffer, config.value().sample_rate, config.value().channels);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<float> captured;
    // Each block is down-mixed into the shared buffer. Then everything in the buffer is moved into
    // captured under the mutex, and the waiter is woken.
    auto stream = device->build_input_stream(
        config.value(),
        [&](std::span<const float> block) {
            audio::downmix_data_callback(state, block);
            {
                std::lock_guard lock(mutex);
                const auto taken = buffer->take_all();
                captured.insert(captured.end(), taken.begin(), taken.end());
            }
            arrived.notify_all();
        },
        [](const std::string&) {});
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(stream.value()->play().ok());

    const Wav wav = read_wav(spoken_wav());
    // More than 1000 samples shows espeak-ng actually produced speech.
    ASSERT_GT(wav.samples.size(), 1000u);
    play(spoken_wav());
    // paplay returns once its audio has been played; wait for a quarter of a
    // second of capture after that, so the end of the speech is in.
    std::size_t played_until = 0;
    {
        // How much had been captured when paplay returned.
        std::lock_guard lock(mutex);
        played_until = captured.size();
    }
    {
        std::unique_lock lock(mutex);
        // 4000 more samples at 16 kHz is the quarter second the comment above asks for.
        ASSERT_TRUE(arrived.wait_for(lock, GUARD, [&] { return captured.size() >= played_until + 4000; }));
    }
    // Resetting the stream ends the callbacks, so captured can then be read without the mutex.
    stream.value().reset();

    const double got = energy(captured);
    // For a file at, say, 22050 Hz with energy E, the 16 kHz capture should hold about E × 16000 /
    // 22050 ≈ 0.73 E.
    const double want = expected_energy(wav);
    // Stores the ratio in the test's result output for inspection across runs.
    RecordProperty("energy_ratio", std::to_string(got / want));
    // The 0.6 to 1.4 window allows for resampling loss and for silence captured before and after
    // the speech.
    EXPECT_GT(got, 0.6 * want) << "captured " << captured.size() << " samples";
    EXPECT_LT(got, 1.4 * want) << "captured " << captured.size() << " samples";
}

TEST(LoopbackCaptureLive, OpenMicrophoneUsesTheDefaultSource) {
    ASSERT_TRUE(PulseDaemon::ready());
    audio_test::EventRecorder recorder;
    // The expected log line below shows the default source opened at 48 kHz stereo and sending 16
    // kHz mono.
    auto microphone = audio::open_microphone(audio::default_audio_host());
    ASSERT_TRUE(microphone.ok()) << microphone.error();
    EXPECT_EQ(microphone.value().send_rate, 16000u);
    EXPECT_TRUE(recorder.has_log("[mic] Opened at 48000Hz, 2ch - sending 16000Hz mono"))
        << ::testing::PrintToString(recorder.logs());
}

// A whole system-audio session over a real TLS WebSocket connection.
TEST(SystemAudioSessionLive, StreamsThePlayedAudioAndStopsGracefully) {
    ASSERT_TRUE(PulseDaemon::ready());
    // The session finds this peer only through the two variables set next, since its SessionEnv is
    // default-made.
    audio::testing::TlsTestPeer peer;
    ::setenv("VELKARO_API_HOST", ("localhost:" + std::to_string(peer.port())).c_str(), 1);
    ::setenv("VELKARO_EXTRA_CA_FILE", peer.ca_file().c_str(), 1);

    audio_test::EventRecorder recorder;
    audio::SessionRunCell run_state;
    ASSERT_TRUE(run_state.try_claim());
    std::thread session([&] {
        audio::run_system_audio_session(audio::SessionArgs{recorder.app(), "live token", "alpha"}, run_state,
                                        audio::SessionEnv{});
    });

    auto connection = peer.accept_tls();
    ASSERT_NE(connection, nullptr);
    const std::string request = connection->read_request();
    // The token's space is sent as '+', and the keyterms argument travels as a query parameter.
    EXPECT_NE(request.find("GET /api/audio-stream?token=live+token&encoding=linear16&sample_rate=16000&channels=1&keyterms=alpha "),
              std::string::npos)
        << request;
    connection->accept_upgrade(request);

    const Wav wav = read_wav(spoken_wav());
    play(spoken_wav());
    // A quarter of a second more audio, then stop.
    std::vector<float> streamed;
    // Set at the first audio frame read after play() returned. Stopping comes 4000 samples (a
    // quarter second) later.
    std::size_t after_play = 0;
    bool stopping = false;
    bool close_stream = false;
    std::optional<audio::testing::ClientFrame> close;
    while (auto frame = connection->read_frame()) {
        if (frame->opcode == 0x2) {
            for (std::size_t i = 0; i + 1 < frame->payload.size(); i += 2) {
                std::int16_t v = 0;
                std::memcpy(&v, frame->payload.data() + i, 2);
                // Frames carry 16-bit samples, two bytes each, turned back into floats for the
                // energy check.
                streamed.push_back(static_cast<float>(v) / 32767.0f);
            }
            if (after_play == 0) after_play = streamed.size();
            if (!stopping && streamed.size() >= after_play + 4000) {
                stopping = true;
                run_state.clear_running();
            }
        } else if (frame->opcode == 0x1) {
            // A text frame equal to the close-stream message must arrive before the WebSocket
            // close frame.
            close_stream = close_stream || frame->payload == audio::CLOSE_STREAM_MESSAGE;
        } else if (frame->opcode == 0x8) {
            // The close frame ends the loop; the session's thread can then finish.
            close = frame;
            break;
        }
    }
    // The variables are removed so later tests do not inherit this peer.
    session.join();
    ::unsetenv("VELKARO_API_HOST");
    ::unsetenv("VELKARO_EXTRA_CA_FILE");

    EXPECT_EQ(recorder.statuses(),
              (std::vector<std::string>{"starting: Starting system audio capture...",
                                        "connecting: Connecting to audio service...",
                                        "streaming: Capturing system audio...", "stopped"}));
    EXPECT_TRUE(close_stream);
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->payload, std::string("\x03\xe8user stopped"));
    // The run cell returns to Free once the session has ended.
    EXPECT_EQ(run_state.get(), audio::SessionRunState::Free);
    const double got = energy(streamed);
    EXPECT_GT(got, 0.6 * expected_energy(wav)) << streamed.size() << " samples streamed";
    EXPECT_LT(got, 1.4 * expected_energy(wav)) << streamed.size() << " samples streamed";
}

}  // namespace

namespace {

TEST(SystemAudioSessionLive, UnloadingTheSinkEndsTheSessionWithTheCaptureStoppedError) {
    ASSERT_TRUE(PulseDaemon::ready());
    audio::testing::TlsTestPeer peer;
    // The URL's host is rewritten to this peer instead of setting the API host variable.
    audio::ConnectSettings settings;
    settings.trust.extra_ca_file = peer.ca_file().string();
    audio::SessionEnv env;
    env.connect = [&](const std::string& url, const audio::StopCheck&) {
        const std::size_t host_start = url.find("://") + 3;
        return audio::connect_audio_socket(
            url.substr(0, host_start) + "localhost:" + std::to_string(peer.port()) + url.substr(url.find('/', host_start)),
            settings);
    };
    audio_test::EventRecorder recorder;
    audio::SessionRunCell run_state;
    ASSERT_TRUE(run_state.try_claim());
    std::thread session([&] {
        audio::run_system_audio_session(audio::SessionArgs{recorder.app(), "tok", ""}, run_state, env);
    });
    auto connection = peer.accept_tls();
    ASSERT_NE(connection, nullptr);
    connection->accept_upgrade(connection->read_request());
    // Unloading before streaming begins would test a different failure.
    ASSERT_TRUE(recorder.wait_until([](const auto& entries) {
        for (const auto& entry : entries) {
            if (!entry.is_log && entry.payload.value("status", "") == "streaming") return true;
        }
        return false;
    }));

    // Unloading the null sink removes the device under the capture. The clock starts only after
    // pactl returns.
    auto unloaded = platform::run_and_wait({"pactl", "unload-module", "module-null-sink"});
    const auto unloaded_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(unloaded.ok() && unloaded.value() == 0) << "pactl failed";
    const std::string stopped = "error: " + std::string(audio::CAPTURE_STOPPED_TEXT);
    // Waits up to 5 s for an event whose message is the capture-stopped text. The 2 s check below
    // is the real bound.
    const bool ended = recorder.wait_until(
        [&](const auto& entries) {
            for (const auto& entry : entries) {
                if (!entry.is_log && entry.payload.value("message", "") == audio::CAPTURE_STOPPED_TEXT) return true;
            }
            return false;
        },
        std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - unloaded_at;
    // The peer reads on until the client closes.
    while (auto frame = connection->read_frame()) {
        if (frame->opcode == 0x8) break;
    }
    session.join();
    ASSERT_TRUE(ended) << ::testing::PrintToString(recorder.statuses());
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(recorder.statuses().back(), stopped);
    bool native_error_logged = false;
    // A log line with the stream-error prefix shows the backend's own error was reported, not just
    // the status.
    for (const auto& line : recorder.logs()) native_error_logged |= line.starts_with("[interview] Stream error: ");
    EXPECT_TRUE(native_error_logged) << ::testing::PrintToString(recorder.logs());
}

}  // namespace
