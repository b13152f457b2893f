/*
 * Runs the HTTP client over real Winsock sockets on the loopback address, once against a server
 * that answers and once against a port where nobody listens. OneShotServer takes one connection on
 * its own thread, keeps the request head and sends back the bytes it was given. Ports are picked
 * by the system, so the tests need no fixed number to be free.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/http_client.hpp"

namespace b2::net {
namespace {

// One loopback connection answered with a fixed response: enough to show
// that curl's sockets and the client's settings work in the Windows build.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) : response_(std::move(response)) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    // The port stays 0 from the zeroed struct, which asks the system for a free one; getsockname
    // below reads back which it was.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, 1) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("loopback listen failed");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and the port is known. A client that connects
    // before accept is reached waits in the backlog.
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    // The order matters: a serve() still blocked in accept returns only once the socket is closed,
    // and Winsock must stay up until the thread is done.
    closesocket(listen_);  // ends a pending accept
    thread_.join();
    WSACleanup();
  }
  int port() const { return port_; }
  // The request head as it arrived; read after the response was received.
  const std::string& request() const { return request_; }

 private:
  void serve() {
    SOCKET c = accept(listen_, nullptr, nullptr);
    if (c == INVALID_SOCKET) return;
    char buf[4096];
    // TCP may deliver the head in pieces, so the blank line is searched for in everything
    // collected so far, not just in the last piece.
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const int n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
    }
    send(c, response_.data(), static_cast<int>(response_.size()), 0);
    // Ends the sending side in order after the response, so the client sees a normal end of
    // stream.
    shutdown(c, SD_SEND);
    closesocket(c);
  }

  std::string response_;
  SOCKET listen_ = INVALID_SOCKET;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

TEST(WindowsHttp, ALoopbackGetCarriesTheWindowsUserAgent) {
  // Content-Length matches the 5 bytes of "hello", and the close header tells the client not to
  // reuse a connection that serves one request only.
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  auto client = build_http_client();
  ASSERT_TRUE(client) << client.error();
  auto response = client->get("http://127.0.0.1:" + std::to_string(server.port()) + "/files.json").send();
  ASSERT_TRUE(response) << error_chain_text(response.error());
  EXPECT_EQ(response->status(), 200);
  auto body = response->text();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "hello");
  // The line breaks on both sides make this match the whole header line, so extra text before or
  // after the value would fail.
  EXPECT_NE(server.request().find("\r\nUser-Agent: Brimholt2-Launcher/1.2.1 (Windows)\r\n"), std::string::npos)
      << server.request();
}

TEST(WindowsHttp, ARefusedConnectionIsAConnectFailure) {
  // A port bound and let go without listening: nothing answers there.
  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  // The port number was read while the socket was still bound; closing it before the request is
  // what makes the connection fail.
  closesocket(s);
  WSACleanup();
  auto client = build_http_client();
  ASSERT_TRUE(client);
  auto response = client->get("http://127.0.0.1:" + std::to_string(port) + "/").send();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, FailureKind::connect) << error_chain_text(response.error());
}

}  // namespace
}  // namespace b2::net
