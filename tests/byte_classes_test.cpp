// Every kernel that classifies many bytes at a time finds what its
// byte-at-a-time reference finds: on texts of the lengths around the
// kernels' block sizes, on every byte value at every place of a block, and
// on random buffers.

#include "cli/internal/base/byte_classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace orvane::base {
namespace {

// The classifiers that run here other than the reference.
std::vector<ByteClassifier> wideClassifiers() {
  std::vector<ByteClassifier> wide;
  for (ByteClassifier c : {ByteClassifier::Sse2, ByteClassifier::Avx2}) {
    if (ClassifierRuns(c)) wide.push_back(c);
  }
  return wide;
}

// Texts for the kernels to agree on: every length up to four blocks and a
// few past them (a block of the stream kernels is 8 or 16 bytes, of the
// mask kernels 64), of bytes that matter to one kernel or another; every
// byte value at every place of a block of bytes that matter to none; and
// random buffers, a fixed seed making them the same on every run.
std::vector<std::string> kernelTexts() {
  const std::string matters = std::string(R"({"id":"a\"b",[1, 2]}<&>/\u00e9)") + "\x7f\x1f\x80\xc3\xa9\xff\t\n" +
                              std::string(1, '\0');
  std::vector<std::string> texts;
  for (size_t size = 0; size <= 4 * kMaskBlockBytes + 1; ++size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += matters[(i * 7) % matters.size()];
    texts.push_back(text);
  }
  for (const size_t size : {size_t{511}, size_t{512}, size_t{513}, size_t{1000}}) texts.emplace_back(size, 'a');
  for (int value = 0; value < 256; ++value) {
    for (size_t at = 0; at < kMaskBlockBytes; ++at) {
      std::string text(kMaskBlockBytes, 'a');
      text[at] = static_cast<char>(value);
      texts.push_back(text);
    }
  }
  std::mt19937 random(26);
  for (int n = 0; n < 300; ++n) {
    std::string text(std::uniform_int_distribution<size_t>(0, 700)(random), ' ');
    // Mostly plain letters, with a stop now and then, or any byte at all.
    const bool anyByte = n % 3 == 0;
    for (char& c : text) {
      const unsigned pick = std::uniform_int_distribution<unsigned>(0, 255)(random);
      c = anyByte || pick < 24 ? static_cast<char>(pick) : static_cast<char>('a' + pick % 26);
    }
    texts.push_back(text);
  }
  return texts;
}

// `text` filled up with spaces to whole mask blocks, with room for reading
// 16 bytes past its end.
std::string inBlocks(const std::string& text) {
  std::string blocks = text;
  blocks.resize((text.size() + kMaskBlockBytes - 1) / kMaskBlockBytes * kMaskBlockBytes, ' ');
  blocks.reserve(blocks.size() + 16);
  return blocks;
}

// The masks that each classifier's kernel of `maskerFor` gives for every
// text agree with those of the byte-at-a-time kernel.
template <typename Mask, typename Masker>
void expectMasksAgree(Masker (*maskerFor)(ByteClassifier)) {
  const Masker reference = maskerFor(ByteClassifier::Bytes);
  for (ByteClassifier classifier : wideClassifiers()) {
    const Masker kernel = maskerFor(classifier);
    for (const std::string& text : kernelTexts()) {
      const std::string blocks = inBlocks(text);
      const size_t count = blocks.size() / kMaskBlockBytes;
      std::vector<Mask> want(count), got(count);
      reference(blocks.data(), count, want.data());
      kernel(blocks.data(), count, got.data());
      ASSERT_TRUE(got == want) << static_cast<int>(classifier) << " " << ::testing::PrintToString(text);
    }
  }
}

TEST(ByteClassesTest, StructureMasksAgreeWithTheReference) { expectMasksAgree<StructureMasks>(StructureMaskerFor); }

TEST(ByteClassesTest, StopMasksAgreeWithTheReference) {
  expectMasksAgree<uint64_t>(StopMaskerFor);
  EXPECT_EQ(FastestStopMasker(), StopMaskerFor(FastestClassifier()));
}

// The references themselves, on one block that has one byte of each kind.
TEST(ByteClassesTest, ReferencesFindTheBytesOfTheirClass) {
  std::string block(kMaskBlockBytes, 'a');
  const std::string marked = "\"\\[{]},<\x1f\x7f\x80";
  std::copy(marked.begin(), marked.end(), block.begin());
  StructureMasks structure{};
  StructureMaskerFor(ByteClassifier::Bytes)(block.data(), 1, &structure);
  EXPECT_EQ(structure, (StructureMasks{0b1, 0b10, 0b1100, 0b110000, 0b1000000, true, true}));
  uint64_t stops = 0;
  StopMaskerFor(ByteClassifier::Bytes)(block.data(), 1, &stops);
  EXPECT_EQ(stops, 0b11110000011u);
}

TEST(ByteClassesTest, FindQuoteOrBackslashAgreesWithTheReference) {
  for (const std::string& text : kernelTexts()) {
    for (size_t from = 0; from <= text.size(); ++from) {
      ASSERT_EQ(FindQuoteOrBackslash(text, from), FindQuoteOrBackslashBytes(text, from))
          << from << " " << ::testing::PrintToString(text);
    }
  }
}

TEST(ByteClassesTest, PlainJsonTextAgreesWithTheReference) {
  for (const std::string& text : kernelTexts()) {
    ASSERT_EQ(IsPlainJsonText(text), IsPlainJsonTextBytes(text)) << ::testing::PrintToString(text);
    for (size_t at = 0; at + 8 <= text.size(); ++at) {
      uint64_t word = 0;
      std::memcpy(&word, text.data() + at, 8);
      ASSERT_EQ(IsPlainJsonWord(word), IsPlainJsonTextBytes(text.substr(at, 8))) << at << " " << text;
    }
  }
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    const bool plain = value >= 0x20 && value < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    EXPECT_EQ(IsPlainJsonByte(c), plain) << value;
  }
}

#if defined(__SSE2__)
// Patterns of every size up to 16 bytes, against bytes that differ from
// them by every byte value at every place, and against random buffers.
TEST(ByteClassesTest, SameLeadingBytesAgreesWithTheReference) {
  const auto expectSame = [](const char* bytes, const char* pattern) {
    for (size_t size = 0; size <= 16; ++size) {
      ASSERT_EQ(SameLeadingBytes16(bytes, pattern, size), SameLeadingBytes(bytes, pattern, size)) << size;
    }
  };
  const std::string pattern = "\"detail\":\xff\x80 &<ab";
  ASSERT_EQ(pattern.size(), 16u);
  for (int value = 0; value < 256; ++value) {
    for (size_t at = 0; at < 16; ++at) {
      std::string bytes = pattern;
      bytes[at] = static_cast<char>(value);
      expectSame(bytes.data(), pattern.data());
    }
  }
  std::mt19937 random(26);
  for (int n = 0; n < 2000; ++n) {
    std::string bytes(16, ' '), other(16, ' ');
    for (size_t i = 0; i < 16; ++i) {
      bytes[i] = static_cast<char>(std::uniform_int_distribution<unsigned>(0, 255)(random));
      // Mostly the same byte, so that long matches come up.
      other[i] = std::uniform_int_distribution<unsigned>(0, 7)(random) != 0 ? bytes[i] : static_cast<char>(i);
    }
    expectSame(bytes.data(), other.data());
  }
}
#endif

}  // namespace
}  // namespace orvane::base
