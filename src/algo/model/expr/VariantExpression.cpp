// VariantExpression.cpp: a recursive-descent parser that compiles each
// expression straight to stack code, the checks against the header, and the
// two evaluators (a split text line and a record) sharing one interpreter.
#include "algo/model/expr/VariantExpression.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace model {

namespace {

// Compiles feature expressions to postfix code for a small stack machine and runs it on VCF lines
// or records. Construction parses the texts into shared tables, then check ties the variables to
// the header and files them by field name. Both evaluate overloads fill one slot per distinct
// variable, starting from NaN, and run executes every expression on those slots. The tables stay
// unchanged after construction, so evaluations can run concurrently. In the code, kConst and kLoad
// are followed by an index: QUAL*2+1 becomes load, const, mul, const, add, end.
enum Code : std::int32_t {
  kNeg = 0, kAdd = 1, kSub = 2, kMul = 3, kDiv = 4, kRem = 5, kConst = 6, kLoad = 7, kEnd = 8
};

// The message a missing expected part gives: the text of the grammar
// library's expectation failure that the format was first written with.
const char kExpectationFailure[] = "boost::spirit::qi::expectation_failure";

// Parentheses nested deeper than this would recurse deep into the machine
// stack while parsing; no feature a person writes comes near it.
constexpr int kMaxNesting = 2000;

// Plain ASCII tests that no locale can alter. NUL belongs to none of the classes, so the scanning
// loops below stop at the end of the text.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// strtod of a piece that is not NUL-terminated; strtod alone would read on
// past a ":" or a tab into the next value.
double readNumber(const char* text, std::size_t length) {
  // Pieces of up to 63 characters avoid a heap allocation; longer ones take the string below. Text
  // that holds no number, such as "." or an empty piece, reads as 0.
  char small[64];
  if (length < sizeof small) {
    std::memcpy(small, text, length);
    small[length] = '\0';
    return std::strtod(small, nullptr);
  }
  std::string copy(text, length);
  return std::strtod(copy.c_str(), nullptr);
}

// Splits `value` at "," and gives the subscripted piece, or the sum of all.
// False when the subscript is beyond the list (the slot keeps its value).
bool fieldValue(const char* value, std::size_t length, const std::optional<std::uint32_t>& subscript,
                double& out) {
  // For "3,5,2" the result is 10 without a subscript and 5 with subscript 1; subscript 3 returns
  // false and leaves `out` untouched.
  double sum = 0;
  std::uint32_t index = 0;
  const char* end = value + length;
  for (const char* p = value;; ++index) {
    // The search is bounded by `end` because the value is followed by further fields rather than a
    // NUL.
    const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
    const char* pieceEnd = comma ? comma : end;
    if (subscript) {
      if (index == *subscript) {
        out = readNumber(p, static_cast<std::size_t>(pieceEnd - p));
        return true;
      }
    } else {
      sum += readNumber(p, static_cast<std::size_t>(pieceEnd - p));
    }
    if (!comma) break;
    p = comma + 1;
  }
  if (subscript) return false;
  out = sum;
  return true;
}

}  // namespace

bool VariantExpression::Variable::operator<(const Variable& o) const {
  // Without sample index first, then by index; then name; then without
  // subscript first, then by subscript (std::optional orders empty first).
  return std::tie(sample, name, subscript) < std::tie(o.sample, o.name, o.subscript);
}

// Parses one text and appends its code to the owner's tables. Every
// alternative is tried at a position and either consumes its input or leaves
// the position unchanged; a missing expected part throws at once.
class VariantExpression::Parser {
 public:
  // The parser keeps a reference to the text and a pointer into it, so the text must outlive it.
  // The terminating NUL serves as the end mark; the caller has already rejected texts with a NUL
  // inside.
  Parser(VariantExpression& owner, const std::string& text) : o_(owner), text_(text), p_(text.c_str()) {}

  // Appends the code of the whole text, then kEnd; the deepest stack reached.
  int compile() {
    // code_ holds all expressions one after another, so the depth scan has to know where this one
    // begins.
    const std::size_t start = o_.code_.size();
    if (!expression()) fail();
    skip();
    // Text left over after a complete expression is an error: in "A B" the parser stops at B,
    // which is no operator.
    if (*p_ != '\0') fail();
    o_.code_.push_back(kEnd);
    return stackDepth(start);
  }

 private:
  // Used when no expression starts or text is left over, as with an empty text; expected() is for
  // a part missing after the parser has committed itself, as in "A+".
  [[noreturn]] void fail() { throw std::runtime_error("Failed to parse expression " + text_); }
  [[noreturn]] static void expected() { throw std::runtime_error(kExpectationFailure); }

  void skip() {
    while (isSpace(*p_)) ++p_;
  }

  // Handles + and -, the loosest level. The operator is emitted after its right operand, which
  // makes it left-associative: A-B-C gives A, B, sub, C, sub. Only parentheses re-enter this
  // method, so nesting_ counts their depth; throwing paths need not restore it because the parser
  // is then discarded.
  bool expression() {
    if (++nesting_ > kMaxNesting) throw std::runtime_error("Expression nested too deeply: " + text_);
    if (!multiplicative()) {
      --nesting_;
      return false;
    }
    for (;;) {
      skip();
      Code op;
      if (*p_ == '+') op = kAdd;
      else if (*p_ == '-') op = kSub;
      else break;
      ++p_;
      if (!multiplicative()) expected();
      o_.code_.push_back(op);
    }
    --nesting_;
    return true;
  }

  // Binds tighter than expression() by being its operand: A+B*C emits A, B, C, mul, add.
  bool multiplicative() {
    if (!unary()) return false;
    for (;;) {
      skip();
      Code op;
      if (*p_ == '*') op = kMul;
      else if (*p_ == '/') op = kDiv;
      else if (*p_ == '%') op = kRem;
      else break;
      ++p_;
      if (!unary()) expected();
      o_.code_.push_back(op);
    }
    return true;
  }

  bool unary() {
    // Tried before the sign so that "-3" becomes the constant -3 without a kNeg. Only one separate
    // sign is taken: "--A" throws, while "--3" is kNeg applied to the literal -3.
    if (primary()) return true;
    skip();
    if (*p_ != '+' && *p_ != '-') return false;
    const bool negate = *p_ == '-';
    ++p_;
    if (!primary()) expected();
    if (negate) o_.code_.push_back(kNeg);
    return true;
  }

  bool primary() {
    skip();
    double value;
    // Literals come before variables, so nan and inf are read as numbers and not as field names.
    if (number(value)) {
      o_.code_.push_back(kConst);
      o_.code_.push_back(static_cast<std::int32_t>(o_.constants_.size()));
      o_.constants_.push_back(value);
      return true;
    }
    if (variable()) return true;
    if (*p_ == '(') {
      ++p_;
      if (!expression()) expected();
      skip();
      if (*p_ != ')') expected();
      ++p_;
      return true;
    }
    return false;
  }

  // `word` must be in lower case; setting bit 0x20 folds 'N' (0x4E) to 'n' (0x6E). A NUL becomes
  // 0x20, which matches no letter, so the comparison cannot run past the end of the text.
  static bool matchesNoCase(const char* p, const char* word) {
    for (; *word; ++p, ++word)
      if ((*p | 0x20) != *word) return false;
    return true;
  }

  // A real literal: [sign] (digits [. [digits]] | . digits) [(e|E) [sign]
  // digits], or [sign] nan [( ... )], inf, infinity in any letter case.
  bool number(double& value) {
    // Works on a local copy and moves p_ only on success, so a lone sign is still there for
    // unary() to read.
    const char* p = p_;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (matchesNoCase(p, "nan")) {
      p += 3;
      // Whatever stands in the parentheses is dropped. Without a closing one, the position stays
      // at the "(".
      if (*p == '(') {
        const char* close = std::strchr(p, ')');
        if (close) p = close + 1;
      }
      value = negative ? -std::nan("") : std::nan("");
      p_ = p;
      return true;
    }
    if (matchesNoCase(p, "inf")) {
      p += matchesNoCase(p, "infinity") ? 8 : 3;
      value = negative ? -HUGE_VAL : HUGE_VAL;
      p_ = p;
      return true;
    }
    const char* digits = p;
    while (isDigit(*p)) ++p;
    // At least one digit is needed on either side of the point: "5." and ".5" are numbers, "." is
    // not.
    bool any = p > digits;
    if (*p == '.') {
      const char* fraction = ++p;
      while (isDigit(*p)) ++p;
      any = any || p > fraction;
    }
    if (!any) return false;
    if (*p == 'e' || *p == 'E') {
      const char* q = p + 1;
      if (*q == '+' || *q == '-') ++q;
      // The exponent is taken only when digits follow; from "2e+" the literal is 2 and the rest
      // stays in the text.
      if (isDigit(*q)) {
        while (isDigit(*q)) ++q;
        p = q;
      }
    }
    // strtod sees just the scanned piece, sign included, so its hexadecimal form cannot slip in:
    // from "0x1F" only the 0 is taken.
    value = readNumber(p_, static_cast<std::size_t>(p - p_));
    p_ = p;
    return true;
  }

  // Decimal digits within 32 bits, after optional whitespace; expected.
  std::uint32_t unsignedValue() {
    skip();
    if (!isDigit(*p_)) expected();
    std::uint64_t v = 0;
    while (isDigit(*p_)) {
      v = v * 10 + static_cast<std::uint64_t>(*p_++ - '0');
      // Testing after each digit keeps the 64-bit value from overflowing. 4294967295 is the
      // largest number accepted.
      if (v > 0xffffffffu) expected();
    }
    return static_cast<std::uint32_t>(v);
  }

  bool variable() {
    if (!isAlpha(*p_) && *p_ != '_') return false;
    Variable v;
    const char* start = p_;
    while (isAlpha(*p_) || isDigit(*p_) || *p_ == '_') ++p_;
    v.name.assign(start, p_);
    skip();
    // The language has no comparisons, so "<" after a name can only open a sample index, and from
    // here a missing part throws.
    if (*p_ == '<') {
      ++p_;
      v.sample = unsignedValue();
      skip();
      if (*p_ != '>') expected();
      ++p_;
      skip();
    }
    if (*p_ == '[') {
      ++p_;
      v.subscript = unsignedValue();
      skip();
      if (*p_ != ']') expected();
      ++p_;
    }
    // The next free slot is the current map size. If an equal variable exists already, emplace
    // keeps it and its slot, also across expressions: in DP/AD<0>[1]+DP, as the first text, DP
    // gets slot 0, AD<0>[1] slot 1, and the second DP loads slot 0 again.
    auto [it, added] = o_.variables_.emplace(std::move(v), static_cast<std::int32_t>(o_.variables_.size()));
    o_.code_.push_back(kLoad);
    o_.code_.push_back(it->second);
    return true;
  }

  // Replays the code's effect on the stack height: operands add one, kNeg changes nothing, binary
  // operators remove one. A+B*C goes through 1, 2, 3, 2, 1, so the result is 3.
  int stackDepth(std::size_t start) const {
    int depth = 0, deepest = 0;
    for (std::size_t i = start; o_.code_[i] != kEnd; ++i) {
      switch (o_.code_[i]) {
        case kConst:
        case kLoad:
          ++depth;
          // Steps over the operand index, which could otherwise be mistaken for an instruction,
          // such as index 8 for kEnd.
          ++i;
          break;
        case kNeg:
          break;
        default:
          --depth;
      }
      if (depth > deepest) deepest = depth;
    }
    return deepest;
  }

  VariantExpression& o_;
  const std::string& text_;
  const char* p_;
  int nesting_ = 0;
};

VariantExpression::VariantExpression(const VCFHeader* header, const std::vector<std::string>& texts)
    : header_(header) {
  for (const std::string& text : texts) {
    // As unsigned char, bytes from 0x80 up compare as intended even where char is signed. A NUL is
    // refused because the parser would take it for the end of the text.
    for (unsigned char c : text)
      if (c >= 0x80 || c == 0) throw std::runtime_error("Non-ASCII character in expression " + text);
    // Recorded before compiling, since the code is appended from this offset on.
    entries_.push_back(static_cast<std::int32_t>(code_.size()));
    const int depth = Parser(*this, text).compile();
    // This bound limits the stack that run() allocates. Long right-nested expressions reach it,
    // not long sums: A+B+C+D never needs more than 2 values.
    if (depth > kMaxStack) throw std::runtime_error("Expression nested too deeply: " + text);
    if (depth > maxDepth_) maxDepth_ = depth;
  }
  // Runs once after all texts, so a variable shared by several expressions is checked a single
  // time.
  check();
}

VariantExpression::~VariantExpression() = default;

void VariantExpression::check() {
  for (const auto& [v, slot] : variables_) {
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    if (v.sample) {
      if (!header_->getFormat(v.name.c_str(), &number, &type, &description))
        throw std::runtime_error("Unknown genotype field " + v.name);
      if (*v.sample >= header_->samples.size())
        throw std::runtime_error("Invalid sample index " + std::to_string(*v.sample));
    } else if (v.name == "QUAL") {
      // QUAL is a column and has no header entry to check; `continue` also keeps it out of the
      // field maps. With a sample index, the name is looked up as a FORMAT field instead.
      qualSlot_ = slot;
      continue;
    } else if (!header_->getInfo(v.name.c_str(), &number, &type, &description)) {
      throw std::runtime_error("Unknown info field " + v.name);
    }
    if (type == nullptr || (std::strcmp(type, "Integer") != 0 && std::strcmp(type, "Float") != 0))
      throw std::runtime_error("Non-numeric field " + v.name);
    if (v.subscript && number != nullptr) {
      if (std::strcmp(number, "1") == 0) throw std::runtime_error("Subscript for scalar field " + v.name);
      // A declared count of 2 admits subscripts 0 and 1. Counts that are not digits, such as "A"
      // or ".", give no limit here; a subscript beyond the actual list then leaves the slot NaN at
      // evaluation.
      if (isDigit(number[0]) && *v.subscript >= std::strtoul(number, nullptr, 10))
        throw std::runtime_error("Subscript out of bound for array field " + v.name);
    }
    (v.sample ? formatFields_ : infoFields_)[v.name].push_back(Field{slot, v.sample, v.subscript});
  }
}

void VariantExpression::run(const double* slots, std::vector<double>& out) const {
  out.clear();
  // Local to the call, so threads share no stack. maxDepth_ covers the deepest expression, which
  // is why the pushes below need no bounds check.
  std::vector<double> stack(static_cast<std::size_t>(maxDepth_) + 1);
  for (std::int32_t entry : entries_) {
    double* top = stack.data() - 1;  // points at the top value
    // `continue` in the switch goes on to the next instruction; kEnd falls to default, leaves the
    // switch and reaches the `break` that ends the loop.
    for (const std::int32_t* c = code_.data() + entry;; ++c) {
      switch (*c) {
        case kNeg: *top = -*top; continue;
        case kAdd: top[-1] += *top; --top; continue;
        case kSub: top[-1] -= *top; --top; continue;
        case kMul: top[-1] *= *top; --top; continue;
        // A zero divisor gives 0.5 even if the dividend is NaN. A NaN divisor does not equal 0, so
        // it takes the division and yields NaN.
        case kDiv: top[-1] = *top == 0 ? 0.5 : top[-1] / *top; --top; continue;
        // fmod keeps the sign of the dividend: -7 % 3 is -1.
        case kRem: top[-1] = *top == 0 ? 0.5 : std::fmod(top[-1], *top); --top; continue;
        case kConst: *++top = constants_[static_cast<std::size_t>(*++c)]; continue;
        case kLoad: *++top = slots[*++c]; continue;
        default: break;
      }
      break;
    }
    out.push_back(*top);
  }
}

bool VariantExpression::evaluate(const VCFCache::Event& event, std::vector<double>& out) const {
  // Slots that nothing below fills stay NaN, which is how an absent field shows in the result.
  std::vector<double> slots(variables_.size(), std::nan(""));
  const char* line = event.line;
  if (qualSlot_ >= 0) slots[static_cast<std::size_t>(qualSlot_)] = std::strtod(line + event.qualOffset, nullptr);

  if (!infoFields_.empty()) {
    // Relies on INFO ending with a NUL, which the event's split must have put there.
    for (const char* p = line + event.infoOffset; *p != '\0';) {
      const char* semi = std::strchr(p, ';');
      const char* end = semi ? semi : p + std::strlen(p);
      const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(end - p)));
      // Flags and empty values are passed over: "DB;DP=12;AF=" fills only DP.
      if (eq && eq + 1 < end) {
        // The maps compare with std::less<>, so the key is looked up as a view without building a
        // string.
        auto it = infoFields_.find(std::string_view(p, static_cast<std::size_t>(eq - p)));
        if (it != infoFields_.end())
          for (const Field& f : it->second)
            fieldValue(eq + 1, static_cast<std::size_t>(end - eq - 1), f.subscript,
                       slots[static_cast<std::size_t>(f.slot)]);
      }
      if (!semi) break;
      p = semi + 1;
    }
  }

  if (!formatFields_.empty() && line[event.formatOffset] != '\0') {
    // The FORMAT keys looked up once; null where no variable reads the key.
    const std::vector<Field>* keys[256];
    std::size_t keyCount = 0;
    // Keys are kept in FORMAT order because sample values are matched to them by position. Those
    // after the 256th are not read, and their variables stay NaN.
    for (const char* p = line + event.formatOffset; keyCount < 256;) {
      const char* colon = std::strchr(p, ':');
      const std::size_t n = colon ? static_cast<std::size_t>(colon - p) : std::strlen(p);
      auto it = formatFields_.find(std::string_view(p, n));
      keys[keyCount++] = it == formatFields_.end() ? nullptr : &it->second;
      if (!colon) break;
      p = colon + 1;
    }
    const char* column = line + event.sampleOffset;
    // An empty text after FORMAT is no sample column at all.
    for (std::uint32_t sample = 0; *column != '\0'; ++sample) {
      // strcspn stops at the tab or at the final NUL, so the last column needs no special case.
      const char* columnEnd = column + std::strcspn(column, "\t");
      const char* p = column;
      for (std::size_t k = 0; k < keyCount; ++k) {
        const char* valueEnd = p;
        while (valueEnd < columnEnd && *valueEnd != ':') ++valueEnd;
        // A key's list holds the variables of all samples, hence the index test. With FORMAT
        // GT:AD:DP and a first column "0/1:3,9", AD<0> is 12 and AD<0>[1] is 9.
        if (keys[k] != nullptr)
          for (const Field& f : *keys[k])
            if (*f.sample == sample)
              fieldValue(p, static_cast<std::size_t>(valueEnd - p), f.subscript, slots[static_cast<std::size_t>(f.slot)]);
        // A column may stop before the last keys; their variables stay NaN, like DP<0> in that
        // example.
        if (valueEnd == columnEnd) break;
        p = valueEnd + 1;
      }
      if (*columnEnd != '\t') break;
      column = columnEnd + 1;
    }
  }
  run(slots.data(), out);
  return true;
}

bool VariantExpression::evaluate(const VCFRecord& record, std::vector<double>& out) const {
  std::vector<double> slots(variables_.size(), std::nan(""));
  if (qualSlot_ >= 0) slots[static_cast<std::size_t>(qualSlot_)] = record.qual;
  // Follows the rules of fieldValue on values already split: an empty list or a subscript beyond
  // the end leaves the slot NaN, and no subscript means the sum.
  auto take = [&](const VCFRecord::Values& values, const Field& f) {
    if (values.empty()) return;
    double& slot = slots[static_cast<std::size_t>(f.slot)];
    if (f.subscript) {
      if (values.size() > *f.subscript) slot = std::strtod(values[*f.subscript].c_str(), nullptr);
      return;
    }
    double sum = 0;
    for (const std::string& v : values) sum += std::strtod(v.c_str(), nullptr);
    slot = sum;
  };
  // Goes through the fields that the expressions use, not through everything the record holds.
  for (const auto& [name, fields] : infoFields_) {
    auto it = record.info.find(name);
    if (it == record.info.end()) continue;
    for (const Field& f : fields) take(it->second, f);
  }
  // check() files only variables with a sample index in formatFields_, and has compared that index
  // with the header's sample count, so both the dereference and the array access hold.
  for (const auto& [name, fields] : formatFields_)
    for (const Field& f : fields) take(record.getFormat(header_->samples[*f.sample], name), f);
  run(slots.data(), out);
  return true;
}

}  // namespace model
