// Services/Crypt/CryptBench.cpp
// Our hashes, HMAC and ciphers against libcrypto at 64 B, 1 KiB and 16 KiB (bytes per second),
// and ModExp against GMP's mpz_powm at 512 to 4,096 bits with full-size exponents and odd
// moduli (as RSA and SRP use them).
#include "Services/Crypt/Crypt.h"

#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <random>
#include <vector>

namespace {

std::vector<u8> Data(size_t bytes) {
    std::mt19937 rng(7);
    std::vector<u8> v(bytes);
    for (u8& b : v)
        b = u8(rng());
    return v;
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(64)->Arg(1024)->Arg(16384);
}

template <class H>
void BM_Ours_Hash(benchmark::State& state) {
    std::vector<u8> data = Data(size_t(state.range(0)));
    for (auto _ : state) {
        H h;
        h.Update(data.data(), u32(data.size()));
        benchmark::DoNotOptimize(h.GetDigest());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void EvpHash(benchmark::State& state, const EVP_MD* md) {
    std::vector<u8> data = Data(size_t(state.range(0)));
    u8 out[64];
    unsigned len;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_Libcrypto_Sha1(benchmark::State& state) {
    EvpHash(state, EVP_sha1());
}
void BM_Libcrypto_Sha256(benchmark::State& state) {
    EvpHash(state, EVP_sha256());
}

void BM_Ours_HmacSha256(benchmark::State& state) {
    std::vector<u8> data = Data(size_t(state.range(0)));
    std::vector<u8> key = Data(32);
    CCryptHmac hmac(CHashSha256Create());
    for (auto _ : state) {
        hmac.SetKey(key.data(), 32);
        hmac.Update(data.data(), u32(data.size()));
        benchmark::DoNotOptimize(hmac.GetDigest());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Libcrypto_HmacSha256(benchmark::State& state) {
    std::vector<u8> data = Data(size_t(state.range(0)));
    std::vector<u8> key = Data(32);
    u8 out[32];
    unsigned len;
    for (auto _ : state) {
        HMAC(EVP_sha256(), key.data(), 32, data.data(), data.size(), out, &len);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OursCbc(benchmark::State& state, u32 keyBytes, bool hardware) {
    std::vector<u8> data = Data(size_t(state.range(0)));
    std::vector<u8> key = Data(keyBytes), iv = Data(16);
    CKeyAes* aes = new CKeyAes();
    aes->UseHardware(hardware);
    aes->SetKey(keyBytes, key.data());
    CKeyCbc cbc(aes);
    cbc.SetInitVector(16, iv.data());
    for (auto _ : state) {
        cbc.EncryptRaw(data.data(), data.data(), u32(data.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_Ours_Aes128Cbc(benchmark::State& state) {
    OursCbc(state, 16, true);
}
void BM_Ours_Aes256Cbc(benchmark::State& state) {
    OursCbc(state, 32, true);
}
void BM_OursTables_Aes128Cbc(benchmark::State& state) {
    OursCbc(state, 16, false);
}

void EvpEncrypt(benchmark::State& state, const EVP_CIPHER* cipher, u32 keyBytes) {
    std::vector<u8> data = Data(size_t(state.range(0)));
    std::vector<u8> key = Data(keyBytes), iv = Data(16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, int(keyBytes));
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), int(data.size()));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_Libcrypto_Aes128Cbc(benchmark::State& state) {
    EvpEncrypt(state, EVP_aes_128_cbc(), 16);
}
void BM_Libcrypto_Aes256Cbc(benchmark::State& state) {
    EvpEncrypt(state, EVP_aes_256_cbc(), 32);
}

void BM_Ours_Rc4(benchmark::State& state) {
    std::vector<u8> data = Data(size_t(state.range(0)));
    std::vector<u8> key = Data(16);
    CKeyRc4 rc4;
    rc4.SetKey(16, key.data());
    for (auto _ : state) {
        rc4.EncryptRaw(data.data(), data.data(), u32(data.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_Libcrypto_Rc4(benchmark::State& state) {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    benchmark::DoNotOptimize(legacy);
    benchmark::DoNotOptimize(base);
    static EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    EvpEncrypt(state, rc4, 16);
}

// Operands for ModExp: an odd modulus with its top bit set, a base below it, a full exponent.
struct ExpOperands {
    std::vector<u32> m, base, e;
    explicit ExpOperands(u32 bits) {
        std::mt19937 rng(bits);
        m.resize(bits / 32);
        base.resize(bits / 32);
        e.resize(bits / 32);
        for (u32 k = 0; k < bits / 32; ++k) {
            m[k] = u32(rng());
            base[k] = u32(rng());
            e[k] = u32(rng());
        }
        m[0] |= 1;
        m.back() |= 0x80000000;
        base.back() &= 0x7FFFFFFF;
    }
};

CBigNum Num(const std::vector<u32>& limbs) {
    return CBigNum(u32(limbs.size() * 4), reinterpret_cast<const u8*>(limbs.data()));
}

void BM_Ours_ModExp(benchmark::State& state) {
    ExpOperands ops(u32(state.range(0)));
    CBigNum m = Num(ops.m), base = Num(ops.base), e = Num(ops.e), r;
    for (auto _ : state) {
        r.ModExp(base, e, m);
        benchmark::DoNotOptimize(r.Limbs());
    }
}

void BM_Gmp_ModExp(benchmark::State& state) {
    ExpOperands ops(u32(state.range(0)));
    mpz_t m, base, e, r;
    mpz_inits(m, base, e, r, nullptr);
    mpz_import(m, ops.m.size(), -1, 4, -1, 0, ops.m.data());
    mpz_import(base, ops.base.size(), -1, 4, -1, 0, ops.base.data());
    mpz_import(e, ops.e.size(), -1, 4, -1, 0, ops.e.data());
    for (auto _ : state) {
        mpz_powm(r, base, e, m);
        benchmark::DoNotOptimize(r);
    }
    mpz_clears(m, base, e, r, nullptr);
}

void ExpSizes(benchmark::internal::Benchmark* b) {
    b->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(BM_Ours_Hash, CHashSha1)->Apply(Sizes);
BENCHMARK(BM_Libcrypto_Sha1)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Ours_Hash, CHashSha256)->Apply(Sizes);
BENCHMARK(BM_Libcrypto_Sha256)->Apply(Sizes);
BENCHMARK(BM_Ours_HmacSha256)->Apply(Sizes);
BENCHMARK(BM_Libcrypto_HmacSha256)->Apply(Sizes);
BENCHMARK(BM_Ours_Aes128Cbc)->Apply(Sizes);
BENCHMARK(BM_OursTables_Aes128Cbc)->Apply(Sizes);
BENCHMARK(BM_Libcrypto_Aes128Cbc)->Apply(Sizes);
BENCHMARK(BM_Ours_Aes256Cbc)->Apply(Sizes);
BENCHMARK(BM_Libcrypto_Aes256Cbc)->Apply(Sizes);
BENCHMARK(BM_Ours_Rc4)->Apply(Sizes);
BENCHMARK(BM_Libcrypto_Rc4)->Apply(Sizes);
BENCHMARK(BM_Ours_ModExp)->Apply(ExpSizes);
BENCHMARK(BM_Gmp_ModExp)->Apply(ExpSizes);

}  // namespace
BENCHMARK_MAIN();
