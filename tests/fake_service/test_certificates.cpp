// The fake's test CA and server certificate, made with OpenSSL's own calls
// (no command-line tool, which the Windows test processes do not have).
#include "tests/fake_service/fake_service.h"

#ifdef _WIN32
// Before OpenSSL's headers, which then take back the names wincrypt.h
// defines as macros (X509_NAME among them).
#include <windows.h>
#include <wincrypt.h>
#endif

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

namespace velorin::testing {
namespace {

// Deleters for the owning pointers below, so that a key or certificate is released when check()
// throws halfway through.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns a failed call into an exception. Raw handles have no owner to release them, so write_pem
// and trust_on_this_machine free theirs before they check the outcome.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key p256_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "no key");
  return key;
}

// OpenSSL parses `value` in its configuration syntax. The context names issuer and subject because
// "hash" and "keyid" are worked out from those certificates, so the subject's public key must be
// set before this is called. X509_add_ext stores a copy, which is why the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

// Valid from an hour ago (clocks of test machines drift) for two days.
Cert new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "no certificate");
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  // This pointer belongs to the certificate, so the entry added next changes the subject in place
  // and nothing is freed. Issuer, extensions and signature are left to the callers.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  return cert;
}

Cert new_ca(EVP_PKEY* key, const char* common_name, long serial) {
  Cert ca = new_certificate(key, common_name, serial);
  // A root is its own issuer, so its issuer name repeats its subject.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // The signature covers everything set before it, so it comes last; a later change to the
  // certificate would invalidate it.
  check(X509_sign(ca.get(), key, EVP_sha256()) > 0, "CA not signed");
  return ca;
}

// Makes the good server certificate and its faulty variants. A null `ca` asks for a self-signed
// one, and `ca_key` is then ignored. `names` is the subject alternative name list in OpenSSL's
// syntax.
Cert new_server_certificate(EVP_PKEY* key, X509* ca, EVP_PKEY* ca_key, long serial,
                            const char* names = "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1", bool expired = false) {
  Cert server = new_certificate(key, "127.0.0.1", serial);
  // Replaces the window set by new_certificate with one from two days ago to one day ago, so only
  // the dates make the certificate unacceptable.
  if (expired) {
    X509_gmtime_adj(X509_getm_notBefore(server.get()), -2L * 24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(server.get()), -24L * 3600);
  }
  // With the certificate standing in as its own issuer, the steps below serve both cases
  // unchanged.
  if (ca == nullptr) {  // signed by its own key
    ca = server.get();
    ca_key = key;
  }
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca));
  // The address also as a DNS name: Wine's name check reads DNS entries only.
  add_extension(server.get(), ca, NID_subject_alt_name, names);
  add_extension(server.get(), ca, NID_basic_constraints, "CA:FALSE");
  add_extension(server.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(server.get(), ca, NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca, NID_subject_key_identifier, "hash");
  // "keyid:always" copies the issuer's subject key identifier and fails if there is none. new_ca
  // has already added it to a CA; a self-signed certificate gets its own from the line above, so
  // keep this order.
  add_extension(server.get(), ca, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server.get(), ca_key, EVP_sha256()) > 0, "server certificate not signed");
  return server;
}

// Writes the certificate if there is one, otherwise the key, so callers pass null for the other.
// The key is written without encryption, since no cipher is given.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  BIO* out = BIO_new_file(path.string().c_str(), "wb");
  check(out != nullptr, "cannot write");
  bool ok = cert != nullptr ? PEM_write_bio_X509(out, cert) == 1
                            : PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  BIO_free(out);
  check(ok, "cannot write");
}

#ifdef _WIN32
// The CA joins the trusted roots of the machine (in the tests' private Wine
// prefix): the system's HTTP stack reads no CA file.
void trust_on_this_machine(X509* ca) {
  // Given a null pointer, i2d_X509 allocates the buffer itself, and OPENSSL_free must release it.
  unsigned char* der = nullptr;
  int size = i2d_X509(ca, &der);
  check(size > 0, "no DER form");
  HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  bool added = root != nullptr && ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der,
                                                                      static_cast<DWORD>(size),
                                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (root != nullptr) ::CertCloseStore(root, 0);
  OPENSSL_free(der);
  check(added, "the CA could not join the trusted roots");
}
#endif

// Makes all keys and certificates in its constructor and keeps them as files for as long as it
// lives. The paths from certs() point at nothing once it is destroyed.
class CertificateFolder {
 public:
  CertificateFolder() {
    std::random_device rd;
    // The random numbers keep test processes that run side by side out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("velorin-test-ca-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);

    Key ca_key = p256_key();
    Cert ca = new_ca(ca_key.get(), "Velorin Test CA", 1);
    Key server_key = p256_key();
    Cert server = new_server_certificate(server_key.get(), ca.get(), ca_key.get(), 2);
    Key stranger_ca_key = p256_key();
    // Has the same name as the real CA but another key. A client that trusts ca.crt finds a
    // matching issuer name, yet the stranger's signature does not verify. This CA is never written
    // out.
    Cert stranger_ca = new_ca(stranger_ca_key.get(), "Velorin Test CA", 3);
    Key stranger_key = p256_key();
    Cert stranger = new_server_certificate(stranger_key.get(), stranger_ca.get(), stranger_ca_key.get(), 4);

    write_pem(dir_ / "ca.crt", ca.get(), nullptr);
    write_pem(dir_ / "server.crt", server.get(), nullptr);
    write_pem(dir_ / "server.key", nullptr, server_key.get());
    write_pem(dir_ / "stranger.crt", stranger.get(), nullptr);
    write_pem(dir_ / "stranger.key", nullptr, stranger_key.get());
    // The three variants from here on reuse server_key, so each is served with server.key and
    // needs no key file of its own.
    Cert expired = new_server_certificate(server_key.get(), ca.get(), ca_key.get(), 5,
                                          "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1", true);
    Cert other_name = new_server_certificate(server_key.get(), ca.get(), ca_key.get(), 6, "DNS:other.example");
    Cert self_signed = new_server_certificate(server_key.get(), nullptr, nullptr, 7);
    write_pem(dir_ / "expired.crt", expired.get(), nullptr);
    write_pem(dir_ / "other-name.crt", other_name.get(), nullptr);
    write_pem(dir_ / "self-signed.crt", self_signed.get(), nullptr);
#ifdef _WIN32
    trust_on_this_machine(ca.get());
#endif
    // The values are matched to the fields by position and are all strings, so the compiler would
    // not notice two of them swapped.
    certs_ = {(dir_ / "ca.crt").string(), (dir_ / "server.crt").string(), (dir_ / "server.key").string(),
              (dir_ / "stranger.crt").string(), (dir_ / "stranger.key").string(),
              (dir_ / "expired.crt").string(),  (dir_ / "other-name.crt").string(),
              (dir_ / "self-signed.crt").string()};
  }
  ~CertificateFolder() {
    std::error_code ec;
    // The error_code form reports failure without throwing, as a destructor must not throw.
    std::filesystem::remove_all(dir_, ec);
  }
  const TestCertificates& certs() const { return certs_; }

 private:
  std::filesystem::path dir_;
  TestCertificates certs_;
};

}  // namespace

// The folder is made on the first call, which pays for all the key generation, and later calls
// share it. Initialisation of a local static is thread-safe, and is tried again on the next call
// if it threw. The files go when statics are destroyed at normal exit.
const TestCertificates& test_certificates() {
  static CertificateFolder folder;
  return folder.certs();
}

}  // namespace velorin::testing
