// Cutting list bodies into runs of whole elements: the byte walk, and the
// cutter that goes through bitmasks, which must cut at the same places.

#include "cli/internal/api/element_cuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace orvane::api {
namespace {

using base::ByteClassifier;
using base::ClassifierRuns;

TEST(ElementEnd, FindsTheEndAtTheArraysLevel) {
  struct Case {
    std::string text;
    bool found;
    size_t end;
  };
  const Case cases[] = {
      {"1,2", true, 1},
      {" 12 ]", true, 4},
      {R"("a,b]c}",)", true, 8},
      {R"("q\",]",)", true, 7},
      {R"("\\",)", true, 4},
      {R"({"a":[1,{"b":"],"}]},)", true, 20},
      {"[[],{}] ]", true, 8},
      {" ,", false, 1},        // empty element
      {" ]", false, 1},        // empty element before the end
      {"1}", false, 1},        // closes nothing
      {R"("open,)", false, 0},  // the string never ends
      {"[1,2", false, 0},      // nor the container
      {R"("\)", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t end = 0;
    EXPECT_EQ(ElementEnd(c.text, 0, end), c.found);
    if (c.found || end != 0) {
      EXPECT_EQ(end, c.end);
    }
  }
}

// The ends found in a body, as the batch loop asks for them: a cut at the
// first element end at least `batch` bytes after the last cut, and whether
// the closing bracket was reached.
struct Cuts {
  std::vector<size_t> ends;
  bool last = false;
  bool operator==(const Cuts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Cuts& c) {
  for (size_t e : c.ends) os << e << ' ';
  return os << (c.last ? "last" : "open");
}

// With the byte walk, one element after another, over the whole body.
Cuts referenceCuts(const std::string& body, size_t batch) {
  Cuts cuts;
  size_t open = 0;
  for (size_t from = 1;;) {
    size_t close = 0;
    if (!ElementEnd(body, from, close)) return cuts;
    if (body[close] == ']') {
      cuts.ends.push_back(close);
      cuts.last = true;
      return cuts;
    }
    if (close - open >= batch) {
      cuts.ends.push_back(close);
      open = close;
    }
    from = close + 1;
  }
}

// With the cutter, the body arriving `step` bytes at a time; checks what it
// tells of backslashes on the way.
Cuts cutterCuts(const std::string& body, size_t batch, ByteClassifier classifier, size_t step) {
  Cuts cuts;
  ElementCutter cutter(1, classifier);
  size_t open = 0;
  for (size_t size = step;; size += step) {
    const bool whole = size >= body.size();
    const std::string_view text(body.data(), whole ? body.size() : size);
    for (size_t end = 0;;) {
      const ElementCutter::Outcome outcome = cutter.next(text, whole, open + batch, end);
      if (outcome == ElementCutter::Outcome::Wait) break;
      // A run with a backslash, a byte outside printable ASCII or markup
      // is never taken for one without.
      const std::string_view run(body.data() + open, end - open);
      if (run.find('\\') != std::string_view::npos) {
        EXPECT_TRUE(cutter.backslashesBeforeCut()) << "cut at " << end;
      }
      if (std::any_of(run.begin(), run.end(), [](char c) { return c < 0x20 || c >= 0x7F; }) ||
          run.find_first_of("<>&\\") != std::string_view::npos) {
        EXPECT_FALSE(cutter.plainTextBeforeCut()) << "cut at " << end;
      }
      cuts.ends.push_back(end);
      if (outcome == ElementCutter::Outcome::Last) {
        cuts.last = true;
        return cuts;
      }
      open = end;
    }
    if (whole) return cuts;
  }
}

std::vector<ByteClassifier> runningClassifiers() {
  std::vector<ByteClassifier> all;
  for (ByteClassifier c : {ByteClassifier::Bytes, ByteClassifier::Sse2, ByteClassifier::Avx2}) {
    if (ClassifierRuns(c)) all.push_back(c);
  }
  return all;
}

// Every classifier, whole and arriving in pieces, cuts where the byte walk
// does, cutting at every element and in longer batches.
void expectSameCuts(const std::string& body) {
  for (size_t batch : {size_t{0}, size_t{40}, size_t{1} << 30}) {
    const Cuts expected = referenceCuts(body, batch);
    for (ByteClassifier classifier : runningClassifiers()) {
      for (size_t step : {body.size(), size_t{1}, size_t{17}, size_t{64}}) {
        if (step == 0) continue;
        ASSERT_EQ(cutterCuts(body, batch, classifier, step), expected)
            << "classifier " << static_cast<int>(classifier) << ", batch " << batch << ", step " << step;
      }
    }
  }
}

// A string of `pad` letters and `run` backslashes, then a quote, inside
// an array, so that the run's end falls on every place in a block.
std::string backslashRun(size_t pad, size_t run) {
  return "[\"" + std::string(pad, 'x') + std::string(run, '\\') + R"(",]",[1,"}"],{"a\\":"\""})" + "]";
}

// What the cutter tells of the bytes before a cut, with a byte of each
// kind at every place in a block and beyond.
TEST(ElementCutter, TellsWhatTheBytesBeforeACutHold) {
  struct Case {
    std::string byte;
    bool backslash, plain;
  };
  const Case cases[] = {
      {"a", false, true},   {"~", false, true},  {" ", false, true},         {"\\\\", true, false},
      {"\t", false, false}, {"\x7F", false, false}, {"\xC3\xA9", false, false}, {"<", false, false},
      {">", false, false},  {"&", false, false},
  };
  for (const Case& c : cases) {
    for (size_t at = 0; at < 140; ++at) {
      const std::string body = R"([{"id":")" + std::string(at, 'x') + c.byte + R"("},{"id":"y"}])";
      for (ByteClassifier classifier : runningClassifiers()) {
        SCOPED_TRACE(body + ", classifier " + std::to_string(static_cast<int>(classifier)));
        ElementCutter cutter(1, classifier);
        size_t end = 0;
        ASSERT_EQ(cutter.next(body, true, body.size(), end), ElementCutter::Outcome::Last);
        EXPECT_EQ(cutter.backslashesBeforeCut(), c.backslash);
        EXPECT_EQ(cutter.plainTextBeforeCut(), c.plain);
      }
    }
  }
}

TEST(ElementCutter, CutsWhereTheByteWalkCuts) {
  std::vector<std::string> bodies = {
      "[1,2,3]",
      "[ 1 , 2 ]  ",
      R"(["a,b","c]d","e}f","g{h","i[j"])",
      R"(["q\"uote,","back\\\\",  "x\\\"]"])",
      R"([{"a":[1,{"b":"]"}]},[[[]]],{},null,true])",
      "[\n  {\"id\": \"1\"},\n  {\"id\": \"2\"}\n]\n",
      "[" + std::string(100, '[') + std::string(100, ']') + "," + std::string(70, ' ') + "1]",
      // Broken bodies: the cuts before the break are still the same.
      "[1,,2]",
      "[ ,1]",
      "[1, ]",
      "[}",
      "[1,2}]",
      "[1,2",
      R"([1,"open)",
      // Backslashes outside strings escape nothing.
      R"([1\,2])",
      R"([\"a,b",1])",
      R"(["a",\\"b,c",1])",
  };
  for (size_t pad = 0; pad <= 70; ++pad) {
    for (size_t run = 1; run <= 4; ++run) bodies.push_back(backslashRun(pad, run));
  }
  // Strings, brackets and commas on both sides of 16, 32 and 64 byte lines.
  for (size_t width : {15, 16, 17, 31, 32, 33, 63, 64, 65}) {
    std::string body = "[";
    for (int i = 0; i < 12; ++i) {
      std::string text(width, 'a');
      text[width / 2] = i % 3 == 0 ? ',' : i % 3 == 1 ? ']' : '{';
      body += "\"" + text + "\",{\"k\":[" + std::to_string(i) + "]},";
    }
    body += "0]";
    bodies.push_back(body);
  }
  const size_t fixedBodies = bodies.size();
  for (size_t b = 0; b < fixedBodies; ++b) {
    // Every truncation of the shorter ones, as a body that ends there.
    if (bodies[b].size() > 80) continue;
    for (size_t cut = 1; cut < bodies[b].size(); ++cut) bodies.push_back(bodies[b].substr(0, cut));
  }
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    expectSameCuts(body);
  }
}

TEST(ElementCutter, CutsRandomBytesWhereTheByteWalkCuts) {
  // Mostly broken JSON made of the bytes that matter, some of it long.
  std::mt19937 random(20240611);
  const std::string alphabet = R"([]{}",\ax   )";
  for (int i = 0; i < 1500; ++i) {
    std::string body = "[";
    const size_t length = random() % (i % 10 == 0 ? 600 : 120);
    for (size_t k = 0; k < length; ++k) body += alphabet[random() % alphabet.size()];
    SCOPED_TRACE(body);
    expectSameCuts(body);
  }
}

}  // namespace
}  // namespace orvane::api
