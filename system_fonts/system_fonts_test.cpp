/*
 * Checks the choice and loading of system fonts, from the locale text down to the bytes of a face.
 * The first tests are plain lookups: locale to region, region to group order, groups to name list.
 * Later ones build a FontSet, a throwaway directory with its own fontconfig file, search it for
 * candidates, apply these to a FontContext and compare its definitions. Expected keys carry list
 * positions, so a change to a name list shifts the numbers here. A FontSet must outlive the
 * loading, because candidates hold paths inside its directory.
 */
#include <gtest/gtest.h>
#include <stb_truetype.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "system_fonts/font_region.h"
#include "system_fonts/install_fonts.h"
#include "system_fonts/locale_fonts.h"
#include "system_fonts/system_font_db.h"
#include "test_support/case_name.h"
#include "test_support/other_user.h"
#include "test_support/temp_dir.h"

namespace vamu {
namespace {

namespace fs = std::filesystem;

// Font files of the Debian packages the install script puts on every test machine.
const fs::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// One collection file holding several families, so a single path in a FontSet brings in the KR,
// SC, TC and JP candidates together. Tests that want fewer of them reject families by name.
const fs::path kNotoSansCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const fs::path kNotoEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// ---- regions and search lists -------------------------------------------------------------

struct RegionCase {
  std::string locale;
  FontRegion region;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Without it a failing case would be printed as raw bytes.
void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.locale; }

class RegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionTest, FromLocale) {
  EXPECT_EQ(region_from_locale(GetParam().locale), GetParam().region) << GetParam().locale;
}

// The rows pin which part of a tag decides. A script beats a country, so zh-Hant-CN is traditional
// and sr-Latn-RS is Latin although sr-RS is Cyrillic. Case, surrounding spaces, the separator and
// an encoding suffix make no difference, as "  EN_us.utf8  " shows. A language without a region of
// its own, such as pt-BR, gives Unknown.
INSTANTIATE_TEST_SUITE_P(
    Locales, RegionTest,
    ::testing::Values(
        RegionCase{"zh_CN.UTF-8", FontRegion::SimplifiedChinese},
        RegionCase{"zh-CN", FontRegion::SimplifiedChinese},
        RegionCase{"zh", FontRegion::SimplifiedChinese},
        RegionCase{"zh-TW", FontRegion::TraditionalChinese},
        RegionCase{"zh_HK.UTF-8", FontRegion::TraditionalChinese},
        RegionCase{"zh-MO", FontRegion::TraditionalChinese},
        RegionCase{"zh-Hant", FontRegion::TraditionalChinese},
        RegionCase{"zh-Hant-CN", FontRegion::TraditionalChinese},
        RegionCase{"zh-Latn", FontRegion::Latin}, RegionCase{"ja-JP", FontRegion::Japanese},
        RegionCase{"ko-KR", FontRegion::Korean}, RegionCase{"kok", FontRegion::Korean},
        RegionCase{"sr-Latn-RS", FontRegion::Latin}, RegionCase{"sr-RS", FontRegion::Cyrillic},
        RegionCase{"uz-Cyrl", FontRegion::Cyrillic},
        RegionCase{"ru_RU.UTF-8", FontRegion::Cyrillic}, RegionCase{"mn", FontRegion::Cyrillic},
        RegionCase{"  EN_us.utf8  ", FontRegion::Latin}, RegionCase{"de-DE", FontRegion::Latin},
        RegionCase{"C", FontRegion::Unknown}, RegionCase{"POSIX", FontRegion::Unknown},
        RegionCase{"", FontRegion::Unknown}, RegionCase{"pt-BR", FontRegion::Unknown},
        RegionCase{"ZH_tw", FontRegion::TraditionalChinese}),
    [](const auto& info) { return vamu::testing::case_name(info.param.locale); });

TEST(FontSearchTest, RegionGroupOrder) {
  using G = FontGroup;
  // Whole vectors are compared, so the row also pins what is absent: the Chinese and Korean
  // regions do not search the Cyrillic group, while the Cyrillic region searches all six groups
  // listed below.
  EXPECT_EQ(region_groups(FontRegion::SimplifiedChinese),
            (std::vector<G>{G::SimplifiedChinese, G::TraditionalChinese, G::Korean, G::Japanese,
                            G::Latin}));
  EXPECT_EQ(region_groups(FontRegion::Korean),
            (std::vector<G>{G::Korean, G::Japanese, G::SimplifiedChinese, G::TraditionalChinese,
                            G::Latin}));
  EXPECT_EQ(region_groups(FontRegion::Cyrillic),
            (std::vector<G>{G::Cyrillic, G::Latin, G::Korean, G::SimplifiedChinese,
                            G::TraditionalChinese, G::Japanese}));
  // An Unknown region searches like Latin, so the locale "C" ends up with the same fonts as en-US.
  // The PosixLocale row of DetectLocaleFontsTest relies on this.
  EXPECT_EQ(region_groups(FontRegion::Unknown), region_groups(FontRegion::Latin));
  EXPECT_EQ(region_groups(FontRegion::Latin).front(), G::Latin);
}

struct SearchListCase {
  std::string locale;
  FontStyle style;
  // The length counts repeats, because a repeated name still takes up a position; distinct counts
  // each name once. For en-US in Sans, 34 entries hold 30 different names, Noto Sans being at both
  // 0 and 8.
  std::size_t entries;
  std::size_t distinct;
  // (position, name) pairs that must hold.
  std::vector<std::pair<std::size_t, std::string>> at;
};

void PrintTo(const SearchListCase& c, std::ostream* os) { *os << c.locale; }

class SearchListTest : public ::testing::TestWithParam<SearchListCase> {};

TEST_P(SearchListTest, Positions) {
  const auto& c = GetParam();
  const auto groups = region_groups(region_from_locale(c.locale));
  const auto list = font_search_list(groups, c.style);
  EXPECT_EQ(list.size(), c.entries);
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), c.distinct);
  for (const auto& [pos, name] : c.at) {
    // Fatal, so that a list that came out too short ends the test here and is not indexed past its
    // end.
    ASSERT_LT(pos, list.size());
    EXPECT_EQ(list[pos], name) << "position " << pos;
  }
}

// The positions follow from the group order. For zh-CN the simplified Chinese names fill 0 to 5,
// the traditional ones 6 to 9, Korean 10 to 14, Japanese 15 to 19 and Latin 20 to 27, 28 in all.
// In the Serif row the Latin serif names come first, at 0 to 5, and the eight sans names follow at
// 6 to 13, so Roboto, the last of them, moves from 27 to 13.
INSTANTIATE_TEST_SUITE_P(
    Lists, SearchListTest,
    ::testing::Values(SearchListCase{"en-US",
                                     FontStyle::Sans,
                                     34,
                                     30,
                                     {{0, "Noto Sans"},
                                      {5, "DejaVu Sans"},
                                      {8, "Noto Sans"},
                                      {12, "Tahoma"},
                                      {13, "Times New Roman"},
                                      {14, "Noto Sans KR"},
                                      {15, "Noto Sans CJK KR"},
                                      {20, "Noto Sans CJK SC"},
                                      {26, "Noto Sans CJK TC"},
                                      {30, "Noto Sans CJK JP"},
                                      {33, "Meiryo"}}},
                      SearchListCase{"zh-CN",
                                     FontStyle::Sans,
                                     28,
                                     28,
                                     {{0, "Noto Sans SC"},
                                      {1, "Noto Sans CJK SC"},
                                      {7, "Noto Sans CJK TC"},
                                      {11, "Noto Sans CJK KR"},
                                      {16, "Noto Sans CJK JP"},
                                      {20, "Noto Sans"},
                                      {25, "DejaVu Sans"},
                                      {27, "Roboto"}}},
                      SearchListCase{
                          "en-US",
                          FontStyle::Serif,
                          63,
                          52,
                          {{0, "Noto Serif"}, {5, "Times"}, {6, "Noto Sans"}, {13, "Roboto"}}}),
    [](const auto& info) {
      // Test names in a suite must be unique, and en-US occurs in two rows, so the style has to be
      // part of the name.
      return vamu::testing::case_name(info.param.locale) +
             (info.param.style == FontStyle::Serif ? "_Serif" : "_Sans");
    });

TEST(FontSearchTest, NamedGroupListsEachNameTwiceForSerif) {
  const std::vector<std::string> names = {"A", "B"};
  const FontGroup groups[] = {FontGroup::Family};
  // Serif lists a group's serif names and then its sans names, and for the Family group both are
  // the given names. The search later skips the second A and B as already met, so their keys keep
  // the positions 0 and 1.
  EXPECT_EQ(font_search_list(groups, FontStyle::Serif, names),
            (std::vector<std::string>{"A", "B", "A", "B"}));
  EXPECT_EQ(font_search_list(groups, FontStyle::Sans, names), names);
}

// ---- fonts on the machine -----------------------------------------------------------------

// The family name a face declares in its own name table, read independently of fontconfig.
std::string face_family_name(std::span<const std::uint8_t> bytes, int face) {
  stbtt_fontinfo info;
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), face);
  // A negative offset means that the file has no such face. That and a font stb_truetype cannot
  // open both give an empty name, which matches no expected family.
  if (offset < 0 || !stbtt_InitFont(&info, bytes.data(), offset)) return "";
  int length = 0;
  // Name ID 1 is the family name. The string is big-endian UTF-16 and length counts bytes, not
  // characters, hence the step of two below: the bytes 00 44 give "D".
  const char* utf16 = stbtt_GetFontNameString(&info, &length, STBTT_PLATFORM_ID_MICROSOFT,
                                              STBTT_MS_EID_UNICODE_BMP, STBTT_MS_LANG_ENGLISH, 1);
  std::string name;
  for (int i = 0; utf16 != nullptr && i + 1 < length; i += 2) {
    if (utf16[i] == 0) name += utf16[i + 1];  // the names read here are plain ASCII
  }
  return name;
}

// A private fontconfig set: the given files (linked or copied) and nothing else, minus the
// families listed as rejected.
class FontSet {
 public:
  // Links are enough for tests that just read fonts; a test that deletes a font passes it in
  // copies, so that the machine's own file is not involved. Rejecting works by family rather than
  // by file, which lets a test hide single faces of a collection.
  FontSet(const std::vector<fs::path>& links, const std::vector<std::string>& rejected = {},
          const std::vector<fs::path>& copies = {}) {
    char tmpl[] = "/tmp/vamu-fonts-XXXXXX";
    // mkdtemp replaces the X's in tmpl itself, so this must be a writable array and not a string
    // literal. root_ takes its own copy of the resulting path.
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "fonts");
    for (const auto& f : links) fs::create_symlink(f, root_ / "fonts" / f.filename());
    for (const auto& f : copies) fs::copy_file(f, root_ / "fonts" / f.filename());
    std::ofstream conf(root_ / "fonts.conf");
    // The cache directory lies inside the set as well, so that no cached scan of another set can
    // be picked up and everything goes away with root_. The stream closes at the end of the
    // constructor, which puts the whole file on disk before db() can read it.
    conf << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" << (root_ / "fonts").string()
         << "</dir>\n<cachedir>" << (root_ / "cache").string() << "</cachedir>\n";
    for (const auto& family : rejected) {
      conf << "<selectfont><rejectfont><pattern><patelt name=\"family\"><string>" << family
           << "</string></patelt></pattern></rejectfont></selectfont>\n";
    }
    conf << "</fontconfig>\n";
  }
  // remove_all deletes symbolic links without following them, so the linked system fonts stay in
  // place.
  ~FontSet() { fs::remove_all(root_); }
  // Reads the configuration anew on every call, so a database reflects the directory at that
  // moment. Files removed later are still in the databases and candidates made before.
  SystemFontDb db() const { return SystemFontDb::from_config_file(root_ / "fonts.conf"); }
  fs::path font(const fs::path& name) const { return root_ / "fonts" / name; }

 private:
  fs::path root_;
};

std::vector<std::string> keys_of(const std::vector<FontCandidate>& candidates) {
  std::vector<std::string> keys;
  for (const auto& c : candidates) keys.push_back(c.key);
  return keys;
}

class MachineFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& f : {kDejaVuSans, kDejaVuMono, kNotoSansCjk, kNotoEmoji}) {
      // A fatal failure in SetUp keeps the test body from running, so a missing package is
      // reported as such and not as a puzzling difference in keys.
      ASSERT_TRUE(fs::exists(f)) << f << " missing: run scripts/install-deps.sh";
    }
  }
};

struct CandidateCase {
  std::string locale;
  std::vector<std::string> keys;
  std::vector<std::string> face_families;  // what each face's own name table says
};

void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.locale; }

class LocaleCandidatesTest : public MachineFontsTest,
                             public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(LocaleCandidatesTest, KeysPositionsAndFaces) {
  // DejaVu Sans Mono and the emoji font are in the set on purpose: the locale lists do not name
  // them, so they must not turn up among the expected keys.
  FontSet set({kDejaVuSans, kDejaVuMono, kNotoSansCjk, kNotoEmoji});
  const auto db = set.db();
  const auto candidates = collect_candidates(GetParam().locale, FontStyle::Sans, db);
  EXPECT_EQ(keys_of(candidates), GetParam().keys);

  FontContext context;
  const auto installed = apply_candidates(context, candidates);
  ASSERT_EQ(installed.size(), candidates.size());
  const auto& defs = context.definitions();
  // The candidate keys in search order, then the built-in font, must make up both families. This
  // shows that the system fonts go in front and that the toolkit's font stays as the last resort.
  std::vector<std::string> expected_family = GetParam().keys;
  expected_family.push_back(kBuiltinFontKey);
  EXPECT_EQ(defs.families.at(FontFamily::Proportional), expected_family);
  EXPECT_EQ(defs.families.at(FontFamily::Monospace), expected_family);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& data = defs.font_data.at(candidates[i].key);
    ASSERT_TRUE(data.bytes);
    // The key alone proves little, since the KR, SC, TC and JP faces come from one file. Reading
    // the name at face_index shows that the index kept from fontconfig picks the right face of the
    // shared bytes.
    EXPECT_EQ(face_family_name(data.bytes->span(), data.face_index), GetParam().face_families[i])
        << candidates[i].key;
  }
}

// The numbers are the list positions of names that the set contains. For ja-JP the Japanese block
// starts at 0 and the Korean one at 5, and the CJK name is second in each, which gives 1 and 6;
// DejaVu Sans is sixth in the Latin block that starts at 20, hence 25.
INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleCandidatesTest,
    ::testing::Values(CandidateCase{"en-US",
                                    {"system:DejaVu Sans:5", "system:Noto Sans CJK KR:15",
                                     "system:Noto Sans CJK SC:20", "system:Noto Sans CJK TC:26",
                                     "system:Noto Sans CJK JP:30"},
                                    {"DejaVu Sans", "Noto Sans CJK KR", "Noto Sans CJK SC",
                                     "Noto Sans CJK TC", "Noto Sans CJK JP"}},
                      CandidateCase{"zh_CN.UTF-8",
                                    {"system:Noto Sans CJK SC:1", "system:Noto Sans CJK TC:7",
                                     "system:Noto Sans CJK KR:11", "system:Noto Sans CJK JP:16",
                                     "system:DejaVu Sans:25"},
                                    {"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK KR",
                                     "Noto Sans CJK JP", "DejaVu Sans"}},
                      CandidateCase{"ja-JP",
                                    {"system:Noto Sans CJK JP:1", "system:Noto Sans CJK KR:6",
                                     "system:Noto Sans CJK SC:11", "system:Noto Sans CJK TC:17",
                                     "system:DejaVu Sans:25"},
                                    {"Noto Sans CJK JP", "Noto Sans CJK KR", "Noto Sans CJK SC",
                                     "Noto Sans CJK TC", "DejaVu Sans"}}),
    [](const auto& info) { return vamu::testing::case_name(info.param.locale); });

TEST_F(MachineFontsTest, OnlyDejaVuAndJapaneseInstalled) {
  // The other faces of the collection are rejected by name while the file itself stays in the set.
  // The Japanese face keeps position 30, because families that are not found still count.
  FontSet set({kDejaVuSans, kNotoSansCjk},
              {"Noto Sans CJK KR", "Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK HK"});
  const auto candidates = collect_candidates("en-US", FontStyle::Sans, set.db());
  EXPECT_EQ(keys_of(candidates),
            (std::vector<std::string>{"system:DejaVu Sans:5", "system:Noto Sans CJK JP:30"}));
}

TEST_F(MachineFontsTest, CollectionFacesShareOneCopyOfTheFile) {
  FontSet set({kNotoSansCjk});
  FontContext context;
  const auto installed =
      apply_candidates(context, collect_candidates("zh-CN", FontStyle::Sans, set.db()));
  EXPECT_EQ(installed, (std::vector<std::string>{"Noto Sans CJK SC", "Noto Sans CJK TC",
                                                 "Noto Sans CJK KR", "Noto Sans CJK JP"}));
  const auto& data = context.definitions().font_data;
  // Addresses are compared, not contents: four separate copies of the file would have equal bytes
  // but fail here. The set of face indices then shows that the four entries are still different
  // faces.
  const auto* first = data.at("system:Noto Sans CJK SC:1").bytes.get();
  std::set<int> faces;
  for (const auto& key : {"system:Noto Sans CJK SC:1", "system:Noto Sans CJK TC:7",
                          "system:Noto Sans CJK KR:11", "system:Noto Sans CJK JP:16"}) {
    EXPECT_EQ(data.at(key).bytes.get(), first) << key;
    faces.insert(data.at(key).face_index);
  }
  EXPECT_EQ(faces.size(), 4u);
}

TEST_F(MachineFontsTest, NoFontsLeavesTheToolkitFonts) {
  FontSet set({});
  FontContext context;
  const auto candidates = collect_candidates("en-US", FontStyle::Sans, set.db());
  EXPECT_TRUE(candidates.empty());
  EXPECT_TRUE(apply_candidates(context, candidates).empty());
  // Generation 0 together with equal definitions shows that the context was not touched at all,
  // rather than set again to the same value.
  EXPECT_EQ(context.generation(), 0u);
  EXPECT_EQ(context.definitions(), default_font_definitions());
}

TEST_F(MachineFontsTest, DeletedFileIsSkippedOthersInstalled) {
  // DejaVu Sans is copied and not linked because the test deletes it below.
  FontSet set({kNotoSansCjk}, {"Noto Sans CJK KR", "Noto Sans CJK TC", "Noto Sans CJK HK"},
              {kDejaVuSans});
  const auto candidates = collect_candidates("en-US", FontStyle::Sans, set.db());
  ASSERT_EQ(keys_of(candidates),
            (std::vector<std::string>{"system:DejaVu Sans:5", "system:Noto Sans CJK SC:20",
                                      "system:Noto Sans CJK JP:30"}));
  // The file goes after the search and before the loading, so its candidate is still in the list
  // and has to fail when its bytes are read. The remaining fonts keep their keys and their order.
  fs::remove(set.font(kDejaVuSans.filename()));
  FontContext context;
  EXPECT_EQ(apply_candidates(context, candidates),
            (std::vector<std::string>{"Noto Sans CJK SC", "Noto Sans CJK JP"}));
  EXPECT_EQ(context.definitions().families.at(FontFamily::Proportional),
            (std::vector<std::string>{"system:Noto Sans CJK SC:20", "system:Noto Sans CJK JP:30",
                                      kBuiltinFontKey}));
}

// Declared ahead of its definition because NamedFamiliesTest already uses it.
std::vector<std::uint8_t> file_bytes(const fs::path& path);

struct NamedCase {
  std::string name;
  FontStyle style;
  bool added;
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class NamedFamiliesTest : public MachineFontsTest,
                          public ::testing::WithParamInterface<NamedCase> {};

TEST_P(NamedFamiliesTest, AddedBehindEveryFont) {
  FontSet set({kDejaVuSans, kDejaVuMono, kNotoEmoji, kNotoSansCjk});
  const auto db = set.db();
  FontContext context;
  ASSERT_FALSE(apply_candidates(context, collect_candidates("zh-CN", FontStyle::Sans, db)).empty());
  // A copy, since add_named_families changes the definitions that the context holds.
  const FontDefinitions before = context.definitions();
  const std::vector<std::string> names = {GetParam().name};
  const auto named = collect_named_candidates(names, GetParam().style, db);
  // The position is 0 in the Serif row too: the name is listed twice there, but the second
  // occurrence is skipped as already met.
  ASSERT_EQ(keys_of(named), (std::vector<std::string>{"system:" + GetParam().name + ":0"}));

  add_named_families(context, names, GetParam().style, db);
  if (!GetParam().added) {
    EXPECT_EQ(context.definitions(), before);
    return;
  }
  const std::string key = "system:" + GetParam().name + ":0";
  for (auto family : {FontFamily::Proportional, FontFamily::Monospace}) {
    // The new key must come last, even after the built-in font, so that an added family is used
    // just for characters that no earlier font covers.
    auto expected = before.families.at(family);
    expected.push_back(key);
    EXPECT_EQ(context.definitions().families.at(family), expected);
  }
  const auto bytes = context.definitions().font_data.at(key).bytes->span();
  // The emoji font's name cannot be read with stb_truetype, so its bytes are compared with the
  // whole file instead.
  if (colour_bitmap_face(bytes, 0)) {
    // The outline reader cannot tell its name.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), file_bytes(kNotoEmoji));
  } else {
    EXPECT_EQ(face_family_name(bytes, 0), GetParam().name);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NamedFamiliesTest,
                         ::testing::Values(NamedCase{"Noto Color Emoji", FontStyle::Sans, true},
                                           NamedCase{"DejaVu Sans Mono", FontStyle::Sans, true},
                                           NamedCase{"DejaVu Sans Mono", FontStyle::Serif, true}),
                         [](const auto& info) {
                           return vamu::testing::case_name(info.param.name) +
                                  (info.param.style == FontStyle::Serif ? "_Serif" : "_Sans");
                         });

TEST_F(MachineFontsTest, NamedFamilyNotInstalledAddsNothing) {
  FontSet set({kDejaVuSans});
  FontContext context;
  const std::vector<std::string> names = {"Noto Color Emoji"};
  add_named_families(context, names, FontStyle::Sans, set.db());
  EXPECT_EQ(context.generation(), 0u);
}

TEST_F(MachineFontsTest, FallbackMatchOfAnotherFamilyIsRejected) {
  FontSet set({kDejaVuSans});
  const auto db = set.db();
  // fontconfig answers these with DejaVu Sans; the name differs, so nothing is found.
  for (const char* family : {"Arial", "Noto Sans", "DejaVu", "dejavu sans"}) {
    EXPECT_FALSE(query_system_font(family, 0, db)) << family;
  }
  EXPECT_TRUE(query_system_font("DejaVu Sans", 3, db));
}

TEST_F(MachineFontsTest, SystemDatabaseFindsTheSimplifiedChineseFace) {
  const auto candidates = collect_candidates("zh_CN.UTF-8", FontStyle::Sans);
  ASSERT_FALSE(candidates.empty());
  // Uses the machine's own configuration, so the result depends on its packages. Position 1 means
  // that Noto Sans SC, at 0 in the list, is not installed; a machine that has it would give
  // another first key.
  EXPECT_EQ(candidates.front().key, "system:Noto Sans CJK SC:1");
  const auto bytes = load_candidate_bytes(candidates.front().source);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(face_family_name((*bytes)->span(), candidates.front().face_index), "Noto Sans CJK SC");
}

struct UsableCase {
  std::string name;
  std::vector<std::uint8_t> bytes;
  int face;
  bool usable;
};

// A file that cannot be opened gives an empty vector and no error, so callers rely on the font
// being there.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `font` with every character map's encoding record made Mac Roman (platform 1, encoding 0)
// and its glyph names dropped (post table version 3, from which FreeType would otherwise make a
// Unicode map): the outlines stay, with no map from Unicode to them.
std::vector<std::uint8_t> without_unicode_map(std::vector<std::uint8_t> font) {
  // Font tables are big-endian. The size_t operand keeps the shifts wide enough for the 32-bit
  // offset that is put together below from two such halves.
  const auto u16 = [&](std::size_t at) { return std::size_t{font[at]} << 8 | font[at + 1]; };
  for (std::size_t i = 0, n = u16(4); i < n; ++i) {
    // The directory has a 12-byte header and 16-byte entries of tag, checksum, offset and length.
    // Entry 1 thus starts at 28 and its table offset is at 36. This layout holds for a single
    // font; a collection starts with another header.
    const std::size_t entry = 12 + 16 * i;
    const std::string tag(font.begin() + entry, font.begin() + entry + 4);
    const std::size_t table = u16(entry + 8) << 16 | u16(entry + 10);
    if (tag == "post") {
      font[table] = 0;
      font[table + 1] = 3;
      font[table + 2] = 0;
      font[table + 3] = 0;
    }
    if (tag != "cmap") continue;
    const std::size_t cmap = table;
    for (std::size_t j = 0, maps = u16(cmap + 2); j < maps; ++j) {
      // Map records are 8 bytes long and start 4 bytes into the table, so record 1 is at cmap +
      // 12. The first four bytes, platform and encoding, become 0 1 0 0; the last four, which
      // locate the map's data, are left as they are.
      const std::size_t record = cmap + 4 + 8 * j;
      font[record] = 0;
      font[record + 1] = 1;
      font[record + 2] = 0;
      font[record + 3] = 0;
    }
  }
  return font;
}

// A bitmap font in BDF, FreeType's to open: one glyph, Unicode-encoded, neither outlines nor
// colour.
std::vector<std::uint8_t> bitmap_font() {
  // The ISO10646 registry and encoding give the font a Unicode map, so a refusal must come from
  // the missing outlines and not from the map. Each hexadecimal byte of the glyph is a row of
  // eight pixels: 18 is 00011000, the tip of the A.
  const std::string bdf =
      "STARTFONT 2.1\nFONT -misc-test-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
      "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 2\n"
      "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 1\n"
      "STARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n"
      "18\n24\n42\n42\n7E\n42\n42\n42\nENDCHAR\nENDFONT\n";
  return {bdf.begin(), bdf.end()};
}

TEST_F(MachineFontsTest, FaceUsableByTheRasteriser) {
  const auto dejavu = file_bytes(kDejaVuSans);
  const auto cjk = file_bytes(kNotoSansCjk);
  // Eight bytes are a correct beginning but less than the 12-byte header, so the table directory
  // cannot be reached.
  std::vector<std::uint8_t> truncated(dejavu.begin(), dejavu.begin() + 8);
  const std::vector<UsableCase> cases = {
      {"outline font", dejavu, 0, true},
      {"collection face 2", cjk, 2, true},
      {"collection face past the end", cjk, 40, false},
      {"colour bitmap font", file_bytes(kNotoEmoji), 0, true},
      {"text file", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, 0, false},
      {"truncated header", truncated, 0, false},
      // FreeType opens both; neither can the outline rasteriser draw text with.
      {"outline font without a Unicode map", without_unicode_map(dejavu), 0, false},
      {"bitmap font without colour", bitmap_font(), 0, false},
      {"empty", {}, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(font_face_usable(c.bytes, c.face), c.usable) << c.name;
  // Only the emoji font is one of colour bitmaps.
  for (const auto& c : cases) {
    // Goes through the broken inputs as well, the empty one included: they must give false here
    // too, so that an unusable file is not mistaken for a colour font.
    EXPECT_EQ(colour_bitmap_face(c.bytes, c.face), c.name == "colour bitmap font") << c.name;
  }
}

TEST(LoadCandidateBytesTest, CopiesMemoryAndReadsFiles) {
  const std::uint8_t two[] = {1, 2};
  auto shared = std::make_shared<const FontFileBytes>(two);
  auto copy = load_candidate_bytes(FontSourceBytes{shared});
  ASSERT_TRUE(copy);
  // A different address with equal contents proves a real copy, so the candidate's own buffer and
  // the loaded bytes do not depend on each other.
  EXPECT_NE(copy->get(), shared.get());
  EXPECT_TRUE(std::ranges::equal((*copy)->span(), two));
  EXPECT_FALSE(load_candidate_bytes(FontSourcePath{"/nonexistent/font.ttf"}));
  EXPECT_FALSE(load_candidate_bytes(FontSourcePath{"/"}));  // a directory reads as an error
  auto file = load_candidate_bytes(FontSourcePath{kDejaVuSans});
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->size(), fs::file_size(kDejaVuSans));
}

// A font file changed in place (the same inode) after it was loaded, as root changes a system
// font while the window is open: the bytes stay as they were read, whoever owns the file, so
// that nothing FreeType checked when it opened a face changes under it.
enum class InPlaceChange { CutShort, AnotherFontCopiedOver, LineMetricsRewritten };

struct InPlaceCase {
  std::string name;
  // Describes the owner that the file is to have. The copy belongs to whoever runs the test, so
  // true holds when that is root, and the chown for the other rows needs root's rights as well.
  bool root_owned;
  InPlaceChange change;
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class FontChangedInPlaceTest : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(FontChangedInPlaceTest, TheLoadedBytesStayAsRead) {
  const InPlaceCase& c = GetParam();
  const auto original = file_bytes(kDejaVuSans);
  const vamu::testing::TempDir dir;
  const fs::path font = dir / "DejaVuSans.ttf";
  fs::copy_file(kDejaVuSans, font);
  if (!c.root_owned) {
    ASSERT_EQ(::chown(font.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  }
  const auto loaded = load_candidate_bytes(FontSourcePath{font});
  ASSERT_TRUE(loaded);
  // Checked before the change too, so that a difference at the end can be put down to the change
  // and not to the loading.
  ASSERT_TRUE(std::ranges::equal((*loaded)->span(), original));

  struct stat before {};
  ASSERT_EQ(::stat(font.c_str(), &before), 0);
  switch (c.change) {
    case InPlaceChange::CutShort:
      // Were the loaded bytes a mapping of the file, reading them after this would raise SIGBUS,
      // as the pages would lie past its end.
      fs::resize_file(font, 0);
      break;
    case InPlaceChange::AnotherFontCopiedOver:
      // As cp does over an existing file: truncated and written, the same inode.
      fs::copy_file(kDejaVuMono, font, fs::copy_options::overwrite_existing);
      break;
    // The braces end the life of the stream, so the write has reached the file before it is
    // examined below.
    case InPlaceChange::LineMetricsRewritten: {
      // Ascent and descent of the hhea table, in place.
      std::fstream file(font, std::ios::in | std::ios::out | std::ios::binary);
      std::string bytes(original.begin(), original.end());
      // The first match is the tag in the table directory at the start of the file. The table's
      // offset is 8 bytes after the tag, and the ascent and descent are the two 16-bit values from
      // byte 4 of the table on.
      const std::size_t hhea = bytes.find("hhea");
      ASSERT_NE(hhea, std::string::npos);
      const auto u32 = [&](std::size_t at) {
        std::size_t value = 0;
        // The cast matters for bytes from 0x80 up: as a signed char they would be sign-extended
        // and overwrite the higher bytes of value.
        for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
      };
      file.seekp(static_cast<std::streamoff>(u32(hhea + 8) + 4));
      // Sets the ascent to 1 and the descent to -1 (FF FF). The length is given because the data
      // starts with a zero byte, where a C string would end.
      file.write("\x00\x01\xff\xff", 4);
      break;
    }
  }
  struct stat after {};
  ASSERT_EQ(::stat(font.c_str(), &after), 0);
  // These two checks guard the test itself. A new inode would leave the old file intact for anyone
  // still holding it open, and unchanged contents would make the last comparison pass without
  // proving anything.
  ASSERT_EQ(after.st_ino, before.st_ino) << "not changed in place";
  ASSERT_NE(file_bytes(font), original);
  EXPECT_TRUE(std::ranges::equal((*loaded)->span(), original));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FontChangedInPlaceTest,
    ::testing::Values(
        InPlaceCase{"RootsCutShort", true, InPlaceChange::CutShort},
        InPlaceCase{"RootsWithAnotherFontCopiedOver", true, InPlaceChange::AnotherFontCopiedOver},
        InPlaceCase{"RootsWithItsLineMetricsRewritten", true, InPlaceChange::LineMetricsRewritten},
        InPlaceCase{"AUsersCutShort", false, InPlaceChange::CutShort},
        InPlaceCase{"AUsersWithAnotherFontCopiedOver", false,
                    InPlaceChange::AnotherFontCopiedOver}),
    vamu::testing::RowName());

// A font file beyond the size limit (sparse: a copy of DejaVu Sans grown with zeros) is
// skipped like any unusable font, and the fonts beside it are installed.
struct OversizedCase {
  std::string name;
  std::uintmax_t size;
};

void PrintTo(const OversizedCase& c, std::ostream* os) { *os << c.name; }

class OversizedFontTest : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(OversizedFontTest, IsSkippedAndTheOthersAreInstalled) {
  const vamu::testing::TempDir dir;
  const fs::path big = dir / "DejaVuSans.ttf";
  fs::copy_file(kDejaVuSans, big);
  // The start of the file remains a valid DejaVu Sans, so its size is the one reason to refuse it.
  fs::resize_file(big, GetParam().size);
  EXPECT_FALSE(load_candidate_bytes(FontSourcePath{big}));
  const std::vector<FontCandidate> candidates = {
      {"DejaVu Sans", "system:DejaVu Sans:0", FontSourcePath{big}, 0},
      {"DejaVu Sans Mono", "system:DejaVu Sans Mono:1", FontSourcePath{kDejaVuMono}, 0}};
  FontContext context;
  EXPECT_EQ(apply_candidates(context, candidates), std::vector<std::string>{"DejaVu Sans Mono"});
  // A skipped font must leave no entry in the font data either, not merely be missing from the
  // returned names.
  EXPECT_FALSE(context.definitions().font_data.contains("system:DejaVu Sans:0"));
}

// Both sizes are chosen for 32-bit mistakes. 3 GiB turns negative in a signed 32-bit number, and 4
// GiB and 1000 bytes shrinks to 1000, which would pass the limit of 256 MiB. The shifts start from
// uintmax_t because int could not hold the results.
INSTANTIATE_TEST_SUITE_P(Sizes, OversizedFontTest,
                         ::testing::Values(OversizedCase{"ThreeGiB", std::uintmax_t{3} << 30},
                                           OversizedCase{"FourGiBAndAThousand",
                                                         (std::uintmax_t{4} << 30) + 1000}),
                         vamu::testing::RowName());

// Adding "a" and then "b" gives b, a. The second "a" is already in the list and is neither added
// again nor moved to the front, so the result stays b, a. The Proportional list is not created,
// because no call names it.
TEST(PrependFamilyTest, FrontOnceAndCreatesList) {
  std::map<FontFamily, std::vector<std::string>> families;
  prepend_family(families, FontFamily::Monospace, "a");
  prepend_family(families, FontFamily::Monospace, "b");
  prepend_family(families, FontFamily::Monospace, "a");
  EXPECT_EQ(families[FontFamily::Monospace], (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(families.contains(FontFamily::Proportional));
}

}  // namespace
}  // namespace vamu

namespace vamu {
namespace {

// The locale comes from the caller (the window passes the system's); a blank one means en-US.
struct DetectCase {
  const char* name;
  std::string requested;
  std::string locale;
  FontRegion region;
  std::string first_key;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectLocaleFontsTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectLocaleFontsTest, FromTheGivenLocale) {
  FontSet set({kDejaVuSans, kNotoSansCjk});
  const auto db = set.db();
  const auto fonts = detect_locale_fonts(GetParam().requested, FontStyle::Sans, db);
  EXPECT_EQ(fonts.locale, GetParam().locale);
  EXPECT_EQ(fonts.region, GetParam().region);
  ASSERT_FALSE(fonts.candidates.empty());
  EXPECT_EQ(fonts.candidates.front().key, GetParam().first_key);

  FontContext context;
  // Passes the requested text and not the resolved locale, so install_system_fonts has to handle a
  // blank one by itself. The sizes are equal because the fonts in this set can all be loaded.
  const auto installed = install_system_fonts(context, GetParam().requested, FontStyle::Sans, db);
  EXPECT_EQ(installed.size(), fonts.candidates.size());
  EXPECT_EQ(context.definitions().families.at(FontFamily::Proportional).front(),
            GetParam().first_key);
}

// Blank text is replaced and reported as en-US, while "C" is kept as it is, has an Unknown region
// and still finds DejaVu Sans at 5. The CJK rows give position 1 because the set lacks the family
// at 0.
INSTANTIATE_TEST_SUITE_P(
    Locales, DetectLocaleFontsTest,
    ::testing::Values(
        DetectCase{"NoLocale", "", "en-US", FontRegion::Latin, "system:DejaVu Sans:5"},
        DetectCase{"BlankLocale", " \t ", "en-US", FontRegion::Latin, "system:DejaVu Sans:5"},
        DetectCase{"SimplifiedChinese", "zh-CN", "zh-CN", FontRegion::SimplifiedChinese,
                   "system:Noto Sans CJK SC:1"},
        DetectCase{"TraditionalChinese", "zh-TW", "zh-TW", FontRegion::TraditionalChinese,
                   "system:Noto Sans CJK TC:1"},
        DetectCase{"Korean", "ko-KR", "ko-KR", FontRegion::Korean, "system:Noto Sans CJK KR:1"},
        DetectCase{"PosixLocale", "C", "C", FontRegion::Unknown, "system:DejaVu Sans:5"}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
