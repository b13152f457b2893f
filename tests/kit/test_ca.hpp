#pragma once

// A certificate authority made at test time and a server certificate it
// signed for 127.0.0.1 and localhost. Nothing of it outlives the folder.

#include <filesystem>

namespace b2::test {

struct TestCertificates {
  std::filesystem::path ca_pem;    // the CA certificate a client trusts
  std::filesystem::path cert_pem;  // the server certificate
  std::filesystem::path key_pem;   // the server's private key
};

// Writes the three PEM files into `dir`; throws std::runtime_error on failure.
TestCertificates make_test_certificates(const std::filesystem::path& dir);

}  // namespace b2::test
