/*
 * Builds a byte-driven DFA for a plain subset of regular expressions so that a whole-text match
 * can run without the library. Parser turns the pattern into an Ast of byte sets, concatenations,
 * alternations and counted repeats. Nfa::emit lays that tree out as a Thompson automaton, and
 * build runs subset construction over the ASCII bytes, which yields a table of 256 entries per
 * state and an accepting flag for each state. Any construct outside the subset, and any bound
 * exceeded on the way, returns nullopt, so the caller falls back to the library.
 */
#include "regex/pattern_dfa.hpp"

#include <array>
#include <bitset>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace quillmar::ext {
namespace {

// Bounds that keep building cheap and the table small; a pattern past them
// is left to the library.
constexpr std::size_t MAX_NFA_STATES = 2048;
// DFA ids are stored as 16-bit table entries, and this cap keeps every id well inside that range.
constexpr std::size_t MAX_DFA_STATES = 512;
// number() gives up on a count above this, so "{1001}" is left to the library.
constexpr unsigned MAX_REPEAT = 1000;
// The reader, the automaton's builder and the tree's destructor recurse once
// per group: a pattern nested deeper is left to the library, which nests up
// to a thousand groups, far more than a small thread's stack holds here.
constexpr unsigned MAX_GROUP_NESTING = 16;

using ByteSet = std::bitset<128>;

// A Set uses only `set`. Concat and Alt use `children`. A Repeat has exactly one child, matched at
// least min and at most max times.
struct Ast {
  enum class Kind { Set, Concat, Alt, Repeat } kind = Kind::Concat;
  ByteSet set;
  std::vector<Ast> children;
  unsigned min = 0;
  unsigned max = 0;  // UNBOUNDED for no limit
  static constexpr unsigned UNBOUNDED = ~0u;
};

// Covers the ASCII ranges '!'..'/', ':'..'@', '['..'`' and '{'..'~'. Only these escapes are read,
// as the mark itself.
bool is_punct(char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// A recursive-descent reader of the plain subset. Anything it does not know
// (a letter escape, '.', flags, named groups, negated or POSIX classes,
// anchors inside the pattern, non-ASCII text) makes it give up, and the
// library decides instead; it never has to reject an invalid pattern, since
// only patterns the library compiled reach it.
class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  std::optional<Ast> run() {
    std::optional<Ast> ast = alternation();
    // Parsing must consume the whole text: a stray ')' stops both alternation and concatenation
    // early, which leaves i_ short of the end.
    if (!ast || i_ != p_.size()) return std::nullopt;
    return ast;
  }

 private:
  bool at_end() const { return i_ >= p_.size(); }
  char peek() const { return p_[i_]; }

  std::optional<Ast> alternation() {
    Ast alt{Ast::Kind::Alt, {}, {}, 0, 0};
    for (;;) {
      std::optional<Ast> part = concatenation();
      if (!part) return std::nullopt;
      alt.children.push_back(std::move(*part));
      if (at_end() || peek() != '|') break;
      ++i_;
    }
    // A lone branch is returned without the Alt wrapper. An empty branch, as in "a|", becomes an
    // empty Concat, which matches the empty text.
    if (alt.children.size() == 1) return std::move(alt.children.front());
    return alt;
  }

  std::optional<Ast> concatenation() {
    Ast concat{Ast::Kind::Concat, {}, {}, 0, 0};
    // A '|' or ')' ends the sequence and is left for alternation or atom to consume.
    while (!at_end() && peek() != '|' && peek() != ')') {
      std::optional<Ast> item = repetition();
      if (!item) return std::nullopt;
      concat.children.push_back(std::move(*item));
    }
    return concat;
  }

  std::optional<Ast> repetition() {
    std::optional<Ast> atom_ast = atom();
    if (!atom_ast) return std::nullopt;
    if (at_end()) return atom_ast;
    unsigned min = 0;
    unsigned max = 0;
    char c = peek();
    if (c == '*') {
      min = 0, max = Ast::UNBOUNDED, ++i_;
    } else if (c == '+') {
      min = 1, max = Ast::UNBOUNDED, ++i_;
    } else if (c == '?') {
      min = 0, max = 1, ++i_;
    } else if (c == '{') {
      if (!counted(min, max)) return std::nullopt;
    } else {
      return atom_ast;
    }
    if (!at_end() && peek() == '?') ++i_;  // a lazy repetition matches the same texts
    if (!at_end() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) return std::nullopt;
    Ast repeat{Ast::Kind::Repeat, {}, {}, min, max};
    repeat.children.push_back(std::move(*atom_ast));
    return repeat;
  }

  bool number(unsigned& out) {
    std::size_t start = i_;
    unsigned value = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      value = value * 10 + static_cast<unsigned>(peek() - '0');
      // The check after every digit keeps value from overflowing; "1001" fails at its fourth
      // digit.
      if (value > MAX_REPEAT) return false;
      ++i_;
    }
    out = value;
    return i_ > start;
  }

  // {n}, {n,} or {n,m}; any other brace is left to the library.
  bool counted(unsigned& min, unsigned& max) {
    ++i_;
    // "{3}" sets min = max = 3, "{3,}" sets max to UNBOUNDED, and "{3,5}" sets both bounds.
    // "{,5}", "{5,3}" and an unclosed brace return false.
    if (!number(min)) return false;
    if (at_end()) return false;
    if (peek() == '}') {
      max = min;
      ++i_;
      return true;
    }
    if (peek() != ',') return false;
    ++i_;
    if (at_end()) return false;
    if (peek() == '}') {
      max = Ast::UNBOUNDED;
      ++i_;
      return true;
    }
    if (!number(max) || at_end() || peek() != '}' || max < min) return false;
    ++i_;
    return true;
  }

  static Ast single(char c) {
    Ast set{Ast::Kind::Set, {}, {}, 0, 0};
    set.set.set(static_cast<unsigned char>(c));
    return set;
  }

  std::optional<Ast> atom() {
    char c = peek();
    if (c == '(') {
      // Nesting is counted here, so that Parser, Nfa::emit and the Ast destructor never recurse
      // deeper than MAX_GROUP_NESTING groups.
      if (groups_open_ == MAX_GROUP_NESTING) return std::nullopt;
      ++i_;
      if (!at_end() && peek() == '?') {
        // Only "(?:" is read. Any other "(?" form gives up, and a capturing group builds the same
        // tree as a non-capturing one.
        if (i_ + 1 >= p_.size() || p_[i_ + 1] != ':') return std::nullopt;
        i_ += 2;
      }
      ++groups_open_;
      std::optional<Ast> inner = alternation();
      --groups_open_;
      if (!inner || at_end() || peek() != ')') return std::nullopt;
      ++i_;
      return inner;
    }
    if (c == '[') return bracket();
    if (c == '\\') {
      if (i_ + 1 >= p_.size() || !is_punct(p_[i_ + 1])) return std::nullopt;
      i_ += 2;
      return single(p_[i_ - 1]);
    }
    // This also rejects every byte of 0x80 or above, whether char is signed (negative) or unsigned
    // (above 0x7E).
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    switch (c) {
      case '.':
      case '*':
      case '+':
      case '?':
      case ')':
      case '|':
      case ']':
      case '{':
      case '}':
      case '^':
      case '$':
        return std::nullopt;
      default:
        ++i_;
        return single(c);
    }
  }

  // One member of a class: a plain character or an escaped punctuation mark.
  bool class_char(char& out) {
    if (at_end()) return false;
    char c = peek();
    if (c == '\\') {
      if (i_ + 1 >= p_.size() || !is_punct(p_[i_ + 1])) return false;
      out = p_[i_ + 1];
      i_ += 2;
      return true;
    }
    if (c < 0x20 || c > 0x7E || c == '[' || c == ']') return false;
    out = c;
    ++i_;
    return true;
  }

  std::optional<Ast> bracket() {
    ++i_;
    // Negated classes and empty classes are left to the library.
    if (at_end() || peek() == '^' || peek() == ']') return std::nullopt;
    Ast set{Ast::Kind::Set, {}, {}, 0, 0};
    bool first = true;
    while (!at_end() && peek() != ']') {
      // '-' stands for itself only first or last; elsewhere it must join a range.
      if (peek() == '-' && !first && (i_ + 1 >= p_.size() || p_[i_ + 1] != ']')) return std::nullopt;
      char low = 0;
      if (!class_char(low)) return std::nullopt;
      char high = low;
      // A '-' after a member starts a range unless ']' follows it: "[a-c]" sets 'a', 'b' and 'c',
      // while "[a-]" reads '-' as a member. After a range, a further '-' as in "[a-c-e]" gives up
      // at the check above.
      if (low != '-' && !at_end() && peek() == '-' && i_ + 1 < p_.size() && p_[i_ + 1] != ']') {
        ++i_;
        if (!class_char(high) || high < low) return std::nullopt;
      }
      for (int b = static_cast<unsigned char>(low); b <= static_cast<unsigned char>(high); ++b) set.set.set(b);
      first = false;
    }
    // An unclosed class gives up.
    if (at_end()) return std::nullopt;
    ++i_;
    return set;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  unsigned groups_open_ = 0;
};

// Thompson construction: a state either steps on a byte of its set to `out`,
// or has only epsilon edges.
struct Nfa {
  struct State {
    ByteSet set;
    // A non-negative out marks a stepping state, which moves on any byte in set. A state with out
    // -1 has only its epsilon edges.
    std::int32_t out = -1;
    std::vector<std::int32_t> epsilon;
  };
  std::vector<State> states;
  bool too_large = false;

  std::int32_t add() {
    // At the cap, too_large is set and 0 is returned, so callers still index a valid state and
    // then unwind on the flag.
    if (states.size() >= MAX_NFA_STATES) {
      too_large = true;
      return 0;
    }
    states.emplace_back();
    return static_cast<std::int32_t>(states.size() - 1);
  }

  // The state reached after matching the node from `from`. No edge ever
  // enters `from`, so sibling alternatives may share it.
  std::int32_t emit(const Ast& node, std::int32_t from) {
    if (too_large) return from;
    switch (node.kind) {
      case Ast::Kind::Set: {
        // A Set needs two fresh states, linked as from -ε-> step -set-> to.
        std::int32_t step = add();
        std::int32_t to = add();
        if (too_large) return from;
        states[static_cast<std::size_t>(step)].set = node.set;
        states[static_cast<std::size_t>(step)].out = to;
        states[static_cast<std::size_t>(from)].epsilon.push_back(step);
        return to;
      }
      case Ast::Kind::Concat: {
        std::int32_t at = from;
        for (const Ast& child : node.children) at = emit(child, at);
        return at;
      }
      case Ast::Kind::Alt: {
        // Each branch starts at `from` and ends with an epsilon edge to one shared join.
        std::int32_t join = add();
        if (too_large) return from;
        for (const Ast& child : node.children) {
          std::int32_t end = emit(child, from);
          if (too_large) return from;
          states[static_cast<std::size_t>(end)].epsilon.push_back(join);
        }
        return join;
      }
      case Ast::Kind::Repeat: {
        const Ast& child = node.children.front();
        std::int32_t at = from;
        // The required copies are chained first. For example, "a{2,}" lays out two copies and then
        // the loop below, and "a{1,3}" lays out one copy and then two optional ones.
        for (unsigned k = 0; k < node.min && !too_large; ++k) at = emit(child, at);
        if (node.max == Ast::UNBOUNDED) {
          std::int32_t loop = add();
          if (too_large) return from;
          states[static_cast<std::size_t>(at)].epsilon.push_back(loop);
          std::int32_t end = emit(child, loop);
          if (too_large) return from;
          states[static_cast<std::size_t>(end)].epsilon.push_back(loop);
          return loop;
        }
        for (unsigned k = node.min; k < node.max && !too_large; ++k) {
          std::int32_t join = add();
          if (too_large) return from;
          std::int32_t end = emit(child, at);
          if (too_large) return from;
          // The edge from at to join skips this optional copy, and the edge from end to join
          // follows it. Chaining these gives every count from min to max.
          states[static_cast<std::size_t>(at)].epsilon.push_back(join);
          states[static_cast<std::size_t>(end)].epsilon.push_back(join);
          at = join;
        }
        return at;
      }
    }
    return from;
  }
};

using StateSet = std::vector<std::uint64_t>;

// States are stored as bits, 64 to a word. Each member seeds a depth-first walk, and each newly
// reached epsilon target is both added to the set and walked.
void close_over_epsilon(const Nfa& nfa, StateSet& set) {
  std::vector<std::int32_t> stack;
  for (std::size_t w = 0; w < set.size(); ++w) {
    for (std::size_t b = 0; b < 64; ++b) {
      if (set[w] >> b & 1) stack.push_back(static_cast<std::int32_t>(w * 64 + b));
    }
  }
  while (!stack.empty()) {
    std::int32_t s = stack.back();
    stack.pop_back();
    for (std::int32_t t : nfa.states[static_cast<std::size_t>(s)].epsilon) {
      std::uint64_t& word = set[static_cast<std::size_t>(t) / 64];
      const std::uint64_t bit = std::uint64_t{1} << (t % 64);
      if (!(word & bit)) {
        word |= bit;
        stack.push_back(t);
      }
    }
  }
}

}  // namespace

std::optional<PatternDfa> PatternDfa::build(std::string_view pattern_text) {
  // Under the whole-text wrapper a leading '^' and a trailing '$' assert
  // nothing more.
  std::string_view body = pattern_text;
  if (!body.empty() && body.front() == '^') body.remove_prefix(1);
  // The backslashes before the '$' are counted: "ab\$" has one, so its '$' is a literal and stays,
  // while "ab\\$" has two and its '$' is dropped.
  if (!body.empty() && body.back() == '$') {
    std::size_t slashes = 0;
    for (std::size_t k = body.size() - 1; k > 0 && body[k - 1] == '\\'; --k) ++slashes;
    if (slashes % 2 == 0) body.remove_suffix(1);
  }
  std::optional<Ast> ast = Parser(body).run();
  if (!ast) return std::nullopt;

  Nfa nfa;
  // The start state has no edge entering it, which is what Nfa::emit requires of `from`.
  const std::int32_t start = nfa.add();
  const std::int32_t final_state = nfa.emit(*ast, start);
  if (nfa.too_large) return std::nullopt;
  const std::size_t words = (nfa.states.size() + 63) / 64;

  // Subset construction; DFA state 0 is the empty (dead) set.
  std::map<StateSet, std::uint32_t> ids;
  std::vector<StateSet> sets;
  // intern returns the existing id of a set it has already seen. It returns nullopt only when a
  // new set would go past MAX_DFA_STATES.
  auto intern = [&](StateSet set) -> std::optional<std::uint32_t> {
    auto [at, fresh] = ids.try_emplace(set, static_cast<std::uint32_t>(sets.size()));
    if (fresh) {
      if (sets.size() >= MAX_DFA_STATES) return std::nullopt;
      sets.push_back(std::move(set));
    }
    return at->second;
  };
  // The empty set is interned first so it takes id 0, the dead state, and the start closure takes
  // id 1.
  intern(StateSet(words, 0));
  StateSet initial(words, 0);
  initial[static_cast<std::size_t>(start) / 64] |= std::uint64_t{1} << (start % 64);
  close_over_epsilon(nfa, initial);
  intern(std::move(initial));

  PatternDfa dfa;
  std::vector<const Nfa::State*> stepping;
  // `sets` grows while this loop runs, so the loop ends only after every reachable subset has had
  // its row filled.
  for (std::size_t d = 0; d < sets.size(); ++d) {
    // Each row has 256 entries starting as DEAD; only bytes below 128 are filled, so any byte of
    // 0x80 or above leads to DEAD.
    dfa.next_.resize((d + 1) * 256, DEAD);
    stepping.clear();
    for (std::size_t s = 0; s < nfa.states.size(); ++s) {
      if ((sets[d][s / 64] >> (s % 64) & 1) && nfa.states[s].out >= 0) stepping.push_back(&nfa.states[s]);
    }
    for (unsigned byte = 0; byte < 128; ++byte) {
      StateSet target(words, 0);
      bool any = false;
      for (const Nfa::State* state_ptr : stepping) {
        const Nfa::State& state = *state_ptr;
        if (state.set.test(byte)) {
          target[static_cast<std::size_t>(state.out) / 64] |= std::uint64_t{1} << (state.out % 64);
          any = true;
        }
      }
      // A byte that no member steps on keeps its DEAD entry.
      if (!any) continue;
      close_over_epsilon(nfa, target);
      std::optional<std::uint32_t> id = intern(std::move(target));
      if (!id) return std::nullopt;
      // The narrowing is exact, because interned ids stay below MAX_DFA_STATES.
      dfa.next_[d * 256 + byte] = static_cast<std::uint16_t>(*id);
    }
  }
  dfa.accepting_.resize(sets.size(), 0);
  for (std::size_t d = 0; d < sets.size(); ++d) {
    // A DFA state accepts when its subset holds the NFA state reached after the whole pattern.
    dfa.accepting_[d] = (sets[d][static_cast<std::size_t>(final_state) / 64] >> (final_state % 64)) & 1;
  }
  return dfa;
}

}  // namespace quillmar::ext
