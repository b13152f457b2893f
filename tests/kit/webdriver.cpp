#include "webdriver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <curl/curl.h>

namespace b2::test {

using Json = nlohmann::json;

std::uint16_t free_loopback_port() {
  // Port 0 in the zeroed address lets the kernel choose; getsockname reads the choice back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

WebDriverClient::WebDriverClient() : curl_(curl_easy_init()) {}

WebDriverClient::~WebDriverClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

WebDriverAnswer WebDriverClient::call(const std::string& method, const std::string& path, const Json& body) {
  CURL* c = static_cast<CURL*>(curl_);
  WebDriverAnswer out;
  std::string received;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  const std::string text = body.is_null() ? std::string() : body.dump();
  // Drops the options of the previous call, so a POST body cannot leak into a later GET or DELETE.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (method == "POST") {
    // libcurl keeps only the pointer here, so `text` has to outlive the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* s) -> size_t {
        static_cast<std::string*>(s)->append(p, n);
        return n;
      });
  if (curl_easy_perform(c) == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    // Parsing without exceptions: malformed text gives a discarded value, which the object check
    // below replaces with {}, while the status stays.
    out.body = Json::parse(received, nullptr, false);
  }
  curl_slist_free_all(headers);
  if (!out.body.is_object()) out.body = Json::object();
  return out;
}

bool WebDriverClient::wait_ready(const std::function<bool()>& alive, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (alive()) {
    // Until the driver listens, the call yields {} and `v` is null, so the loop goes on.
    const Json v = call("GET", "/status").body.value("value", Json());
    if (v.is_object() && v.value("ready", false)) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

WebDriverAnswer WebDriverClient::new_session(const std::filesystem::path& exe) {
  const Json caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", exe.string()}, {"args", Json::array()}}}}}}}};
  return call("POST", "/session", caps);
}

WebDriverAnswer WebDriverClient::delete_session(const std::string& id) { return call("DELETE", "/session/" + id); }

std::string element_id(const Json& value) {
  return value.is_object() ? value.value(std::string(kWebElementKey), std::string()) : std::string();
}

}  // namespace b2::test
