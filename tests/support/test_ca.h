// A certificate authority made by a test, and server certificates issued by it for the loopback
// address, so that HTTPS clients can be tested with verification on.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zephrin::test {

struct CertifiedKey {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  /// A new self-signed CA with a fresh key.
  explicit TestCa(const std::string& common_name = "Zephrin Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  /// A server certificate for 127.0.0.1 and localhost, signed by this CA.
  CertifiedKey issue_server_cert() const;
  /// Writes the CA certificate as a PEM file, for a client's trust setting.
  void write_cert(const std::filesystem::path& path) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string cert_pem_;
};

}  // namespace zephrin::test
