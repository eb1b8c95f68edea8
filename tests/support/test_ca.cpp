/*
 * Makes short-lived P-256 certificates with OpenSSL and hands them out as PEM text. The
 * constructor builds a self-signed root and keeps its key and certificate, which later sign each
 * server certificate. Both paths go through the same steps: new key, unsigned certificate,
 * extensions, signature, PEM. The signature covers the extensions, so signing has to come after
 * them.
 */
#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace zephrin::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the certificates from which "hash" and "keyid" values are computed.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  // The certificate stores its own copy, so the extension is freed here; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer) {
  // Shared by all CAs in the process, so no two certificates get the same serial number, even
  // across threads.
  static std::atomic<long> serial{1};
  X509* cert = X509_new();
  // The field is zero-based: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // Valid from one hour ago to one day ahead, which tolerates a slightly slow clock.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, subject_key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // Without an issuer the certificate names itself, as a self-signed root must.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory owned by the BIO, so it is copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

struct TestCa::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCa::TestCa(const std::string& common_name) : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = new_cert(keys_->key, common_name, nullptr);
  X509* c = keys_->cert;
  add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Server certificates copy this identifier into their authority key identifier, so the root must
  // have it before issuing.
  add_extension(c, c, NID_subject_key_identifier, "hash");
  check(X509_sign(c, keys_->key, EVP_sha256()) > 0, "signing the CA");
  cert_pem_ = pem_of(c);
}

TestCa::~TestCa() = default;

CertifiedKey TestCa::issue_server_cert() const {
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, "127.0.0.1", keys_->cert);
  add_extension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, keys_->cert, NID_key_usage, "critical,digitalSignature");
  add_extension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  // Clients match the host they connect to against these entries, by address or by name.
  add_extension(cert, keys_->cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(cert, keys_->cert, NID_subject_key_identifier, "hash");
  add_extension(cert, keys_->cert, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert, keys_->key, EVP_sha256()) > 0, "signing the server certificate");
  CertifiedKey out{pem_of(cert), pem_of(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

void TestCa::write_cert(const std::filesystem::path& path) const { std::ofstream(path, std::ios::binary) << cert_pem_; }

}  // namespace zephrin::test
