#include "cli/internal/api/element_cuts.h"

#include <algorithm>
#include <cstring>

namespace orvane::api {
namespace {

constexpr size_t kBlock = base::kMaskBlockBytes;

// The position of the quote that ends the string whose text starts at
// `i`, or npos. A backslash takes the byte after it into the text.
size_t closingQuote(std::string_view text, size_t i) {
  for (;;) {
    i = base::FindQuoteOrBackslash(text, i);
    if (i == std::string_view::npos || text[i] == '"') return i;
    i += 2;  // the backslash and the byte it escapes
  }
}

// The bytes escaped by a backslash: the one after each backslash that is
// not itself escaped. `carry` tells that the block's first byte is escaped
// and becomes whether the next block's is.
uint64_t escapedBytes(uint64_t backslash, bool& carry) {
  uint64_t escaped = 0;
  if (carry) {
    escaped = 1;
    backslash &= ~uint64_t{1};
  }
  carry = false;
  while (backslash != 0) {
    const uint64_t bit = backslash & (~backslash + 1);
    const uint64_t next = bit << 1;
    if (next == 0) {
      carry = true;
      break;
    }
    escaped |= next;
    backslash &= ~(bit | next);
  }
  return escaped;
}

// Bit i becomes the parity of bits 0 to i: quotes turn into the bytes from
// each opening quote up to (not including) its closing one.
uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

}  // namespace

bool ElementEnd(std::string_view text, size_t i, size_t& end) {
  int64_t depth = 0;
  bool seen = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = closingQuote(text, i + 1);
      if (i == std::string_view::npos) return false;
      ++i;
      seen = true;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) {
        end = i;
        return c == ']' && seen;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      end = i;
      return seen;
    }
    if (!IsJsonSpace(c)) seen = true;
    ++i;
  }
  return false;
}

ElementCutter::ElementCutter(size_t first, base::ByteClassifier classifier)
    : classify_(base::StructureMaskerFor(classifier)) {
  state_.pos = first;
  state_.elementStart = first;
}

ElementCutter::Outcome ElementCutter::next(std::string_view text, bool whole, size_t limit, size_t& end) {
  if (broken_) return Outcome::Wait;
  if (bytewise_) return bytewise(text, whole, limit, end);
  const size_t n = text.size();
  Masks masks[kRun];
  char tail[kBlock];
  while (state_.pos < n) {
    const char* bytes = text.data() + state_.pos;
    size_t blocks = std::min((n - state_.pos) / kBlock, kRun);
    if (blocks == 0) {
      if (!whole) break;
      // The last bytes, filled up with white space, which changes nothing.
      std::memset(tail, ' ', kBlock);
      std::memcpy(tail, bytes, n - state_.pos);
      bytes = tail;
      blocks = 1;
    }
    classify_(bytes, blocks, masks);
    for (size_t b = 0; b < blocks; ++b) {
      Outcome result = Outcome::Wait;
      if (walkBlock(text, masks[b], whole, limit, end, result)) return result;
    }
  }
  return Outcome::Wait;
}

// Kept inline: it runs once per 64 bytes of the body.
[[gnu::always_inline]] inline bool ElementCutter::walkBlock(std::string_view text, const Masks& m, bool whole,
                                                            size_t limit, size_t& end, Outcome& result) {
  State s = state_;
  seen_ |= (m.unusual ? kUnusual : 0) | (m.markup ? kMarkup : 0) | (m.backslash != 0 ? kBackslash : 0);
  const uint64_t escaped = m.backslash != 0 || s.escaped ? escapedBytes(m.backslash, s.escaped) : 0;
  const uint64_t inside = prefixXor(m.quote & ~escaped) ^ s.inString;
  if ((m.backslash & ~inside) != 0) {
    // Only strings hold backslashes in JSON; elsewhere they escape nothing.
    bytewise_ = true;
    result = bytewise(text, whole, limit, end);
    return true;
  }
  const uint64_t open = m.open & ~inside, close = m.close & ~inside, comma = m.comma & ~inside;
  // Within an element only its containers count; at the array's level a
  // comma or a closing bracket ends it.
  for (uint64_t pending = ~uint64_t{0};;) {
    const uint64_t events = (open | close | (s.depth == 0 ? comma : 0)) & pending;
    if (events == 0) break;
    const uint64_t bit = events & (~events + 1);
    pending &= ~(bit | (bit - 1));
    if (open & bit) {
      ++s.depth;
      continue;
    }
    if (s.depth > 0) {
      --s.depth;
      continue;
    }
    const size_t at = s.pos + static_cast<size_t>(__builtin_ctzll(bit));
    const char c = text[at];
    if (c == '}' || SkipJsonSpace(text, s.elementStart) >= at) {
      broken_ = true;
      return true;
    }
    // The "]" is judged with the whole text: until then this block is
    // walked again from where it began.
    if (c == ']') {
      if (whole) {
        end = at;
        result = Outcome::Last;
        cutSeen_ = seen_;
      }
      return true;
    }
    if (at < limit) {
      s.elementStart = at + 1;
      continue;
    }
    end = at;
    result = Outcome::Cut;
    cutSeen_ = seen_;
    restartAfter(at);
    return true;
  }
  s.inString = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
  s.pos += kBlock;
  state_ = s;
  return false;
}

// Right after a comma at the array's level, outside any string.
void ElementCutter::restartAfter(size_t comma) {
  seen_ = 0;
  state_ = State{};
  state_.pos = comma + 1;
  state_.elementStart = comma + 1;
}

ElementCutter::Outcome ElementCutter::bytewise(std::string_view text, bool whole, size_t limit, size_t& end) {
  cutSeen_ = kBackslash | kUnusual | kMarkup;  // not looked for
  for (size_t from = state_.elementStart;;) {
    size_t close = 0;
    if (!ElementEnd(text, from, close) || (text[close] == ']' && !whole)) {
      state_.elementStart = from;
      return Outcome::Wait;
    }
    if (text[close] == ']') {
      end = close;
      return Outcome::Last;
    }
    if (close >= limit) {
      end = close;
      state_.elementStart = close + 1;
      return Outcome::Cut;
    }
    from = close + 1;
  }
}

}  // namespace orvane::api
