// A reference check of the JSON grammar with the reader's own limits, written
// for plainness rather than speed: one byte at a time, no lookahead tables.
// The fuzzer holds the reader's verdict against it.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmar::fuzz {

// Limits the check applies on top of the plain grammar, matched to the reader's under test.
struct GrammarLimits {
  unsigned max_depth;             // a value nested deeper than this is refused
  std::size_t max_integer_digits; // an integer (no fraction, no exponent) of more digits is refused
};

class GrammarCheck {
 public:
  GrammarCheck(std::string_view text, GrammarLimits limits) : s_(text), limits_(limits) {}

  // Allows whitespace around one value and nothing else: "[1] x" parses the array but leaves
  // bytes, so it is refused. The position only moves forward, so each object checks its text once.
  bool accepts() {
    space();
    if (!value(0)) return false;
    space();
    return i_ == s_.size();
  }

 private:
  bool more() const { return i_ < s_.size(); }
  unsigned char at() const { return static_cast<unsigned char>(s_[i_]); }
  bool eat(char c) {
    if (more() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void space() {
    while (more() && (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r')) ++i_;
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
  std::size_t digits() {
    std::size_t n = 0;
    while (more() && digit(at())) ++i_, ++n;
    return n;
  }

  // The top value is at depth 0, and each container passes depth + 1 to its members, scalars
  // included. With max_depth 1, "[[1]]" is refused because the 1 sits at depth 2.
  bool value(unsigned depth) {
    if (depth > limits_.max_depth || !more()) return false;
    switch (at()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      // Any other byte goes to number, which refuses whatever does not start with '-' or a digit.
      default: return number();
    }
  }

  bool array(unsigned depth) {
    // Steps past the '['. A trailing comma, as in "[1,]", is refused because the ']' then reaches
    // number.
    ++i_;
    space();
    if (eat(']')) return true;
    for (;;) {
      space();
      if (!value(depth + 1)) return false;
      space();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  bool object(unsigned depth) {
    ++i_;
    space();
    if (eat('}')) return true;
    for (;;) {
      space();
      // Keys must be strings. A bare word, or an end after the comma, is refused here.
      if (!more() || at() != '"' || !string()) return false;
      space();
      if (!eat(':')) return false;
      space();
      if (!value(depth + 1)) return false;
      space();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

  bool number() {
    eat('-');
    if (!more() || !digit(at())) return false;
    // A leading zero counts as one digit and ends the integer part, so "01" stops after the 0 and
    // accepts finds the 1 left over. The minus sign is never counted.
    std::size_t integer_digits = 1;
    if (!eat('0')) integer_digits = digits();
    bool integer = true;
    if (eat('.')) {
      integer = false;
      if (digits() == 0) return false;
    }
    if (eat('e') || eat('E')) {
      integer = false;
      if (!eat('+')) eat('-');
      if (digits() == 0) return false;
    }
    // The digit limit holds only for plain integers. With a limit of 3, "1234" is refused but
    // "1234.0" and "1234e0" pass.
    return !integer || integer_digits <= limits_.max_integer_digits;
  }

  // Reads four hex digits, most significant first: "00e9" gives 0xE9. It fails on a short or
  // non-hex run.
  bool hex4(unsigned& code) {
    code = 0;
    for (int k = 0; k < 4; ++k) {
      if (!more()) return false;
      unsigned char c = at();
      unsigned v;
      if (digit(c)) v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else return false;
      code = code * 16 + v;
      ++i_;
    }
    return true;
  }

  // Strict UTF-8 (Python's decoder): no overlong form, no surrogate, nothing past U+10FFFF.
  bool utf8_sequence() {
    unsigned char lead = at();
    std::size_t length;
    unsigned code;
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
    if (lead >= 0xC0 && lead < 0xE0) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead < 0xF0) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead < 0xF8) length = 4, code = lead & 0x07;
    else return false;
    for (std::size_t k = 1; k < length; ++k) {
      // A sequence cut short by the end of the text is refused.
      if (i_ + k >= s_.size()) return false;
      unsigned char c = static_cast<unsigned char>(s_[i_ + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    // Indexed by length, this is the smallest code each length may carry. C0 80 decodes to 0,
    // which is below 0x80, so it is an overlong form. ED A0 80 decodes to 0xD800, a surrogate. F4
    // 90 80 80 decodes past U+10FFFF.
    static constexpr unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i_ += length;
    return true;
  }

  bool string() {
    ++i_;
    for (;;) {
      if (!more()) return false;
      unsigned char c = at();
      if (c == '"') {
        ++i_;
        return true;
      }
      // Raw bytes below 0x20 must be escaped inside a string.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8_sequence()) return false;
        continue;
      }
      ++i_;
      if (c != '\\') continue;
      if (!more()) return false;
      c = at();
      ++i_;
      if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') continue;
      if (c != 'u') return false;
      unsigned code;
      if (!hex4(code)) return false;
      if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low half alone
      if (code >= 0xD800 && code <= 0xDBFF) {              // a high half needs its low half
        unsigned low;
        if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      }
    }
  }

  std::string_view s_;
  GrammarLimits limits_;
  // The next byte to read. It only moves forward, so it ends past the last byte consumed.
  std::size_t i_ = 0;
};

}  // namespace quillmar::fuzz
