// HTTPText.cpp: Base64 through OpenSSL's base64 filter, and plain string helpers.
#include "base/http/HTTPText.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// Converts to and from Base64 by running the bytes through an OpenSSL filter chained to a memory
// BIO, and splits, joins, trims and changes the case of strings. Each Base64 call builds its own
// chain, and this deleter frees every BIO linked behind the head. The functions share no state.
struct BioChainFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioChainFree>;

}  // namespace

std::string base64Encode(const void* data, int len, bool noNewlines) {
  BioChain chain(BIO_new(BIO_f_base64()));
  BIO* sink = BIO_new(BIO_s_mem());
  if (!chain || !sink) {
    // Not yet pushed, so the chain would not free it. BIO_free accepts null.
    BIO_free(sink);
    return "";
  }
  if (noNewlines) BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  BIO_push(chain.get(), sink);
  // The filter holds back an incomplete group of three bytes until the flush: "a" becomes "YQ=="
  // only then.
  if (len > 0) BIO_write(chain.get(), data, len);
  (void)BIO_flush(chain.get());
  // Will point into the memory BIO's own buffer, so the text is copied before the chain is freed.
  char* text = nullptr;
  long size = BIO_get_mem_data(sink, &text);
  return size > 0 ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

int base64Decode(const std::string& text, std::vector<unsigned char>& out) {
  BioChain chain(BIO_new(BIO_f_base64()));
  BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!chain || !source) {
    BIO_free(source);
    return -1;
  }
  if (text.find('\n') == std::string::npos) BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  BIO_push(chain.get(), source);
  // Four characters decode to at most three bytes, so the text's size is always enough room.
  out.resize(text.size());
  if (text.empty()) return 0;
  return BIO_read(chain.get(), out.data(), static_cast<int>(text.size()));
}

std::vector<std::string> splitByChar(const std::string& s, char c) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  // "<=" yields the empty field after a final separator: for "a," the second round starts at 2,
  // the size, and adds "".
  while (at <= s.size()) {
    std::size_t end = s.find(c, at);
    if (end == std::string::npos) end = s.size();
    fields.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

std::string joinStrings(const std::vector<std::string>& v, char c) {
  std::string out;
  for (const std::string& s : v) {
    // Tests the result, not the position: "", "a", "", "b" joined with "," give "a,,b".
    if (!out.empty()) out += c;
    out += s;
  }
  return out;
}

std::string lowerCase(const std::string& s) {
  std::string out = s;
  // The lambda takes unsigned char because tolower() is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return out;
}

std::string upperCase(const std::string& s) {
  std::string out = s;
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return out;
}

std::string trimSpaceTab(const std::string& s) {
  std::size_t first = s.find_first_not_of(" \t");
  // Without this return, substr() would throw for a blank string.
  if (first == std::string::npos) return "";
  std::size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}
