#pragma once
// Loopback HTTP(S) servers for the network tests: a cpp-httplib server on
// 127.0.0.1 with an ephemeral port, run on a thread of its own, and a test
// certificate authority with a leaf for 127.0.0.1 made by `openssl`.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace velk::testing {

// A CA and a leaf certificate for IP 127.0.0.1 (and the DNS names
// `dns_names`, for servers reached through connect-to) signed by it, in
// `folder`.
struct TestPki {
  fs::path ca_cert;
  fs::path leaf_cert;
  fs::path leaf_key;
  bool made = false;
};

inline std::string dns_alt_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += ",DNS:" + n;
  return out;
}

inline TestPki make_test_pki(const fs::path& folder,
                             const std::vector<std::string>& dns_names = {}) {
  TestPki pki{folder / "ca.pem", folder / "leaf.pem", folder / "leaf.key"};
  const std::string d = quote(folder);
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  write_file(folder / "leaf.ext",
             "subjectAltName=IP:127.0.0.1" + dns_alt_names(dns_names) +
                 "\nbasicConstraints=CA:FALSE\n"
                 "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  pki.made = sh("cd " + d + " && openssl req -x509" + key +
                "-keyout ca.key -out ca.pem -days 2 -subj /CN=velk-test-ca "
                "-addext basicConstraints=critical,CA:TRUE "
                "-addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1 && "
                "openssl req" +
                key +
                "-keyout leaf.key -out leaf.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && "
                "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                "-out leaf.pem -days 2 -extfile leaf.ext >/dev/null 2>&1") == 0;
  return pki;
}

// Runs `server` (routes set by the caller before start()) on 127.0.0.1.
// Handlers that wait should poll stopping() so the destructor is prompt.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = nullptr)
      : server_(server ? std::move(server) : std::make_unique<httplib::Server>()) {}
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& routes() { return *server_; }

  // Binds an ephemeral port on `host` (any 127.x address) and serves; the
  // port, or -1.
  int start(const std::string& host = "127.0.0.1") {
    host_ = host;
    port_ = server_->bind_to_any_port(host);
    if (port_ < 0) return -1;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return port_;
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  bool stopping() const { return stopping_; }
  int port() const { return port_; }
  // "http://<host>:<port>" (or https) followed by `path`.
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://" + host_ + ":" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::string host_ = "127.0.0.1";
  int port_ = -1;
};

// A port on 127.0.0.1 that refused connections a moment ago: a server's
// ephemeral port after the server closed it.
inline int dead_port() {
  LoopbackServer server;
  const int port = server.start();
  server.stop();
  return port;
}

}  // namespace velk::testing
