// CramCodecEncode.cpp: data-series histograms and the choice of encoding,
// the encoders (EXTERNAL, HUFFMAN, BETA, BYTE_ARRAY_LEN, BYTE_ARRAY_STOP)
// and their descriptions in the compression header (CRAM 3.0 spec 13).
#include "readdata/cram/CramCodec.h"

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

// Collects how often each value of a data series occurs, suggests an encoding, builds the matching
// encoder and writes its description in the layout that cram_codec_from_header reads. Values are
// counted first; cram_stats_encoding then sets `nvals`, which cram_codec_for_encoding checks, so
// it must run in between. The new codec has no target yet: the caller sets one, also on the nested
// codecs of BYTE_ARRAY_LEN, before calling encode_values. Bits go out through putBits, highest
// first, as the decoders expect them.
void cram_stats_put(CramStats* st, int32_t v) {
  ++st->nsamp;
  if (v >= 0 && v < 1024) ++st->freqs[v];
  else ++st->other[v];
}

void cram_stats_del(CramStats* st, int32_t v) {
  --st->nsamp;
  if (v >= 0 && v < 1024) {
    // A value in the table's range that was never counted falls through to the message below.
    if (st->freqs[v] > 0) {
      --st->freqs[v];
      return;
    }
  } else if (auto it = st->other.find(v); it != st->other.end()) {
    // Erased at zero so that the map holds only values that still occur.
    if (--it->second == 0) st->other.erase(it);
    return;
  }
  std::fprintf(stderr, "Failed to remove val %d from cram_stats\n", v);
  // Takes back the decrement at the top, so the total still matches the counts when nothing was
  // removed.
  ++st->nsamp;
}

int cram_stats_encoding(cram_fd* fd, CramStats* st) {
  int nvals = 0;
  int64_t ntot = 0;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  st->forEach([&](int32_t v, int64_t n) {
    ++nvals;
    ntot += n;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  });
  st->nvals = nvals;
  // A single value costs no bits at all with HUFFMAN. An empty histogram also ends here, and
  // cram_codec_for_encoding then returns null for it.
  if (nvals <= 1) return E_HUFFMAN;
  if (fd && fd->verbose > 1) std::fprintf(stderr, "Range = %d..%d, nvals=%d, ntot=%ld\n", lo, hi, nvals, static_cast<long>(ntot));
  // Up to 256 samples stay in the bit stream: HUFFMAN for at most 199 distinct values, BETA for
  // more.
  if (ntot > 256) return E_EXTERNAL;
  return nvals > 199 ? E_BETA : E_HUFFMAN;
}

namespace {

// Most significant bit first; `bit` 7 is the top bit of a fresh byte.
int putBits(CramBlock* b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    // Bit 7 means no byte is partly filled, so a zero byte is appended. `byte` then lies one past
    // the byte being filled, hence the `byte - 1` below. Writing 1, 0, 1 into an empty block
    // leaves 0xA0 and `bit` at 4.
    if (b->bit == 7) {
      uint8_t zero = 0;
      if (cram_block_append(b, &zero, 1) < 0) return -1;
    }
    if ((v >> i) & 1) b->data[b->byte - 1] |= static_cast<uint8_t>(1 << b->bit);
    b->bit = b->bit == 0 ? 7 : b->bit - 1;
  }
  return 0;
}

int32_t valueAt(const CramCodec* c, const void* values, int i) {
  if (c->valueType == E_INT || c->valueType == E_LONG) return static_cast<const int32_t*>(values)[i];
  // Bytes are widened without sign, so they arrive as 0..255.
  return static_cast<const uint8_t*>(values)[i];
}

int externalEncode(CramCodec* c, const void* values, int n) {
  if (c->valueType == E_INT || c->valueType == E_LONG) {
    for (int i = 0; i < n; ++i)
      if (cram_block_append_itf8(c->target, static_cast<const int32_t*>(values)[i]) < 0) return -1;
    return 0;
  }
  return cram_block_append(c->target, values, static_cast<std::size_t>(n)) < 0 ? -1 : 0;
}

int huffmanEncode(CramCodec* c, const void* values, int n) {
  // The decoder repeats the lone symbol without reading bits, so nothing is written; a different
  // value could not be restored and is refused.
  if (c->codes.size() == 1 && c->codes[0].len == 0) {
    for (int i = 0; i < n; ++i)
      if (valueAt(c, values, i) != c->codes[0].symbol) return -1;
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    int32_t v = valueAt(c, values, i);
    int k = -1;
    // Common small symbols are found directly at v + 1, so -1 is at index 0 and 127 at 128; others
    // need a search through the codes.
    if (v >= -1 && v < 128) {
      k = c->direct[static_cast<std::size_t>(v + 1)];
    } else {
      for (std::size_t j = 0; j < c->codes.size(); ++j)
        if (c->codes[j].symbol == v) k = static_cast<int>(j);
    }
    // The value was not in the histogram the codec was built from. Codes written for earlier
    // values of this call stay in the block.
    if (k < 0) return -1;
    const CramHuffmanCode& code = c->codes[static_cast<std::size_t>(k)];
    if (putBits(c->target, code.code, code.len) < 0) return -1;
  }
  return 0;
}

int betaEncode(CramCodec* c, const void* values, int n) {
  for (int i = 0; i < n; ++i) {
    // Added in 64 bits so that a sum outside 32 bits is caught below instead of wrapping. With
    // offset -10 and 2 bits, 13 is stored as 3, while 14 gives 4 and is refused.
    int64_t v = static_cast<int64_t>(valueAt(c, values, i)) + c->offset;
    if (v < 0 || (c->nbits < 32 && v >= (int64_t{1} << c->nbits))) return -1;
    if (putBits(c->target, static_cast<uint32_t>(v), c->nbits) < 0) return -1;
  }
  return 0;
}

// One byte array: its length through the length codec, then its bytes.
int byteArrayLenEncode(CramCodec* c, const void* values, int n) {
  int32_t len = n;
  if (c->length_codec->encode_values(c->length_codec.get(), &len, 1) < 0) return -1;
  return c->value_codec->encode_values(c->value_codec.get(), values, n);
}

// The array must not contain the stop byte itself, because the decoder ends at the first one it
// meets.
int byteArrayStopEncode(CramCodec* c, const void* values, int n) {
  if (cram_block_append(c->target, values, static_cast<std::size_t>(n)) < 0) return -1;
  return cram_block_append(c->target, &c->stop_byte, 1) < 0 ? -1 : 0;
}

// Code lengths by repeatedly joining the two lightest nodes (leaves in
// collection order, then joined nodes in creation order; the earlier wins a
// tie), then canonical codes ordered by (length, symbol) as the decoder
// assigns them.
bool buildHuffmanEncoder(CramCodec* c, CramStats* st) {
  std::vector<std::pair<int32_t, int64_t>> syms;
  st->forEach([&](int32_t v, int64_t n) { syms.emplace_back(v, n); });
  const std::size_t n = syms.size();
  if (n == 0) return false;
  std::vector<int64_t> weight;
  // Joining n leaves in pairs makes n - 1 further nodes, so 2n entries are enough.
  std::vector<int> parent(2 * n, -1);
  std::vector<bool> used(2 * n, false);
  for (const auto& s : syms) weight.push_back(s.second);
  // Weights 5, 2, 1, 1 join as 1 + 1 = 2, then 2 + 2 = 4, then 4 + 5 = 9, which gives lengths 1,
  // 2, 3, 3. A single symbol is never joined and keeps length 0.
  for (std::size_t nodes = n; nodes < 2 * n - 1; ++nodes) {
    int a = -1, b = -1;
    for (std::size_t i = 0; i < weight.size(); ++i) {
      if (used[i]) continue;
      if (a < 0 || weight[i] < weight[static_cast<std::size_t>(a)]) {
        // The lightest node so far becomes the second lightest. The strict comparisons let the
        // earlier node win a tie.
        b = a;
        a = static_cast<int>(i);
      } else if (b < 0 || weight[i] < weight[static_cast<std::size_t>(b)]) {
        b = static_cast<int>(i);
      }
    }
    used[static_cast<std::size_t>(a)] = used[static_cast<std::size_t>(b)] = true;
    parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(b)] = static_cast<int>(weight.size());
    weight.push_back(weight[static_cast<std::size_t>(a)] + weight[static_cast<std::size_t>(b)]);
  }
  c->codes.clear();
  for (std::size_t i = 0; i < n; ++i) {
    int len = 0;
    // A symbol's code length is the number of steps up to the root, whose parent is -1.
    for (int p = parent[i]; p >= 0; p = parent[static_cast<std::size_t>(p)]) ++len;
    if (len > 31) return false;
    c->codes.push_back({syms[i].first, len, 0});
  }
  if (!cram_huffman_canonical(c)) return false;
  // Built only now, because cram_huffman_canonical sorts the codes and the table stores their
  // final positions.
  c->direct.assign(129, -1);
  for (std::size_t i = 0; i < c->codes.size(); ++i)
    if (c->codes[i].symbol >= -1 && c->codes[i].symbol < 128)
      c->direct[static_cast<std::size_t>(c->codes[i].symbol + 1)] = static_cast<int32_t>(i);
  return true;
}

// Tells how many parameters follow a nested kind, so that BYTE_ARRAY_LEN can find where its value
// codec starts.
int paramCount(int kind) {
  switch (kind) {
    case E_EXTERNAL: return 1;
    case E_BYTE_ARRAY_STOP: return 2;
    case E_BETA: return 2;
    default: return 0;
  }
}

}  // namespace

std::unique_ptr<CramCodec> cram_codec_for_encoding(int kind, CramStats* st, int valueType, const int32_t* params,
                                                   int version) {
  // BETA is exempt as it can work from `params` alone; without them it checks `nsamp` itself.
  if (st && st->nvals == 0 && kind != E_BETA) return nullptr;
  auto c = std::make_unique<CramCodec>();
  c->kind = kind;
  c->valueType = valueType;
  switch (kind) {
    case E_EXTERNAL:
      c->block_id = params ? params[0] : 0;
      c->encode_values = externalEncode;
      break;
    case E_HUFFMAN:
      if (!st || !buildHuffmanEncoder(c.get(), st)) return nullptr;
      c->encode_values = huffmanEncode;
      break;
    case E_BETA: {
      int32_t lo, hi;
      if (params) {
        lo = params[0];
        hi = params[1];
      } else {
        if (!st || st->nsamp == 0) return nullptr;
        lo = INT32_MAX;
        hi = INT32_MIN;
        st->forEach([&](int32_t v, int64_t) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        });
      }
      // Adding the offset maps the smallest value to 0.
      c->offset = -lo;
      uint32_t range = static_cast<uint32_t>(static_cast<int64_t>(hi) - lo);
      // Counts the bits the range needs: 10..13 has range 3 and takes 2 bits, while equal bounds
      // take none.
      c->nbits = 0;
      while (range >> c->nbits) ++c->nbits;
      c->encode_values = betaEncode;
      break;
    }
    case E_BYTE_ARRAY_STOP:
      c->stop_byte = static_cast<uint8_t>(params[0]);
      c->block_id = params[1];
      c->encode_values = byteArrayStopEncode;
      break;
    case E_BYTE_ARRAY_LEN: {
      int lenKind = params[0];
      // Nested codecs get no histogram, so HUFFMAN cannot be nested and BETA needs its bounds in
      // `params`. In {1, 11, 1, 12} the length codec is EXTERNAL with block 11; its one parameter
      // puts the value kind at index 2 and its block, 12, at index 3.
      c->length_codec = cram_codec_for_encoding(lenKind, nullptr, E_INT, params + 1, version);
      int valKind = params[1 + paramCount(lenKind)];
      c->value_codec =
          cram_codec_for_encoding(valKind, nullptr, E_BYTE_ARRAY, params + 2 + paramCount(lenKind), version);
      if (!c->length_codec || !c->value_codec) return nullptr;
      c->encode_values = byteArrayLenEncode;
      break;
    }
    default:
      throw std::runtime_error(std::string("CRAM: unimplemented codec of type ") + cram_codec_name(kind));
  }
  return c;
}

int cram_codec_store(const CramCodec* c, std::vector<uint8_t>& out, const char* prefix, int version) {
  std::size_t start = out.size();
  if (prefix) out.insert(out.end(), prefix, prefix + 2);
  // Gathered separately because their size is written in front of them.
  std::vector<uint8_t> params;
  auto itf8 = [](std::vector<uint8_t>& v, int32_t x) {
    uint8_t buf[5];
    v.insert(v.end(), buf, buf + cram_itf8_to_buffer(buf, x));
  };
  switch (c->kind) {
    case E_EXTERNAL: itf8(params, c->block_id); break;
    case E_BETA:
      itf8(params, c->offset);
      itf8(params, c->nbits);
      break;
    case E_HUFFMAN:
      itf8(params, static_cast<int32_t>(c->codes.size()));
      // Only symbols and lengths are stored; the reader derives the same codes from them through
      // cram_huffman_canonical.
      for (const auto& code : c->codes) itf8(params, code.symbol);
      itf8(params, static_cast<int32_t>(c->codes.size()));
      for (const auto& code : c->codes) itf8(params, code.len);
      break;
    case E_BYTE_ARRAY_STOP:
      params.push_back(c->stop_byte);
      if (version < 0x200) {
        for (int i = 0; i < 4; ++i) params.push_back(static_cast<uint8_t>(c->block_id >> (8 * i)));
      } else {
        itf8(params, c->block_id);
      }
      break;
    case E_BYTE_ARRAY_LEN:
      // Each nested codec is stored whole, with its kind and size but no prefix, which is the form
      // the reader parses recursively.
      cram_codec_store(c->length_codec.get(), params, nullptr, version);
      cram_codec_store(c->value_codec.get(), params, nullptr, version);
      break;
    default: break;
  }
  itf8(out, c->kind);
  itf8(out, static_cast<int32_t>(params.size()));
  out.insert(out.end(), params.begin(), params.end());
  return static_cast<int>(out.size() - start);
}

int cram_codec_block_id(const CramCodec* c, int* second) {
  switch (c->kind) {
    case E_EXTERNAL: case E_BYTE_ARRAY_STOP: return c->block_id;
    case E_BYTE_ARRAY_LEN:
      // `second` is written only for BYTE_ARRAY_LEN, so other kinds leave the caller's value as it
      // was.
      if (second) *second = cram_codec_block_id(c->value_codec.get(), nullptr);
      return cram_codec_block_id(c->length_codec.get(), nullptr);
    default: return -1;
  }
}
