// Services/TlsRsa/TlsBench.cpp
// Records: protecting, and protecting then opening, 16 KiB records (AES-128-CBC with HMAC-SHA1,
// AES-256-CBC with HMAC-SHA256) against libssl on a memory-BIO pair doing the same (SSL_write,
// then SSL_read on the peer). Handshakes: a full RSA handshake of ours against `openssl s_server`
// next to `openssl s_client` making the same connection (a process per run, so its start-up
// counts too).
#include "Services/Crypt/Crypt.h"
#include "Services/Tls/TlsRecord.h"
#include "Services/TlsRsa/Testing/TlsRsaTesting.h"

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <random>
#include <vector>

extern char** environ;

namespace {

using namespace TlsTesting;

constexpr u32 kRecord = 16384;

struct Suite {
    const char* name;
    u32 keyBytes;
    bool sha256;
};
const Suite kSuites[] = {{"AES128-SHA", 16, false}, {"AES256-SHA256", 32, true}};

CTlsSecurity* MakeSecurity(const Suite& s, const std::vector<u8>& key, const std::vector<u8>& mac) {
    return new CTlsSecurity(mac.data(), s.sha256 ? 32 : 20,
                            CKeyCbcCreate(CKeyAesCreate(s.keyBytes, key.data())),
                            s.sha256 ? HmacCreate(CHashSha256Create())
                                     : HmacCreate(CHashSha1Create()));
}

class CSink final : public ITlsRecordNotify {
public:
    void OnRecordError(u32) override { abort(); }
    void OnAlert(u32, u32) override {}
    void OnChangeCipherSpec() override {}
    void OnHandshake(u8, CTlsReader*, const u8*, u32) override {}
    void OnApplicationData(const u8*, u32 bytes) override { received += bytes; }
    u64 received = 0;
};

void BM_OursProtect(benchmark::State& state) {
    const Suite& s = kSuites[state.range(0)];
    std::vector<u8> key(s.keyBytes, 0x11), mac(32, 0x22);
    std::unique_ptr<CTlsSecurity> security(MakeSecurity(s, key, mac));
    std::vector<u8> record(kRecord + TLS_MAX_RECORD_OVERHEAD, 0x61);
    u64 sequence = 0;
    for (auto _ : state) {
        u32 length = TlsProtectRecord(security.get(), &sequence, record.data(), 23, 3, 3, kRecord);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(i64(state.iterations()) * kRecord);
    state.SetLabel(s.name);
}

void BM_OursProtectAndOpen(benchmark::State& state) {
    const Suite& s = kSuites[state.range(0)];
    std::vector<u8> key(s.keyBytes, 0x11), mac(32, 0x22);
    std::unique_ptr<CTlsSecurity> security(MakeSecurity(s, key, mac));
    CSink sink;
    CTlsRecordParser parser(&sink);
    parser.SetReadSecurity(MakeSecurity(s, key, mac));
    std::vector<u8> plain(kRecord, 0x61);
    std::vector<u8> record(kRecord + TLS_MAX_RECORD_OVERHEAD);
    u64 sequence = 0;
    u32 ivBytes = 16;
    for (auto _ : state) {
        memcpy(record.data() + 5 + ivBytes, plain.data(), kRecord);
        u32 length = TlsProtectRecord(security.get(), &sequence, record.data(), 23, 3, 3, kRecord);
        parser.Receive(record.data(), length);
    }
    if (sink.received != u64(state.iterations()) * kRecord)
        state.SkipWithError("records lost");
    state.SetBytesProcessed(i64(state.iterations()) * kRecord);
    state.SetLabel(s.name);
}

// A libssl client and server on memory BIOs, handshaken with one suite.
struct SslPair {
    explicit SslPair(const char* cipher) {
        chain.MakeRoot("ca", "/CN=Bench Root");
        chain.MakeServer("srv", "ca");
        serverCtx = SSL_CTX_new(TLS_server_method());
        clientCtx = SSL_CTX_new(TLS_client_method());
        for (SSL_CTX* ctx : {serverCtx, clientCtx}) {
            SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_cipher_list(ctx, cipher);
            // Like ours: MAC-then-encrypt, one record per write.
            SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);
        }
        SSL_CTX_use_certificate_file(serverCtx, chain.Path("srv.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(serverCtx, chain.Path("srv.key").c_str(), SSL_FILETYPE_PEM);
        server = SSL_new(serverCtx);
        client = SSL_new(clientCtx);
        BIO* toServer = BIO_new(BIO_s_mem());
        BIO* toClient = BIO_new(BIO_s_mem());
        BIO_up_ref(toServer);
        BIO_up_ref(toClient);
        SSL_set_bio(server, toServer, toClient);
        SSL_set_bio(client, toClient, toServer);
        SSL_set_accept_state(server);
        SSL_set_connect_state(client);
        for (int i = 0; i < 20 && !(SSL_is_init_finished(server) && SSL_is_init_finished(client)); ++i) {
            SSL_do_handshake(client);
            SSL_do_handshake(server);
        }
        ERR_clear_error();
    }
    ~SslPair() {
        SSL_free(server);
        SSL_free(client);
        SSL_CTX_free(serverCtx);
        SSL_CTX_free(clientCtx);
    }
    CChain chain;
    SSL_CTX* serverCtx;
    SSL_CTX* clientCtx;
    SSL* server;
    SSL* client;
};

void BM_LibsslProtect(benchmark::State& state) {
    const Suite& s = kSuites[state.range(0)];
    SslPair pair(s.name);
    std::vector<u8> plain(kRecord, 0x61), drain(kRecord + 1024);
    BIO* wire = SSL_get_wbio(pair.client);
    for (auto _ : state) {
        SSL_write(pair.client, plain.data(), int(kRecord));
        while (BIO_read(wire, drain.data(), int(drain.size())) > 0) {
        }
    }
    state.SetBytesProcessed(i64(state.iterations()) * kRecord);
    state.SetLabel(s.name);
}

void BM_LibsslProtectAndOpen(benchmark::State& state) {
    const Suite& s = kSuites[state.range(0)];
    SslPair pair(s.name);
    std::vector<u8> plain(kRecord, 0x61), out(kRecord);
    u64 received = 0;
    for (auto _ : state) {
        SSL_write(pair.client, plain.data(), int(kRecord));
        int n = SSL_read(pair.server, out.data(), int(out.size()));
        if (n > 0)
            received += u64(n);
    }
    if (received != u64(state.iterations()) * kRecord)
        state.SkipWithError("records lost");
    state.SetBytesProcessed(i64(state.iterations()) * kRecord);
    state.SetLabel(s.name);
}

BENCHMARK(BM_OursProtect)->Arg(0)->Arg(1);
BENCHMARK(BM_LibsslProtect)->Arg(0)->Arg(1);
BENCHMARK(BM_OursProtectAndOpen)->Arg(0)->Arg(1);
BENCHMARK(BM_LibsslProtectAndOpen)->Arg(0)->Arg(1);

// ---------------------------------------------------------------------------------------------
// Full handshakes against s_server
// ---------------------------------------------------------------------------------------------
struct ServerFixture {
    ServerFixture()
        : chain(MakeChain()),
          server({"-tls1_2", "-cert", chain->Path("srv.pem"), "-key", chain->Path("srv.key"),
                  "-cipher", "AES128-SHA:@SECLEVEL=0", "-no_ticket"}) {}
    static std::unique_ptr<CChain> MakeChain() {
        auto c = std::make_unique<CChain>();
        c->MakeRoot("ca", "/CN=Bench Root");
        c->MakeServer("srv", "ca");
        c->Trust({"ca"});
        return c;
    }
    std::unique_ptr<CChain> chain;
    CServerProcess server;
};

void BM_OursHandshake(benchmark::State& state) {
    ServerFixture f;
    for (auto _ : state) {
        CClient client;
        CTcpLink link(&client, f.server.Port());
        client.tls->StartHandshake();
        if (!link.PumpUntil([&] { return client.complete || client.disconnected; }) ||
            !client.complete) {
            state.SkipWithError("handshake failed");
            break;
        }
        f.server.Output();  // keeps the server's output pipe from filling
    }
}

void BM_SClientHandshake(benchmark::State& state) {
    ServerFixture f;
    std::string port = "127.0.0.1:" + std::to_string(f.server.Port());
    std::vector<std::string> args = {"openssl", "s_client", "-connect", port, "-tls1_2",
                                     "-cipher", "AES128-SHA:@SECLEVEL=0", "-no_ticket", "-no_ign_eof"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status)) {
            state.SkipWithError("s_client failed");
            break;
        }
        f.server.Output();
    }
}

BENCHMARK(BM_OursHandshake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SClientHandshake)->Unit(benchmark::kMillisecond);

}  // namespace
