// Audio given up with a connection over real TLS: what the peer received
// and what take_unsent_audio() hands back must never share a message and
// must together be every message, in order. Runs in a network namespace of
// its own with small TCP buffers (in_small_buffers_namespace.sh), so a peer
// that stops reading fills them within a few records.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "audio/audio_socket.h"
#include "net_test_peer.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using testing::TlsTestPeer;

// 100 ms of 16 kHz audio, led by its number.
constexpr std::size_t MESSAGE_SIZE = 3200;
// The peer reads this many messages, a little at a time, then stops.
constexpr std::uint32_t READ_BEFORE_STOP = 150;

std::vector<std::uint8_t> numbered_message(std::uint32_t number) {
    std::vector<std::uint8_t> message(MESSAGE_SIZE, static_cast<std::uint8_t>(number * 7));
    std::memcpy(message.data(), &number, sizeof number);
    return message;
}

std::uint32_t number_of(const std::vector<std::uint8_t>& message) {
    std::uint32_t number = 0;
    std::memcpy(&number, message.data(), sizeof number);
    EXPECT_EQ(message, numbered_message(number)) << "message " << number << " arrived altered";
    return number;
}

TEST(TlsUnsentAudio, WhatThePeerReceivedAndWhatComesBackShareNoMessageAndMissNone) {
    // Where the stall leaves OpenSSL's records differs from run to run.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TlsTestPeer peer;
        std::promise<void> given_up;
        const std::shared_future<void> client_gave_up = given_up.get_future().share();
        std::promise<void> stopped_reading;
        std::future<void> peer_stopped = stopped_reading.get_future();
        auto received = std::async(std::launch::async, [&] {
            std::vector<std::uint32_t> numbers;
            auto connection = peer.accept_tls();
            if (connection == nullptr) return numbers;
            connection->accept_upgrade(connection->read_request());
            const auto read_one = [&] {
                auto frame = connection->read_frame();
                if (!frame) return false;
                EXPECT_EQ(frame->opcode, 0x2);
                numbers.push_back(number_of({frame->payload.begin(), frame->payload.end()}));
                return true;
            };
            // The pause paces the reader, so that the sender keeps meeting a
            // full socket that then takes a little more.
            for (std::uint32_t i = 0; i < READ_BEFORE_STOP && read_one(); ++i) std::this_thread::sleep_for(1ms);
            stopped_reading.set_value();
            EXPECT_EQ(client_gave_up.wait_for(60s), std::future_status::ready);
            // Everything the client's socket took arrives; a record cut short
            // by the end does not.
            while (read_one()) {
            }
            return numbers;
        });

        ConnectSettings settings;
        settings.trust.extra_ca_file = peer.ca_file().string();
        auto connected = connect_audio_socket(peer.url(), settings);
        ASSERT_TRUE(connected.ok()) << connected.error();
        AudioSocket socket = std::move(connected).value();
        set_socket_nonblocking(socket);
        std::uint32_t sent = 0;
        // While the peer reads, half the backlog waits, as on a link slower
        // than the audio, so each flush meets records cut short by a full
        // socket; once it has stopped, until the backlog is full.
        bool reading = true;
        for (;;) {
            reading = reading && peer_stopped.wait_for(0s) != std::future_status::ready;
            if (reading && socket.unsent_bytes() > MAX_WRITE_BACKLOG / 2) {
                ASSERT_NE(socket.flush().outcome, SendOutcome::Failed);
                std::this_thread::yield();
                continue;
            }
            const SendResult result = socket.send_binary(numbered_message(sent++));
            if (result.outcome == SendOutcome::BacklogFull) break;  // refused, so it comes back too
            ASSERT_NE(result.outcome, SendOutcome::Failed) << result.description;
        }
        std::vector<std::uint32_t> unsent;
        for (const auto& message : socket.take_unsent_audio()) unsent.push_back(number_of(message));
        { AudioSocket released = std::move(socket); }
        given_up.set_value();

        std::vector<std::uint32_t> together = received.get();
        ASSERT_GE(together.size(), READ_BEFORE_STOP);
        const std::uint32_t first_unsent = unsent.empty() ? sent : unsent.front();
        EXPECT_EQ(first_unsent, together.size()) << "the peer received " << together.size()
                                                 << " messages, the first one handed back is " << first_unsent;
        together.insert(together.end(), unsent.begin(), unsent.end());
        std::vector<std::uint32_t> every(sent);
        for (std::uint32_t i = 0; i < sent; ++i) every[i] = i;
        EXPECT_EQ(together, every);
    }
}

}  // namespace
}  // namespace audio
