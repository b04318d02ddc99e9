// The stand-in service as with-devservice.mjs names it in the environment,
// and its control port, for the updater's tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/json.h"
#include "platform/socket.h"

namespace updater_test {

// An unset variable gives "", so callers cannot tell it apart from an empty one.
inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One POST to the control port, answered with its status and body.
inline std::pair<int, base::Json> control(const std::string& route, const base::Json& body) {
    const std::string port = env("VELKARO_TEST_DEVSERVICE_CONTROL_PORT");
    auto addresses = platform::resolve_tcp("127.0.0.1", port);
    // Failures throw instead of returning a status, so the test stops at the call.
    if (!addresses || addresses.value().empty()) throw std::runtime_error("cannot resolve the control port");
    auto socket = platform::TcpSocket::connect(addresses.value().front(), std::chrono::seconds(5));
    if (!socket) throw std::runtime_error("cannot reach the control port");
    (void)socket->set_io_timeouts(std::chrono::seconds(10));
    const std::string payload = body.dump();
    // Connection: close makes the service close the connection after its answer, and that close is
    // what ends the read loop below.
    const std::string request = "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(payload.size()) + "\r\n\r\n" + payload;
    auto rest = std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    // send_some may take only part of the buffer, so the loop advances by the bytes it sent until
    // nothing is left.
    while (!rest.empty()) {
        const auto sent = socket->send_some(rest);
        if (sent.status != platform::SocketTransfer::Status::Ok) throw std::runtime_error("control send failed");
        rest = rest.subspan(sent.bytes);
    }
    std::string answer;
    std::uint8_t buffer[4096];
    for (;;) {
        const auto got = socket->receive_some(buffer);
        // Any status other than Ok, including the closed connection, ends reading.
        if (got.status != platform::SocketTransfer::Status::Ok) break;
        answer.append(reinterpret_cast<const char*>(buffer), got.bytes);
    }
    const auto head_end = answer.find("\r\n\r\n");
    // At least 12 characters are needed for "HTTP/1.1 200", whose status sits at characters 9 to
    // 11. For example, "HTTP/1.1 200 OK" gives 200.
    if (answer.size() < 12 || head_end == std::string::npos) throw std::runtime_error("bad control answer");
    // The body starts after the blank line; the false argument asks the parser not to throw on a
    // body that is not JSON.
    return {std::stoi(answer.substr(9, 3)), base::Json::parse(answer.substr(head_end + 4), nullptr, false)};
}

}  // namespace updater_test
