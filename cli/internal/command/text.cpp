/*
 * Small text functions that keep no state and return new values. Those that care about characters
 * step through UTF-8 with the decoder's reported length, while lowering and edit distance work on
 * bytes.
 */
#include "cli/internal/command/text.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/internal/base/escapes.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"

namespace orvane::command {

namespace {

// Printable in the sense of the quoting rules, for code points below 0x100.
bool printableLatin1(int cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  // Covers the C1 controls and the no-break space; 0xAD below is the soft hyphen.
  if (cp >= 0x80 && cp <= 0xA0) return false;
  return cp != 0xAD;
}

bool canBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const int cp = base::DecodeUtf8(s, i, len);
    i += len;
    // Back quotes allow no escapes, so a word holding one, a byte order mark, invalid UTF-8 or a
    // control other than tab must be quoted the other way.
    if (cp < 0 || cp == 0xFEFF || cp == '`' || cp == 0x7F) return false;
    if (cp < ' ' && cp != '\t') return false;
  }
  return true;
}

}  // namespace

std::string TrimRightSpace(std::string_view s) {
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const int cp = base::DecodeUtf8(s, i, len);
    i += len;
    // `end` moves past each character that is not white space, so what follows the last one is
    // cut. A negative decode result counts as content and is kept.
    if (cp < 0 || !base::IsSpace(cp)) end = i;
  }
  return std::string(s.substr(0, end));
}

std::string PadRight(std::string_view s, size_t width) {
  size_t chars = 0;
  for (unsigned char c : s) {
    // Continuation bytes are not counted, so "né" is two characters in three bytes and gets two
    // spaces at width 4. Longer text is never cut.
    if ((c & 0xC0) != 0x80) ++chars;
  }
  std::string out(s);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // One row of the table is enough: `diagonal` keeps the previous row's value to the left, which
    // row[j - 1] has already lost. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, giving 1.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string QuoteChar(unsigned char c) {
  // In single quotes: the quote itself, the backslash and the controls
  // that have a letter take a one-letter escape.
  constexpr std::string_view kCharLetters = "\\abfnrtv";
  const int cp = c;
  std::string body;
  if (cp == '\'') {
    base::AppendLetterEscape(body, '\'');
  } else if (const char letter = base::EscapeLetter(cp, kCharLetters); letter != 0) {
    base::AppendLetterEscape(body, letter);
  } else if (printableLatin1(cp)) {
    base::AppendUtf8(body, cp);
  } else if (cp < 0x80) {
    base::AppendByteEscape(body, c);
  } else {
    body = fmt::format("\\u{:04x}", cp);
  }
  return "'" + body + "'";
}

std::string BackquoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += canBackquote(words[i]) ? "`" + words[i] + "`" : base::Quote(words[i]);
  }
  return out + "]";
}

}  // namespace orvane::command
