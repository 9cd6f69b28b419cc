// Short sort keys: texts of one length that end in spaces, keyed without
// the spaces, must order exactly as the collation orders the whole texts.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace platform {
namespace {

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int CompareKeys(const std::string& a, const std::string& b) { return Sign(a.compare(b)); }

std::array<uint8_t, 256> SameBytes() {
  std::array<uint8_t, 256> bytes{};
  for (int b = 0; b < 256; ++b) bytes[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
  return bytes;
}

// Random texts of `length` bytes: a few characters of the code page
// (letters and spaces most often, any byte now and then), then spaces.
std::vector<std::string> RandomTexts(std::mt19937& random, int count, int length) {
  const std::string common = "aAbBeEsSlLcChHiI  0-'";
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string text(static_cast<size_t>(length), ' ');
    const int used = static_cast<int>(random() % static_cast<unsigned>(length + 1));
    for (int k = 0; k < used; ++k) {
      const unsigned pick = random() % 10;
      text[static_cast<size_t>(k)] =
          pick < 7 ? common[random() % common.size()] : static_cast<char>(1 + random() % 255);
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(LocaleSortKeysTest, ShortKeysOrderAsTheCollationOrdersTheWholeTexts) {
  // Locales whose collations differ in what makes texts plain: tailored
  // letters, contractions (Czech "ch", traditional Spanish "ll"), French
  // accents read backwards (Canada), reordered scripts (Russian).
  struct Case {
    const char* name;
    uint32_t lcid;
  };
  const Case kCases[] = {{"English", 0x0409},      {"German", 0x0407},
                         {"French (Canada)", 0x0C0C}, {"Czech", 0x0405},
                         {"Spanish (traditional)", 0x040A}, {"Danish", 0x0406},
                         {"Turkish", 0x041F},      {"Russian", 0x0419},
                         {"Greek", 0x0408}};
  std::mt19937 random(7);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LocaleSortKeys keys(c.lcid, 0, SameBytes());
    ASSERT_TRUE(keys.Usable());
    const int length = 8;
    const std::vector<std::string> texts = RandomTexts(random, 600, length);
    std::vector<std::string> short_keys(texts.size());
    std::vector<bool> is_short(texts.size());
    int shorts = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
      is_short[i] = keys.MakeShort(texts[i].data(), length, &short_keys[i]);
      shorts += is_short[i];
      std::string whole;
      keys.Make(texts[i].data(), length, &whole);
      EXPECT_EQ(whole, LocaleSortKey(c.lcid, 0, texts[i].data(), length));
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = 0; j < texts.size(); ++j) {
        if (!is_short[i] || !is_short[j]) continue;
        const int expected =
            Sign(CompareLocaleText(c.lcid, 0, texts[i].data(), length, texts[j].data(), length));
        ASSERT_EQ(CompareKeys(short_keys[i], short_keys[j]), expected)
            << "\"" << texts[i] << "\" against \"" << texts[j] << "\"";
        // Compared without keys, where the weights are known.
        int c = 2;
        if (keys.CompareShort(texts[i].data(), keys, texts[j].data(), length, &c)) {
          ASSERT_EQ(c, expected) << "\"" << texts[i] << "\" against \"" << texts[j] << "\"";
        }
      }
    }
    if (c.lcid == 0x0409) {
      EXPECT_GT(shorts, 200);
    }
  }
}

TEST(LocaleSortKeysTest, CharactersTheSpacesCouldMeetAreNotShortened) {
  // Under English: a control character (ignored), a tab (below the space),
  // a no-break space (the space's own weight), "ß" (two letters' weights).
  LocaleSortKeys keys(0x0409, 0, SameBytes());
  std::string key;
  EXPECT_TRUE(keys.MakeShort("Song 1  ", 8, &key));
  EXPECT_TRUE(keys.MakeShort("\xC4pfel   ", 8, &key));  // an accent: an element more
  for (const char* text : {"a\x01" "b     ", "a\tb     ", "a\xA0" "b     ", "Stra\xDF" "e  "}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(keys.MakeShort(text, 8, &key));
  }
}

}  // namespace
}  // namespace platform
