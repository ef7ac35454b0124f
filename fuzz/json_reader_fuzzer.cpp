// libFuzzer target over the JSON reader alone: the parser driven into the
// token sink, with no interpreter. Every input is read four ways (decoding,
// skimming, stepping a cursor through it, and as known UTF-8 when it is), and
// each must give the reference grammar check's verdict; a refusal must name a
// position inside the input. A finding aborts, so a plain driver (replay.cpp)
// runs the same checks over a saved corpus.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/cursor.hpp"
#include "json/parser.hpp"
#include "json/utf8.hpp"
#include "json_grammar.hpp"

namespace quillmar::fuzz {
namespace {

using ext::JsonCursor;
using ext::JsonErrorKind;
using ext::JsonSyntaxError;
using ext::json_detail::Parser;
using ext::json_detail::Step;
using ext::json_detail::TokenSink;
using ext::json_detail::utf8_invalid_offset;
using ext::json_detail::utf8_ok;

[[noreturn]] void finding(const char* what, std::string_view input) {
  std::fprintf(stderr, "json reader finding: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

void require(bool holds, const char* what, std::string_view input) {
  if (!holds) finding(what, input);
}

bool valid_utf8(std::string_view bytes) {
  return utf8_invalid_offset(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == utf8_ok;
}

// The token sink, and every string it is handed must decode to well-formed UTF-8.
struct CheckingSink : TokenSink {
  std::size_t string(std::string_view bytes, bool ascii, bool check_utf8, bool scratch, bool key) {
    std::size_t outcome = TokenSink::string(bytes, ascii, check_utf8, scratch, key);
    if (outcome == utf8_ok) {
      require(valid_utf8(bytes), "a string decodes to ill-formed UTF-8", bytes);
      bool has_high = false;
      for (unsigned char c : bytes) has_high |= c >= 0x80;
      require(!(ascii && has_high), "a string marked ASCII holds a byte past 0x7F", bytes);
    }
    return outcome;
  }
};

struct Verdict {
  bool accepted;
  JsonSyntaxError error;
};

bool same(const Verdict& a, const Verdict& b) {
  return a.accepted == b.accepted &&
         (a.accepted || (a.error.kind == b.error.kind && a.error.position == b.error.position));
}

// Skimming decodes nothing, so ill-formed UTF-8 after an escape is placed in
// the input's bytes, where a decoding read counts in the decoded ones (the
// reported convention). Only a decoding read's position reaches a message.
bool same_but_utf8_position(const Verdict& skimmed, const Verdict& decoded) {
  if (!skimmed.accepted && !decoded.accepted && skimmed.error.kind == JsonErrorKind::InvalidUnicodeCodePoint &&
      decoded.error.kind == JsonErrorKind::InvalidUnicodeCodePoint) {
    return skimmed.error.position >= decoded.error.position;
  }
  return same(skimmed, decoded);
}

Verdict decode(std::string_view input, bool known_utf8) {
  CheckingSink sink;
  Parser<CheckingSink> parser(input, known_utf8, sink);
  bool ok = parser.parse_document();
  require(!parser.sink_failed(), "the token sink failed", input);
  return {ok, parser.error()};
}

Verdict skim(std::string_view input) {
  CheckingSink sink;
  Parser<CheckingSink> parser(input, false, sink);
  bool ok = parser.start_document() && parser.skim(0) && parser.finish_document();
  return {ok, parser.error()};
}

// Steps through containers or reads them whole, as the bits of `choices` say.
bool walk(JsonCursor<TokenSink>& cursor, unsigned level, std::uint64_t& choices) {
  bool whole = choices & 1;
  choices = (choices >> 1) | (choices << 63);
  if (!cursor.at_container() || level > ext::JSON_RECURSION_LIMIT) {
    return whole ? cursor.pass_value(level) : cursor.read_value(level);
  }
  if (whole) return cursor.pass_value(level);
  bool array = cursor.at_array();
  for (Step step = array ? cursor.open_array() : cursor.open_object();;
       step = array ? cursor.next_array_item() : cursor.next_object_member()) {
    if (step == Step::Fail) return false;
    if (step == Step::End) return true;
    if (!array && !cursor.member_key()) return false;
    if (!walk(cursor, level + 1, choices)) return false;
  }
}

bool step_through(std::string_view input, std::uint64_t choices) {
  JsonCursor<TokenSink> cursor(input, false);
  return cursor.start_document() && walk(cursor, 0, choices) && cursor.finish_document();
}

bool at_end_kind(JsonErrorKind kind) {
  return kind == JsonErrorKind::EofWhileParsingList || kind == JsonErrorKind::EofWhileParsingObject ||
         kind == JsonErrorKind::EofWhileParsingString || kind == JsonErrorKind::EofWhileParsingValue;
}

std::uint64_t mix(std::string_view input) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : input) h = (h ^ c) * 1099511628211ULL;
  return h;
}

}  // namespace

void check_document(std::string_view input) {
  const Verdict decoded = decode(input, false);
  const bool reference = GrammarCheck(input, {ext::JSON_RECURSION_LIMIT, ext::json_detail::MAX_INTEGER_DIGITS}).accepts();
  require(decoded.accepted == reference,
          reference ? "the reader refuses a document the grammar accepts" : "the reader accepts a document the grammar refuses",
          input);
  if (!decoded.accepted) {
    require(decoded.error.position <= input.size(), "an error position past the input", input);
    require(!at_end_kind(decoded.error.kind) || decoded.error.position == input.size(),
            "an end-of-input error away from the end", input);
  }
  require(same_but_utf8_position(skim(input), decoded), "skimming and decoding disagree", input);
  require(step_through(input, mix(input)) == decoded.accepted, "the cursor and the reader disagree", input);
  if (valid_utf8(input)) require(same(decode(input, true), decoded), "known UTF-8 changes the verdict", input);
}

}  // namespace quillmar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader's input ends in a NUL byte, as a bytes or str buffer does.
  const std::string document(reinterpret_cast<const char*>(data), size);
  quillmar::fuzz::check_document(document);
  return 0;
}
