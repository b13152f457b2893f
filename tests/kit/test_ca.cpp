/*
 * Makes a self-signed CA and a server certificate signed by it, each with a fresh P-256 key, and
 * writes what a TLS client and server need as PEM files. The CA comes first, because the server
 * certificate takes its issuer name, key identifier and signature from it. Keys and certificates
 * are held by unique_ptr, so they are freed when fail throws. The CA's private key is never
 * written and is gone when the call returns.
 */
#include "test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace b2::test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Reports the oldest entry in OpenSSL's error queue and takes it out; a text too long for the
// buffer is cut.
[[noreturn]] void fail(const std::string& what) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("test CA: " + what + ": " + buf);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// The context tells OpenSSL where to take computed values from: "hash" uses the public key of
// cert, "keyid" the identifier of issuer. Both must therefore be filled in before the call.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail(std::string("extension ") + value);
  // X509_add_ext stores a copy, so ext is still ours to free; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed CA certificate, and issuer_key must then be the private half
// of key itself. With an issuer it makes a server certificate.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  // Versions count from 0, so 2 means X.509 v3, the version that has extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // An hour of slack either side keeps a skewed clock from failing the test.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Valid until two days (172800 seconds) from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Brimholt2 tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  // When self-signed, this copies the certificate's own subject, so the name entries have to be
  // added first.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // A client that connects by address needs the IP entry; a DNS entry would not match 127.0.0.1.
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // The signature covers all the fields set above, so signing has to stay the last step.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) fail("signing");
  return cert;
}

// The writer must return 1 for success, as OpenSSL's PEM functions do. The file is closed when bio
// goes out of scope.
void write_pem(const std::filesystem::path& path, auto&& writer) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "w"), &BIO_free);
  if (!bio) fail("cannot write " + path.string());
  if (writer(bio.get()) != 1) fail("cannot write " + path.string());
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& dir) {
  Key ca_key = make_key();
  Cert ca = make_cert(ca_key.get(), "Brimholt2 test CA", 1, nullptr, ca_key.get());
  Key server_key = make_key();
  // Both certificates have the same issuer, so their serial numbers must differ.
  Cert server = make_cert(server_key.get(), "localhost", 2, ca.get(), ca_key.get());

  TestCertificates out{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  write_pem(out.ca_pem, [&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  write_pem(out.cert_pem, [&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  // No cipher is given, so the key is stored unencrypted and a server can load it without a
  // passphrase.
  write_pem(out.key_pem, [&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

}  // namespace b2::test
