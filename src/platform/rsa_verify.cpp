/*
 * Rebuilds an RSA public key from its raw numbers and checks one signature with it. The numbers
 * pass through a parameter builder into an EVP_PKEY, which then drives a SHA-256 digest
 * verification. Each OpenSSL object has an Owned wrapper, so every early return frees what was
 * made so far; a failed step and a wrong signature both give false.
 */
#include "platform/rsa_verify.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

namespace cw_platform {

namespace {
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

BIGNUM* ToBignum(const std::string& bytes) {
    return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), nullptr);
}
} // namespace

bool VerifyRsaSha256(const std::string& modulus, const std::string& exponent, const std::string& message,
                     const std::string& signature) {
    if (modulus.empty() || exponent.empty() || signature.empty()) return false;
    // The builder keeps pointers to n and e, so both must live until OSSL_PARAM_BLD_to_param has
    // run.
    Owned<BIGNUM, BN_free> n(ToBignum(modulus));
    Owned<BIGNUM, BN_free> e(ToBignum(exponent));
    Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
    if (!n || !e || !build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return false;
    Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
    Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> keyCtx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* rawKey = nullptr;
    if (!params || !keyCtx || EVP_PKEY_fromdata_init(keyCtx.get()) != 1 ||
        EVP_PKEY_fromdata(keyCtx.get(), &rawKey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return false;
    // EVP_PKEY_fromdata hands over a new key, which needs an owner from here on.
    Owned<EVP_PKEY, EVP_PKEY_free> key(rawKey);
    Owned<EVP_MD_CTX, EVP_MD_CTX_free> md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* verifyCtx = nullptr; // owned by md
    if (!md || EVP_DigestVerifyInit(md.get(), &verifyCtx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(verifyCtx, RSA_PKCS1_PADDING) != 1)
        return false;
    // A mismatch gives 0 and some errors a negative value, so only exactly 1 may count as valid.
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

} // namespace cw_platform
