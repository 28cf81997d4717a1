// One SRP client step at 1,024 bits: flavours 0 and 1 against libcrypto's SRP_Calc_* with
// BN_mod_exp doing the same work (A, u, the client key).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "Services/Srp/Srp.h"
#include "Services/Srp2/Srp2.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/srp.h>

#include <vector>

namespace {

void BenchRandom(u32 count, u8* buffer) {
    RAND_bytes(buffer, int(count));
}

std::vector<u8> Bin(const BIGNUM* n) {
    std::vector<u8> out(size_t(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

// A server's B for the RFC 5054 group, as a ServerKeyExchange body of flavour 1.
std::vector<u8> Rfc5054Body() {
    const SRP_gN* gN = SRP_get_default_gN("1024");
    BIGNUM* b = BN_new();
    BN_rand(b, 256, -1, 0);
    BIGNUM* v = BN_new();
    BN_set_word(v, 12345);
    BIGNUM* bigB = SRP_Calc_B(b, gN->N, gN->g, v);
    std::vector<u8> out;
    auto vec = [&](u32 w, const std::vector<u8>& x) {
        if (w == 2)
            out.push_back(u8(x.size() >> 8));
        out.push_back(u8(x.size()));
        out.insert(out.end(), x.begin(), x.end());
    };
    vec(2, Bin(gN->N));
    vec(2, Bin(gN->g));
    vec(1, {1, 2, 3, 4, 5, 6, 7, 8});
    vec(2, Bin(bigB));
    BN_free(b);
    BN_free(v);
    BN_free(bigB);
    return out;
}

void BM_Srp6aStep(benchmark::State& state) {
    std::vector<u8> body = Rfc5054Body();
    CSrp2 srp(BenchRandom);
    srp.SetCredentials("user", "password");
    TArray<u8> cke, pms;
    for (auto _ : state) {
        bool ok = srp.TlsClientStep(&cke, &pms, u32(body.size()), body.data());
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Srp6aStep)->Unit(benchmark::kMicrosecond);

void BM_Srp6Step(benchmark::State& state) {
    u32 nBytes = 0;
    const u8* nBe = SrpGroupModulus(&nBytes);
    std::vector<u8> b(nBe, nBe + nBytes);
    b[0] = 0x12;  // below N
    std::vector<u8> bLe(b.rbegin(), b.rend());
    std::vector<u8> body = {4, 0, 0, 0, 1, 2, 3, 4, u8(bLe.size()), 0, 0, 0};
    body.insert(body.end(), bLe.begin(), bLe.end());
    TArray<u8> cke, pms;
    for (auto _ : state) {
        state.PauseTiming();
        CSrp srp(BenchRandom);
        srp.SetCredentials("user", "password");
        state.ResumeTiming();
        bool ok = srp.TlsClientStep(&cke, &pms, u32(body.size()), body.data());
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Srp6Step)->Unit(benchmark::kMicrosecond);

void BM_LibcryptoSrpStep(benchmark::State& state) {
    const SRP_gN* gN = SRP_get_default_gN("1024");
    std::vector<u8> body = Rfc5054Body();
    BIGNUM* bigB = BN_bin2bn(body.data() + body.size() - 128, 128, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const u8*>("\1\2\3\4\5\6\7\10"), 8, nullptr);
    BIGNUM* a = BN_new();
    for (auto _ : state) {
        BN_rand(a, 256, -1, 0);
        BIGNUM* bigA = SRP_Calc_A(a, gN->N, gN->g);
        BIGNUM* u = SRP_Calc_u(bigA, bigB, gN->N);
        BIGNUM* x = SRP_Calc_x(s, "user", "password");
        BIGNUM* key = SRP_Calc_client_key(gN->N, bigB, gN->g, x, a, u);
        benchmark::DoNotOptimize(key);
        BN_free(bigA);
        BN_free(u);
        BN_free(x);
        BN_clear_free(key);
    }
    BN_free(a);
    BN_free(s);
    BN_free(bigB);
}
BENCHMARK(BM_LibcryptoSrpStep)->Unit(benchmark::kMicrosecond);

}  // namespace
