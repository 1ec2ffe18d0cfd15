#pragma once
// Loopback HTTP(S) servers for the network tests (support/loopback_http), a
// test certificate authority with a leaf for 127.0.0.1 made by `openssl`, and
// a port nothing listens on.

#include <string>
#include <vector>

#include "support/loopback_http.hpp"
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

// A port on 127.0.0.1 that refused connections a moment ago: a server's
// ephemeral port after the server closed it.
inline int dead_port() {
  LoopbackServer server;
  const int port = server.start();
  server.stop();
  return port;
}

}  // namespace velk::testing
