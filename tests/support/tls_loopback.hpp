#pragma once
// What a loopback HTTPS server in a test stands on: a fresh P-256 key, a
// certificate for it signed by itself (valid an hour either side of now,
// written as PEM for the client to trust) with the given subject and
// alternative names, the server context, and a socket listening on
// 127.0.0.1 at a port the system chose.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace pq::testing {

struct LoopbackTls {
  LoopbackTls(const std::filesystem::path& cert_file, const char* common_name, const char* alt_names) {
    // OpenSSL writes to its sockets with plain write(): a client that has
    // gone must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, alt_names)) {
      X509_add_ext(cert, san, -1);
      X509_EXTENSION_free(san);
    }
    X509_sign(cert, key, EVP_sha256());
    if (FILE* f = std::fopen(cert_file.c_str(), "w")) {
      PEM_write_X509(f, cert);
      std::fclose(f);
    }
    ssl = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ssl, cert);
    SSL_CTX_use_PrivateKey(ssl, key);

    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(listener, 8);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~LoopbackTls() {
    ::close(listener);
    SSL_CTX_free(ssl);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  LoopbackTls(const LoopbackTls&) = delete;
  LoopbackTls& operator=(const LoopbackTls&) = delete;

  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SSL_CTX* ssl = nullptr;
  int listener = -1;
  unsigned short port = 0;
};

}  // namespace pq::testing
