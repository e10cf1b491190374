/*
 * Points an SSL_CTX at OpenSSL's default verify paths, then counts the certificates its store
 * holds; a zero also stands for a null context or a failed call.
 */
#include "platform/trust_store.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace cw_platform {

size_t LoadSystemRootCertificates(void* sslContext) {
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
    if (!ctx) return 0;
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) return 0;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (!store) return 0;
    size_t count = 0;
    // get0 hands out the store's own stack, so the lock stays held until the walk ends.
    X509_STORE_lock(store);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    const int n = objects ? sk_X509_OBJECT_num(objects) : 0;
    for (int i = 0; i < n; ++i) {
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
    }
    X509_STORE_unlock(store);
    return count;
}

} // namespace cw_platform
