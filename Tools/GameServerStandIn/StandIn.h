// Tools/GameServerStandIn/StandIn.h
// A stand-in for the game server, for tests on loopback: it accepts the client's connections on
// 127.0.0.1 only, reads the connection header and the connect data, answers the key exchange
// (shared = B^s mod N with GMP), keys RC4 (libcrypto) from the mixed key and sends messages in
// LZ4 blocks (liblz4's compressors). What it sends and when it reads, splits, waits or closes is
// a script the test writes; everything it receives it deciphers and checks against the script.
// Messages are built by its own small encoder, not by the client's packer.
//
// A run is bounded: every read, accept and wait ends at one deadline, and the script ends the
// program. The report (one line per event, "fail <why>" on the first failure, "done" at the end)
// says what happened; the exit code is 0 only when the whole script passed.
//
// Script: one command per line, '#' starts a comment.
//   accept [as=NAME]             take the next connection; with a name the current one stays
//                                open under its own name (the first is "0")
//   use NAME                     work on that connection from now on
//   header [nodata] [want=HEX]   read the 12-byte header, its extra bytes and the connect data
//                                (u32 length first); reports "header type= length= x= y= data=";
//                                with want, every byte read must match
//   connect                      read {0, length, B}; reports "connect length= public= shared="
//   encrypt [length=22] [seed=HEX]   queue {1, length, seed}; with length 22 keys both RC4 states
//   error W0 W1 [length=10]      queue {2, length, W0, W1}
//   raw HEX                      queue bytes as they are
//   msg ID FIELD...              append a message to the pending plain bytes
//   plain HEX                    append bytes to the pending plain bytes
//   block [fast|hc] [rawdelta=N] compress the pending plain bytes into one block and queue it,
//                                enciphered; rawdelta changes the raw size the frame announces
//   send [chunks=A,B,...]        write what is queued, in pieces of those sizes (then the rest)
//   delay MS                     sleep
//   expect ID FIELD...           read and decipher one message from the client and compare
//   expect-plain HEX             the same for bytes
//   expect-close                 the client closes with nothing more sent
//   close                        close the connection
// In expect, d:odd reads one variable-length integer of any value with bit 0 set.
// Fields: b:N (u8) w:N (u16) d:N (varint u32) q:N (u64) f:X (f32) s:TEXT (UTF-16 + 0, "_" for a
// space) c:TEXT (bytes + 0) x:HEX (bytes).
#pragma once

#include "Core/Basics/Types.h"

#include <string>
#include <vector>

namespace StandIn {

struct Options {
    std::string scriptPath;
    std::string reportPath;   // "" : standard error
    std::string recordPath;   // "" : no record of the bytes sent
    u32 timeoutMs = 20000;
    u32 generator = 2;
    std::string modulusHex;  // big-endian hex; "" : the default test group
    std::string secretHex;
    u32 port = 0;
};

// Parses the command line; false (with a message in *error) for an unknown or malformed option.
bool ParseOptions(int argc, char** argv, Options* out, std::string* error);

// Listens, prints "port <n>" and "params <hex of the 136-byte block>" to standard output, runs
// the script and writes the report. The exit code.
int Run(const Options& options);

// The encoder: appends one field ("b:1", "s:text", ...) to out; false for a field it cannot read.
bool EncodeField(const std::string& field, std::vector<u8>* out);
// A message: the u16 id, then the fields.
bool EncodeMessage(u32 id, const std::vector<std::string>& fields, std::vector<u8>* out);

std::vector<u8> FromHex(const std::string& hex, bool* ok);
std::string ToHex(const u8* data, size_t bytes);

}  // namespace StandIn
