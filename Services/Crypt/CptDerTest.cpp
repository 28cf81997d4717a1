// The DER reader, element by element: accepted and refused encodings in tables, with the input
// left where it was after every refusal.
#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"

#include "Testing/Testing.h"

#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <functional>

namespace {

using namespace CryptTesting;

struct DerCase {
    const char* hex;
    bool ok;
    i64 value;  // what the case reads, where it reads a number
};

// Runs a reader over each case; a refusal must leave the input as it was, a success must
// consume the whole element.
void RunCases(const char* what, const std::vector<DerCase>& cases,
              const std::function<bool(DerInput*, i64*)>& read) {
    for (const DerCase& c : cases) {
        std::vector<u8> bytes = FromHex(c.hex);
        bytes.push_back(0xEE);  // a byte after the element, never consumed
        DerInput in = {bytes.data(), u32(bytes.size())};
        i64 value = -12345;
        bool ok = read(&in, &value);
        EXPECT_EQ(ok, c.ok) << what << " " << c.hex;
        if (ok) {
            EXPECT_EQ(in.bytes, 1u) << what << " " << c.hex;
            EXPECT_EQ(value, c.value) << what << " " << c.hex;
        } else {
            EXPECT_EQ(in.data, bytes.data()) << what << " " << c.hex;
            EXPECT_EQ(in.bytes, bytes.size()) << what << " " << c.hex;
        }
    }
}

TEST(Der, ReadElement) {
    RunCases("element",
             {
                 {"3080", false, 0},          // indefinite length
                 {"048105010203", false, 0},   // contents short of the long-form length
                 {"1f0100", false, 0},        // high tag number form
                 {"30", false, 0},
                 {"0482", false, 0},          // length bytes missing
                 {"048200", false, 0},
                 {"0406010203", false, 0},    // contents past the input
             },
             [](DerInput* in, i64* v) {
                 DerElement e;
                 bool ok = DerReadElement(in, &e);
                 *v = ok ? e.length : 0;
                 return ok;
             });
    RunCases("element",
             {
                 {"0400", true, 0},
                 {"0403aabbcc", true, 3},
                 {"0481050102030405", true, 5},
                 {"0482000101", true, 1},
                 {"a0020500", true, 2},
             },
             [](DerInput* in, i64* v) {
                 DerElement e;
                 bool ok = DerReadElement(in, &e);
                 *v = ok ? e.length : 0;
                 return ok;
             });
    std::vector<u8> bytes = FromHex("a5030201ff");
    DerInput in = {bytes.data(), u32(bytes.size())};
    EXPECT_TRUE(DerPeekIs(in, DER_CLASS_CONTEXT, true, 5));
    EXPECT_FALSE(DerPeekIs(in, DER_CLASS_CONTEXT, false, 5));
    EXPECT_FALSE(DerPeekIs(in, DER_CLASS_UNIVERSAL, true, 5));
    DerElement e;
    ASSERT_TRUE(DerReadElement(&in, &e));
    EXPECT_EQ(e.cls, 2u);
    EXPECT_TRUE(e.constructed);
    EXPECT_EQ(e.tag, 5u);
    EXPECT_EQ(e.contents, bytes.data() + 2);
    EXPECT_FALSE(DerPeekIs(in, DER_CLASS_CONTEXT, true, 5)) << "nothing left";
}

TEST(Der, SequenceSetBooleanOctets) {
    RunCases("sequence", {{"3000", true, 0}, {"30020500", true, 2}, {"3100", false, 0}, {"1000", false, 0}},
             [](DerInput* in, i64* v) {
                 DerInput c;
                 bool ok = DerReadSequence(in, &c);
                 *v = ok ? c.bytes : 0;
                 return ok;
             });
    RunCases("set", {{"3100", true, 0}, {"3000", false, 0}}, [](DerInput* in, i64* v) {
        DerInput c;
        bool ok = DerReadSet(in, &c);
        *v = ok ? c.bytes : 0;
        return ok;
    });
    RunCases("boolean",
             {{"010100", true, 0}, {"0101ff", true, 1}, {"010101", false, 0}, {"01020000", false, 0},
              {"0100", false, 0}, {"210100", false, 0}},
             [](DerInput* in, i64* v) {
                 bool b = false;
                 bool ok = DerReadBoolean(in, &b);
                 *v = b;
                 return ok;
             });
    RunCases("octets", {{"0400", true, 0}, {"0402abcd", true, 2}, {"2400", false, 0}, {"0300", false, 0}},
             [](DerInput* in, i64* v) {
                 const u8* p;
                 u32 n = 0;
                 bool ok = DerReadOctetString(in, &p, &n);
                 *v = n;
                 return ok;
             });
}

TEST(Der, Integers) {
    RunCases("small integer [0, 2^32)",
             {
                 {"020105", true, 5},
                 {"020100", true, 0},
                 {"02027fff", true, 0x7fff},
                 {"020500ffffffff", true, 0xffffffffll},
                 {"02047fffffff", true, 0x7fffffff},
                 {"020180", false, 0},          // negative
                 {"0204ffffffff", false, 0},    // -1
                 {"02050100000000", false, 0},  // five bytes not led by 00 or 80
                 {"0200", false, 0},
                 {"2201050", false, 0},
             },
             [](DerInput* in, i64* v) { return DerReadSmallInteger(in, v, 0, 0xffffffffll); });
    RunCases("small integer [2, 2]",
             {{"020102", true, 2}, {"020101", false, 0}, {"020103", false, 0}},
             [](DerInput* in, i64* v) { return DerReadSmallInteger(in, v, 2, 2); });
    RunCases("big integer",
             {{"0203008001", true, 0x8001}, {"020100", true, 0}, {"020180", false, 0},
              {"0200", false, 0}, {"0209010000000000000002", true, 2}},
             [](DerInput* in, i64* v) {
                 CBigNum n;
                 bool ok = DerReadBigInteger(in, &n);
                 *v = ok ? (n.Count() > 1 ? 2 : n.Count() ? n.Limbs()[0] : 0) : 0;
                 if (ok && n.Count() > 1)
                     *v = n.BitCount() == 65 && n.Limbs()[0] == 2 ? 2 : -1;
                 return ok;
             });
}

TEST(Der, ObjectIdentifiersAndAlgorithms) {
    RunCases("oid",
             {
                 {"0603550403", true, DER_OID_COMMON_NAME},
                 {"06052b0e03021a", true, DER_OID_SHA1},
                 {"06092a864886f70d010101", true, DER_OID_RSA_ENCRYPTION},
                 {"06092a864886f70d010105", true, DER_OID_SHA1_WITH_RSA},
                 {"0603551d0f", true, DER_OID_KEY_USAGE},
                 {"0603551d13", true, DER_OID_BASIC_CONSTRAINTS},
                 {"0603551d11", true, DER_OID_SUBJECT_ALT_NAME},
                 {"06092a864886f70d01010b", true, DER_OID_UNKNOWN},  // sha256WithRSAEncryption
                 {"0602551d", true, DER_OID_UNKNOWN},                // a prefix of a known one
                 {"0403550403", false, 0},
             },
             [](DerInput* in, i64* v) {
                 u32 id = 99;
                 bool ok = DerReadOid(in, &id);
                 *v = id;
                 return ok;
             });
    RunCases("algorithm",
             {
                 {"300d06092a864886f70d0101050500", true, DER_OID_SHA1_WITH_RSA},
                 {"300d06092a864886f70d0101010500", true, DER_OID_RSA_ENCRYPTION},
                 {"300906052b0e03021a0500", true, DER_OID_SHA1},
                 {"300b06092a864886f70d010105", false, 0},          // no NULL
                 {"300f06092a864886f70d01010505000500", false, 0},  // something after NULL
                 {"300d06092a864886f70d01010b0500", false, 0},      // not an algorithm we know
                 {"300e06092a864886f70d010105050100", false, 0},    // NULL with contents
             },
             [](DerInput* in, i64* v) {
                 u32 id = 0;
                 bool ok = DerReadAlgorithmIdentifier(in, &id);
                 *v = id;
                 return ok;
             });
}

TEST(Der, BitStrings) {
    RunCases("bit string",
             {{"030100", true, 0}, {"03020780", true, 1}, {"030200ff", true, 8},
              {"0303040ff0", true, 12}, {"030101", false, 0}, {"03020781", false, 0},
              {"03020800", false, 0}, {"0300", false, 0}, {"230100", false, 0}},
             [](DerInput* in, i64* v) {
                 const u8* p;
                 u32 bits = 0;
                 bool ok = DerReadBitString(in, &p, &bits);
                 *v = bits;
                 return ok;
             });
    RunCases("named bits",
             {
                 {"03020780", true, 1},        // digitalSignature
                 {"030205a0", true, 1 | 4},    // bits 0 and 2
                 {"03020520", true, 4},        // keyEncipherment alone
                 {"03020106", true, 0x60},     // keyCertSign, cRLSign
                 {"03020580", false, 0},      // last named bit is 0
                 {"03020400", false, 0},
                 {"030100", true, 0},
                 {"030500ffffffff", true, 0xffffffffll},
                 {"030600ffffffff80", false, 0},  // 33 bits
             },
             [](DerInput* in, i64* v) {
                 u32 flags = 0;
                 bool ok = DerReadNamedBits(in, &flags);
                 *v = flags;
                 return ok;
             });
}

i64 FileTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return (i64(timegm(&tm)) + 11644473600ll) * 10000000ll;
}

std::string TimeHex(u8 tag, const std::string& text) {
    return Hex(&tag, 1) + Hex(std::vector<u8>{u8(text.size())}) + Hex(Bytes(text));
}

TEST(Der, Times) {
    RunCases("time",
             {
                 {TimeHex(23, "490101000000Z").c_str(), true, FileTime(2049, 1, 1, 0, 0, 0)},
                 {TimeHex(23, "500101000000Z").c_str(), true, FileTime(1950, 1, 1, 0, 0, 0)},
                 {TimeHex(23, "261217163110Z").c_str(), true, FileTime(2026, 12, 17, 16, 31, 10)},
                 {TimeHex(24, "20491231235959Z").c_str(), true, FileTime(2049, 12, 31, 23, 59, 59)},
                 {TimeHex(24, "21000228120000Z").c_str(), true, FileTime(2100, 2, 28, 12, 0, 0)},
                 {TimeHex(23, "490101000000").c_str(), false, 0},      // no Z
                 {TimeHex(23, "4901010000Z").c_str(), false, 0},       // no seconds
                 {TimeHex(23, "490101000000.5Z").c_str(), false, 0},   // a fraction
                 {TimeHex(24, "20490101000000.5Z").c_str(), false, 0},
                 {TimeHex(23, "490101000000+0100").c_str(), false, 0}, // an offset
                 {TimeHex(23, "49010100000 Z").c_str(), false, 0},     // a blank
                 {TimeHex(23, " 90101000000Z").c_str(), false, 0},
                 {TimeHex(23, "+90101000000Z").c_str(), false, 0},     // a sign
                 {TimeHex(23, "491301000000Z").c_str(), false, 0},     // month 13
                 {TimeHex(23, "490230000000Z").c_str(), false, 0},     // 30 February
                 {TimeHex(23, "490101240000Z").c_str(), false, 0},
                 {TimeHex(23, "490101006000Z").c_str(), false, 0},
                 {TimeHex(23, "490101000060Z").c_str(), false, 0},
                 {TimeHex(23, "490100000000Z").c_str(), false, 0},     // day 0
                 {TimeHex(24, "490101000000Z").c_str(), false, 0},     // a UTC text as generalized
                 {TimeHex(24, "20490101000000ZZ").c_str(), false, 0},
                 {TimeHex(4, "490101000000Z").c_str(), false, 0},
             },
             [](DerInput* in, i64* v) {
                 u64 ft = 0;
                 bool ok = DerReadTime(in, &ft);
                 *v = i64(ft);
                 return ok;
             });
}


// A bit string too long for its count of bits in 32 bits is refused, not counted modulo 2^32.
// The image is sparse: only its first and last pages are touched.
TEST(Der, BitStringsWhoseBitCountPassesTheLimitAreRefused) {
    struct Case {
        u32 contentBytes;
        bool ok;
    } cases[] = {
        {0x20000001, false},  // 2^32 bits: 0 modulo 2^32
        {0x10000001, false},  // 2^31 bits
        {0x00100001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentBytes);
        const size_t total = 6 + size_t(c.contentBytes);
        void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        u8* image = static_cast<u8*>(map);
        const u8 head[6] = {0x03, 0x84, u8(c.contentBytes >> 24), u8(c.contentBytes >> 16),
                            u8(c.contentBytes >> 8), u8(c.contentBytes)};
        memcpy(image, head, sizeof(head));  // then 0 unused bits and zeros
        DerInput in = {image, u32(total)};
        const u8* data = nullptr;
        u32 bits = 12345;
        EXPECT_EQ(DerReadBitString(&in, &data, &bits), c.ok);
        if (c.ok) {
            EXPECT_EQ(bits, (c.contentBytes - 1) * 8);
            EXPECT_EQ(data, image + 7);
            EXPECT_EQ(in.bytes, 0u);
        } else {
            EXPECT_EQ(in.data, image);
            EXPECT_EQ(in.bytes, u32(total));
        }
        munmap(map, total);
    }
}

}  // namespace
