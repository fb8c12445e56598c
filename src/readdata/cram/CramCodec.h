// CramCodec.h: the CRAM encodings as decoders of data series and tags
// (EXTERNAL, HUFFMAN, BYTE_ARRAY_LEN, BYTE_ARRAY_STOP, BETA, SUBEXP, GAMMA;
// CRAM 3.0 spec section 13).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

struct CramBlock;
struct CramSlice;

enum CramEncoding {
  E_NULL = 0, E_EXTERNAL = 1, E_GOLOMB = 2, E_HUFFMAN = 3, E_BYTE_ARRAY_LEN = 4, E_BYTE_ARRAY_STOP = 5,
  E_BETA = 6, E_SUBEXP = 7, E_GOLOMB_RICE = 8, E_GAMMA = 9
};

// What a decoder delivers: 32-bit ints, bytes, bytes into a caller buffer,
// or bytes appended to a growing std::vector<uint8_t>.
enum CramValueType { E_INT = 1, E_LONG = 2, E_BYTE = 3, E_BYTE_ARRAY = 4, E_BYTE_ARRAY_BLOCK = 5 };

struct CramHuffmanCode {
  int32_t symbol;
  int32_t len;
  uint32_t code;
};

// One decoder with its parameters. `decode_values` reads from the slice's
// blocks (`core` for bit codecs). For E_BYTE_ARRAY the codecs that find
// their own length (BYTE_ARRAY_LEN, BYTE_ARRAY_STOP) take the buffer's room
// in *n and return the count; the others read exactly *n values. 0, or -1
// when the data runs out or is malformed.
struct CramCodec {
  int kind = E_NULL;
  int valueType = E_INT;
  int (*decode_values)(CramSlice* s, CramCodec* c, CramBlock* core, void* out, int* n) = nullptr;

  int32_t block_id = 0;                        // EXTERNAL, BYTE_ARRAY_STOP
  uint8_t stop_byte = 0;                       // BYTE_ARRAY_STOP
  int32_t offset = 0, nbits = 0;               // BETA (nbits), SUBEXP (k), GAMMA
  std::vector<CramHuffmanCode> codes;          // HUFFMAN, by (len, symbol)
  // Per code length L: index of its first code, its first value, its count.
  std::vector<int32_t> firstIndex, count;
  std::vector<uint32_t> firstCode;
  std::unique_ptr<CramCodec> length_codec, value_codec;  // BYTE_ARRAY_LEN
  // Decoding: the block of the slice last read (by its serial), looked up
  // once per slice rather than per value.
  uint64_t slice_serial = 0;
  CramBlock* slice_block = nullptr;

  // Encoding: writes n values (ints, or bytes for the byte types) to
  // `target` (CORE for HUFFMAN and BETA, its external block otherwise).
  int (*encode_values)(CramCodec* c, const void* values, int n) = nullptr;
  CramBlock* target = nullptr;
  std::vector<int32_t> direct;  // HUFFMAN: code index of symbols -1..127 (at symbol + 1), -1 none
};

struct CramStats;

// An encoder of `kind` for values of `valueType`: HUFFMAN and BETA from the
// histogram `st` (BETA takes {min, max} from `params` when given), EXTERNAL
// {block id}, BYTE_ARRAY_STOP {stop byte, block id}, BYTE_ARRAY_LEN {length
// kind, its parameters..., value kind, its parameters...}. Null when `st` is
// given and empty.
std::unique_ptr<CramCodec> cram_codec_for_encoding(int kind, CramStats* st, int valueType, const int32_t* params,
                                                   int version);
// Appends the codec's description (kind, parameter size, parameters) after
// `prefix` (two letters, or null) to `out`; the bytes appended.
int cram_codec_store(const CramCodec* c, std::vector<uint8_t>& out, const char* prefix, int version);
// The content id of the block the codec writes to: -1 for CORE codecs; for
// BYTE_ARRAY_LEN the length codec's, with the value codec's in *second.
int cram_codec_block_id(const CramCodec* c, int* second);

// A decoder from the parameters stored in a compression header, or null
// with "Unimplemented codec of type %s\n" or the encoding's
// "Malformed ... header stream\n" on standard error.
std::unique_ptr<CramCodec> cram_codec_from_header(int kind, const uint8_t* data, int size, int valueType,
                                                  int version);
const char* cram_codec_name(int kind);
// Orders a HUFFMAN codec's codes by (length, symbol) and gives them their
// canonical values and the decoding tables; false when the lengths make no
// prefix code.
bool cram_huffman_canonical(CramCodec* c);

// The EXTERNAL block of the slice with this content id, or null.
CramBlock* cram_slice_block_by_id(CramSlice* s, int id);
