// Certificates: chains the openssl tool makes (v3 with subjectAltName, keyUsage,
// basicConstraints and pathlen, expired and not yet valid) read to the fields openssl shows and
// verify against their issuer's key; hand-built certificates cover each rule of the parser.
#include "Services/TlsRsa/TrClient.h"

#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"
#include "Services/TlsRsa/Testing/TlsRsaTesting.h"

#include "Testing/Testing.h"

#include <ctime>
#include <functional>

namespace {

using namespace CryptTesting;

u64 FileTimeOf(time_t t) {
    return (u64(t) + 11644473600ull) * 10000000ull;
}

// "notBefore=Dec 17 16:31:10 2026 GMT" as openssl prints it.
u64 OpensslDate(const std::string& text, const std::string& key) {
    size_t at = text.find(key + "=");
    EXPECT_NE(at, std::string::npos) << key;
    std::tm tm = {};
    strptime(text.c_str() + at + key.size() + 1, "%b %d %H:%M:%S %Y GMT", &tm);
    return FileTimeOf(timegm(&tm));
}

struct Chain {
    Testing::CTempDir dir;

    std::string Path(const std::string& name) const { return dir.File(name); }

    void MakeCa() {
        // Keys made once per program; the two differ.
        dir.WriteFile("ca.key", TlsTesting::TestRsaKeyPem(2048, 0));
        dir.WriteFile("leaf.key", TlsTesting::TestRsaKeyPem(1024, 1));
        Shell("openssl req -x509 -sha1 -key " + Path("ca.key") + " -out " + Path("ca.pem") +
              " -days 3650 -subj '/CN=Test Root CA/O=Ov Tests'" +
              " -addext 'basicConstraints=critical,CA:TRUE,pathlen:2'" +
              " -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null");
        Shell("openssl req -new -key " + Path("leaf.key") + " -out " + Path("leaf.csr") +
              " -subj '/CN=leaf.example' 2>/dev/null");
        dir.WriteFile("leaf.ext",
                      "subjectAltName=DNS:leaf.example,DNS:alt.example\n"
                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                      "basicConstraints=CA:FALSE\n");
    }
    void MakeLeaf() {
        Shell("openssl x509 -req -sha1 -in " + Path("leaf.csr") + " -CA " + Path("ca.pem") +
              " -CAkey " + Path("ca.key") + " -CAcreateserial -days 30 -out " + Path("leaf.pem") +
              " -extfile " + Path("leaf.ext") + " 2>/dev/null");
    }
    // A leaf with given validity, through `openssl ca`, which takes explicit dates.
    void MakeDated(const std::string& name, const std::string& start, const std::string& end) {
        dir.WriteFile("index.txt", "");
        dir.WriteFile("serial", "1000\n");
        dir.WriteFile("ca.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + Path("index.txt") +
                                    "\nnew_certs_dir=" + dir.Path() + "\nserial=" + Path("serial") +
                                    "\ndefault_md=sha1\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n");
        Shell("openssl ca -batch -config " + Path("ca.cnf") + " -cert " + Path("ca.pem") +
              " -keyfile " + Path("ca.key") + " -in " + Path("leaf.csr") + " -out " +
              Path(name + ".pem") + " -startdate " + start + " -enddate " + end + " -extfile " +
              Path("leaf.ext") + " -notext 2>/dev/null");
    }
    std::vector<u8> Der(const std::string& name) {
        Shell("openssl x509 -in " + Path(name + ".pem") + " -outform DER -out " + Path(name + ".der"));
        std::string bytes = dir.ReadFile(name + ".der");
        return std::vector<u8>(bytes.begin(), bytes.end());
    }
    std::string Text(const std::string& name) {
        return Shell("openssl x509 -in " + Path(name + ".pem") + " -noout -text -dates -modulus");
    }
};

RsaPublicKey KeyOf(const TrCertificate& cert) {
    RsaPublicKey key;
    EXPECT_EQ(cert.publicKeyBits % 8, 0u);
    EXPECT_TRUE(ParseRsaPublicKey(cert.publicKey, cert.publicKeyBits / 8, &key));
    return key;
}

std::string ModulusHex(const RsaPublicKey& key) {
    std::vector<u8> n(RsaModulusBytes(key));
    BigToBytesBE(key.n, n.data(), u32(n.size()));
    std::string hex = Hex(n);
    for (char& c : hex)
        c = char(toupper(c));
    return hex;
}

bool Contains(const u8* data, u32 bytes, const std::string& text) {
    return std::string(reinterpret_cast<const char*>(data), bytes).find(text) != std::string::npos;
}

TEST(Certificate, OpensslChainReadsToTheFieldsOpensslShows) {
    Chain chain;
    chain.MakeCa();
    chain.MakeLeaf();
    std::vector<u8> caDer = chain.Der("ca"), leafDer = chain.Der("leaf");
    std::string caText = chain.Text("ca"), leafText = chain.Text("leaf");

    TrCertificate ca, leaf;
    ASSERT_TRUE(ParseCertificate(caDer.data(), u32(caDer.size()), &ca));
    ASSERT_TRUE(ParseCertificate(leafDer.data(), u32(leafDer.size()), &leaf));

    // The root: self-signed, a CA with path length 2, may sign certificates.
    ASSERT_NE(caText.find("CA:TRUE, pathlen:2"), std::string::npos);
    EXPECT_TRUE(ca.basicConstraintsPresent);
    EXPECT_TRUE(ca.cA);
    EXPECT_TRUE(ca.pathLenPresent);
    EXPECT_EQ(ca.pathLen, 2u);
    ASSERT_NE(caText.find("Certificate Sign, CRL Sign"), std::string::npos);
    EXPECT_TRUE(ca.keyUsagePresent);
    EXPECT_EQ(ca.keyUsage, u32(TR_KEY_USAGE_KEY_CERT_SIGN | TR_KEY_USAGE_CRL_SIGN));
    EXPECT_EQ(ca.subjectAltNames, nullptr);
    EXPECT_EQ(ca.issuerBytes, ca.subjectBytes);
    EXPECT_EQ(Hex(ca.issuer, ca.issuerBytes), Hex(ca.subject, ca.subjectBytes));
    EXPECT_TRUE(Contains(ca.subject, ca.subjectBytes, "Test Root CA"));
    EXPECT_EQ(ca.notBefore, OpensslDate(caText, "notBefore"));
    EXPECT_EQ(ca.notAfter, OpensslDate(caText, "notAfter"));
    EXPECT_EQ(ca.signatureAlgorithm, u32(DER_OID_SHA1_WITH_RSA));
    EXPECT_EQ(ca.publicKeyAlgorithm, u32(DER_OID_RSA_ENCRYPTION));
    RsaPublicKey caKey = KeyOf(ca);
    EXPECT_NE(caText.find("Modulus=" + ModulusHex(caKey)), std::string::npos);
    EXPECT_EQ(caKey.n.BitCount(), 2048u);

    // The leaf: names, usage, no CA, signed by the root.
    ASSERT_NE(leafText.find("DNS:leaf.example, DNS:alt.example"), std::string::npos);
    ASSERT_NE(leafText.find("Digital Signature, Key Encipherment"), std::string::npos);
    EXPECT_TRUE(leaf.keyUsagePresent);
    EXPECT_EQ(leaf.keyUsage,
              u32(TR_KEY_USAGE_DIGITAL_SIGNATURE | TR_KEY_USAGE_KEY_ENCIPHERMENT));
    EXPECT_TRUE(leaf.basicConstraintsPresent);
    EXPECT_FALSE(leaf.cA);
    EXPECT_FALSE(leaf.pathLenPresent);
    ASSERT_NE(leaf.subjectAltNames, nullptr);
    EXPECT_TRUE(Contains(leaf.subjectAltNames, leaf.subjectAltNamesBytes, "leaf.example"));
    EXPECT_TRUE(Contains(leaf.subjectAltNames, leaf.subjectAltNamesBytes, "alt.example"));
    EXPECT_EQ(Hex(leaf.issuer, leaf.issuerBytes), Hex(ca.subject, ca.subjectBytes));
    EXPECT_TRUE(Contains(leaf.subject, leaf.subjectBytes, "leaf.example"));
    EXPECT_EQ(leaf.notBefore, OpensslDate(leafText, "notBefore"));
    EXPECT_EQ(leaf.notAfter, OpensslDate(leafText, "notAfter"));
    RsaPublicKey leafKey = KeyOf(leaf);
    EXPECT_NE(leafText.find("Modulus=" + ModulusHex(leafKey)), std::string::npos);
    EXPECT_EQ(leaf.signatureBits, 2048u);
    EXPECT_TRUE(RsaVerifyPkcs1Sha1(caKey, leaf.tbs, leaf.tbsBytes, leaf.signature, leaf.signatureBits / 8));
    EXPECT_TRUE(RsaVerifyPkcs1Sha1(caKey, ca.tbs, ca.tbsBytes, ca.signature, ca.signatureBits / 8));
    EXPECT_FALSE(RsaVerifyPkcs1Sha1(leafKey, leaf.tbs, leaf.tbsBytes, leaf.signature, leaf.signatureBits / 8));
    EXPECT_EQ(leaf.tbs, leafDer.data() + 4) << "the TBS element follows the outer header";

    // Validity against now.
    u64 now = FileTimeOf(time(nullptr));
    EXPECT_LE(leaf.notBefore, now);
    EXPECT_GT(leaf.notAfter, now);
}

TEST(Certificate, ExpiredAndNotYetValidCarryTheirDates) {
    Chain chain;
    chain.MakeCa();
    chain.MakeDated("expired", "20000101000000Z", "20010203040506Z");
    chain.MakeDated("future", "20491231235959Z", "20600101000000Z");
    u64 now = FileTimeOf(time(nullptr));
    for (const char* name : {"expired", "future"}) {
        std::vector<u8> der = chain.Der(name);
        std::string text = chain.Text(name);
        TrCertificate cert;
        ASSERT_TRUE(ParseCertificate(der.data(), u32(der.size()), &cert)) << name;
        EXPECT_EQ(cert.notBefore, OpensslDate(text, "notBefore")) << name;
        EXPECT_EQ(cert.notAfter, OpensslDate(text, "notAfter")) << name;
    }
    TrCertificate expired, future;
    std::vector<u8> e = chain.Der("expired"), f = chain.Der("future");
    ASSERT_TRUE(ParseCertificate(e.data(), u32(e.size()), &expired));
    ASSERT_TRUE(ParseCertificate(f.data(), u32(f.size()), &future));
    EXPECT_LT(expired.notAfter, now);
    EXPECT_GT(future.notBefore, now);
    std::tm tm = {};
    tm.tm_year = 160;  // 2060, a GeneralizedTime
    tm.tm_mday = 1;
    EXPECT_EQ(future.notAfter, FileTimeOf(timegm(&tm)));
}

// ---- Hand-built certificates -----------------------------------------------------------------
using Bytes_ = std::vector<u8>;

Bytes_ Tlv(u8 tag, const Bytes_& contents) {
    Bytes_ out = {tag};
    size_t n = contents.size();
    if (n < 0x80)
        out.push_back(u8(n));
    else if (n < 0x100)
        out.insert(out.end(), {0x81, u8(n)});
    else
        out.insert(out.end(), {0x82, u8(n >> 8), u8(n)});
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}
Bytes_ Cat(std::initializer_list<Bytes_> parts) {
    Bytes_ out;
    for (const Bytes_& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes_ Oid(const char* hex) {
    return Tlv(0x06, FromHex(hex));
}
const char* SHA1_RSA = "2a864886f70d010105";
const char* RSA_ENC = "2a864886f70d010101";
Bytes_ AlgId(const char* oid) {
    return Tlv(0x30, Cat({Oid(oid), {0x05, 0x00}}));
}
Bytes_ Name(const std::string& cn) {
    return Tlv(0x30, Tlv(0x31, Tlv(0x30, Cat({Oid("550403"), Tlv(0x0c, Bytes(cn))}))));
}
Bytes_ Ext(const char* oid, int critical, const Bytes_& value) {
    Bytes_ body = Oid(oid);
    if (critical >= 0)
        body = Cat({body, Tlv(0x01, {u8(critical ? 0xFF : 0x00)})});
    return Tlv(0x30, Cat({body, Tlv(0x04, value)}));
}

struct Parts {
    Bytes_ version = Tlv(0xA0, Tlv(0x02, {0x02}));
    Bytes_ serial = Tlv(0x02, {0x01, 0x23});
    Bytes_ alg = AlgId(SHA1_RSA);
    Bytes_ issuer = Name("Issuer");
    Bytes_ validity = Tlv(0x30, Cat({Tlv(0x17, Bytes("250101000000Z")), Tlv(0x18, Bytes("20491231235959Z"))}));
    Bytes_ subject = Name("Subject");
    Bytes_ spki = Tlv(0x30, Cat({AlgId(RSA_ENC), Tlv(0x03, Cat({{0x00}, Tlv(0x30, Cat({Tlv(0x02, {0x00, 0xC1, 0x23}), Tlv(0x02, {0x03})}))}))}));
    Bytes_ uids;
    std::vector<Bytes_> extensions = {
        Ext("551d0f", 1, Tlv(0x03, {0x05, 0xA0})),
        Ext("551d13", 1, Tlv(0x30, Cat({Tlv(0x01, {0xFF}), Tlv(0x02, {0x01})}))),
        Ext("551d11", 0, Tlv(0x30, Tlv(0x82, Bytes("host.example")))),
    };
    bool withExtensions = true;
    Bytes_ afterExtensions;
    Bytes_ outerAlg = AlgId(SHA1_RSA);
    Bytes_ signature = Tlv(0x03, {0x00, 0x12, 0x34});
    Bytes_ trailing;

    Bytes_ Build() const {
        Bytes_ exts;
        for (const Bytes_& e : extensions)
            exts = Cat({exts, e});
        Bytes_ tbs = Cat({version, serial, alg, issuer, validity, subject, spki, uids,
                          withExtensions ? Tlv(0xA3, Tlv(0x30, exts)) : Bytes_(), afterExtensions});
        return Cat({Tlv(0x30, Cat({Tlv(0x30, tbs), outerAlg, signature})), trailing});
    }
};

TEST(Certificate, HandBuiltBaselineReadsEveryField) {
    Bytes_ der = Parts().Build();
    TrCertificate c;
    ASSERT_TRUE(ParseCertificate(der.data(), u32(der.size()), &c));
    EXPECT_EQ(c.keyUsage, 1u | 4u);
    EXPECT_TRUE(c.cA);
    EXPECT_EQ(c.pathLen, 1u);
    EXPECT_TRUE(Contains(c.subjectAltNames, c.subjectAltNamesBytes, "host.example"));
    EXPECT_TRUE(Contains(c.issuer, c.issuerBytes, "Issuer"));
    EXPECT_TRUE(Contains(c.subject, c.subjectBytes, "Subject"));
    EXPECT_EQ(c.signatureBits, 16u);
    EXPECT_EQ(c.signature[0], 0x12);
    RsaPublicKey key = KeyOf(c);
    EXPECT_EQ(key.n.CompareU32(0xC123), 0);
    EXPECT_EQ(c.tbs + c.tbsBytes + Parts().outerAlg.size() + Parts().signature.size(),
              der.data() + der.size())
        << "the TBS view is the whole element";
    EXPECT_EQ(c.tbs[0], 0x30);
    // Every truncation is refused.
    for (size_t n = 0; n < der.size(); ++n)
        EXPECT_FALSE(ParseCertificate(der.data(), u32(n), &c)) << n;
}

TEST(Certificate, HandBuiltCasesFollowTheRules) {
    const struct {
        const char* what;
        std::function<void(Parts&)> change;
        bool ok;
    } cases[] = {
        {"explicit version 1 (v2)", [](Parts& p) { p.version = Tlv(0xA0, Tlv(0x02, {0x01})); }, false},
        {"explicit version 0 (v1)", [](Parts& p) { p.version = Tlv(0xA0, Tlv(0x02, {0x00})); }, false},
        {"no version, no extensions (v1)", [](Parts& p) { p.version.clear(); p.withExtensions = false; }, true},
        {"version with more inside", [](Parts& p) { p.version = Tlv(0xA0, Cat({Tlv(0x02, {0x02}), {0x05, 0x00}})); }, false},
        {"keyUsage ending in a zero bit", [](Parts& p) { p.extensions[0] = Ext("551d0f", 1, Tlv(0x03, {0x05, 0x80})); }, false},
        {"keyUsage given twice", [](Parts& p) { p.extensions.push_back(p.extensions[0]); }, false},
        {"an unknown critical extension", [](Parts& p) { p.extensions.push_back(Ext("551d20", 1, Tlv(0x30, {}))); }, false},
        {"an unknown non-critical extension", [](Parts& p) { p.extensions.push_back(Ext("551d20", 0, Tlv(0x30, {}))); }, true},
        {"an unknown extension without the flag", [](Parts& p) { p.extensions.push_back(Ext("551d20", -1, Tlv(0x30, {}))); }, true},
        {"critical flag 0x01", [](Parts& p) { p.extensions[2] = Tlv(0x30, Cat({Oid("551d11"), Tlv(0x01, {0x01}), Tlv(0x04, Tlv(0x30, {}))})); }, false},
        {"negative pathLen", [](Parts& p) { p.extensions[1] = Ext("551d13", 1, Tlv(0x30, Tlv(0x02, {0xFF}))); }, false},
        {"pathLen 2^31", [](Parts& p) { p.extensions[1] = Ext("551d13", 1, Tlv(0x30, Tlv(0x02, {0x00, 0x80, 0, 0, 0}))); }, false},
        {"pathLen 2^31 - 1", [](Parts& p) { p.extensions[1] = Ext("551d13", 1, Tlv(0x30, Tlv(0x02, {0x7F, 0xFF, 0xFF, 0xFF}))); }, true},
        {"basicConstraints empty", [](Parts& p) { p.extensions[1] = Ext("551d13", 1, Tlv(0x30, {})); }, true},
        {"basicConstraints with more", [](Parts& p) { p.extensions[1] = Ext("551d13", 1, Tlv(0x30, Cat({Tlv(0x02, {0x01}), Tlv(0x02, {0x01})}))); }, false},
        {"a byte after the certificate", [](Parts& p) { p.trailing = {0x00}; }, false},
        {"an element after the extensions", [](Parts& p) { p.afterExtensions = {0x05, 0x00}; }, false},
        {"an element after the key without extensions", [](Parts& p) { p.withExtensions = false; p.afterExtensions = {0x05, 0x00}; }, false},
        {"a third validity time", [](Parts& p) { p.validity = Tlv(0x30, Cat({Tlv(0x17, Bytes("250101000000Z")), Tlv(0x17, Bytes("260101000000Z")), Tlv(0x17, Bytes("270101000000Z"))})); }, false},
        {"a validity time with a fraction", [](Parts& p) { p.validity = Tlv(0x30, Cat({Tlv(0x17, Bytes("250101000000Z")), Tlv(0x18, Bytes("20491231235959.5Z"))})); }, false},
        {"a sha256WithRSAEncryption signature", [](Parts& p) { p.outerAlg = AlgId("2a864886f70d01010b"); }, false},
        {"unique identifiers", [](Parts& p) { p.uids = Cat({Tlv(0x81, {0x00, 0x01}), Tlv(0x82, {0x00, 0x02})}); }, true},
        {"a subject with an empty set", [](Parts& p) { p.subject = Tlv(0x30, Tlv(0x31, {})); }, false},
        {"an empty subject", [](Parts& p) { p.subject = Tlv(0x30, {}); }, true},
        {"an attribute without a value", [](Parts& p) { p.subject = Tlv(0x30, Tlv(0x31, Tlv(0x30, Oid("550403")))); }, false},
        {"a key bit string with unused bits set", [](Parts& p) { p.spki = Tlv(0x30, Cat({AlgId(RSA_ENC), Tlv(0x03, {0x01, 0x01})})); }, false},
        {"a signature that is not a bit string", [](Parts& p) { p.signature = Tlv(0x04, {0x12}); }, false},
    };
    for (const auto& c : cases) {
        Parts parts;
        c.change(parts);
        Bytes_ der = parts.Build();
        TrCertificate cert;
        EXPECT_EQ(ParseCertificate(der.data(), u32(der.size()), &cert), c.ok) << c.what;
    }
}

}  // namespace
