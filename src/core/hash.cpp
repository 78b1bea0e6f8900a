#include "core/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <string>

namespace mondrel::hash {

uint64_t siphash(std::string_view key16, std::string_view bytes, unsigned c_rounds, unsigned d_rounds) {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (!mac || key16.size() != 16) return 0;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    if (!ctx) return 0;
    size_t size = 8;
    unsigned int c = c_rounds, d = d_rounds;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
    unsigned char out[8] = {};
    size_t outl = 0;
    bool ok = EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key16.data()), 16, params) == 1 &&
              EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1 &&
              EVP_MAC_final(ctx, out, &outl, sizeof out) == 1 && outl == 8;
    EVP_MAC_CTX_free(ctx);
    if (!ok) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
    return v;
}

uint64_t siphash13(std::string_view bytes) { return siphash(std::string(16, '\0'), bytes, 1, 3); }

}  // namespace mondrel::hash
