// A small WebDriver client for WebKitWebDriver on loopback: the wire calls,
// the new-session request that starts a program, and the element reference.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace b2::test {

// The key under which WebDriver answers an element reference.
inline constexpr std::string_view kWebElementKey = "element-6066-11e4-a52e-4f735466cecf";

// A loopback port free at the time of asking (another process can take it).
std::uint16_t free_loopback_port();

struct WebDriverAnswer {
  long status = 0;
  nlohmann::json body;  // always an object; empty when the answer did not read
};

// One driver's HTTP end on 127.0.0.1:`port`.
struct WebDriverClient {
  std::uint16_t port = 0;
  long timeout_seconds = 30;
  WebDriverClient();
  ~WebDriverClient();
  WebDriverClient(const WebDriverClient&) = delete;
  WebDriverClient& operator=(const WebDriverClient&) = delete;

  WebDriverAnswer call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
  // Polls /status until the driver says it is ready, `alive` turns false or
  // `limit` passes; whether it is ready.
  bool wait_ready(const std::function<bool()>& alive, std::chrono::milliseconds limit);
  // A session whose browser is `exe` started without arguments.
  WebDriverAnswer new_session(const std::filesystem::path& exe);
  WebDriverAnswer delete_session(const std::string& id);

 private:
  void* curl_ = nullptr;
};

// The element id of a find answer's value; empty when it holds none.
std::string element_id(const nlohmann::json& value);

}  // namespace b2::test
