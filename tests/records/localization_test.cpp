/*
 * Korean UI text is matched either as a whole string or against templates with {} placeholders,
 * and text without a match comes back unchanged. localize is tested on the embedded tables, while
 * split_template, Translator and parse_translation_tables each get small inputs of their own. The
 * last two tests cover the written names of languages and themes, which must match exactly.
 */
#include "records/localization.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velk {
namespace {

// Korean is the source language, so even a text that has a table entry or the shape of a key, such
// as "{}개 씬", must stay as it is.
TEST(Localize, KoreanIsReturnedUnchanged) {
  for (const char* text : {"캐시 정리", "3개 씬", "", "clip.mov", "{}개 씬"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(localize(UiLanguage::Ko, text), text);
  }
}

TEST(Localize, EmbeddedRowsAndTemplates) {
  struct Case {
    UiLanguage language;
    std::string text;
    std::string want;
  };
  // For "3개 씬" the key "{}개 씬" captures 3, which is then put into the value. A capture is copied,
  // not translated, which is why "3/4 성공" stays Korean. The singular is chosen for a count of
  // exactly 1, not for a last digit of 1, so 11 and 21 stay plural.
  const std::vector<Case> cases = {
      // The row table overrides the JSON table's "Clear Cache".
      {UiLanguage::En, "캐시 정리", "Clear cache"},
      {UiLanguage::Ja, "캐시 정리", "キャッシュを削除"},
      {UiLanguage::Zh, "캐시 정리", "清理缓存"},
      {UiLanguage::En, "시작 프레임", "Start Frame"},
      {UiLanguage::En, "3개 씬", "3 scenes"},
      {UiLanguage::Zh, "3개 씬", "3 个场景"},
      // "{}개 · {}페이지" sorts before "{}개 씬" and is tried first.
      {UiLanguage::En, "12개 · 2페이지", "12 items · Page 2"},
      {UiLanguage::Ja, "12개 · 2페이지", "12 件 · 2 ページ"},
      {UiLanguage::Zh, "12개 · 2페이지", "12 项 · 第 2 页"},
      {UiLanguage::En, "작업 완료 · 3/4 성공", "Completed · 3/4 성공"},
      {UiLanguage::En, "진단 보고서 저장: /tmp/r.json", "Diagnostic report saved: /tmp/r.json"},
      {UiLanguage::Ja, "진단 보고서 저장: /tmp/r.json", "診断レポートを保存しました: /tmp/r.json"},
      // No later occurrence of a piece is tried.
      {UiLanguage::En, "3개 씬 4개 씬", "3개 씬 4개 씬"},
      {UiLanguage::En, "clip_001.mov", "clip_001.mov"},
      {UiLanguage::En, "", ""},
      // The escaped newline of a row is a real newline, in key and value.
      {UiLanguage::En, "clip.mov\n길이: 3.5초", "clip.mov\nDuration: 3.5 s"},
      {UiLanguage::Ja, "clip.mov\n길이: 3.5초", "clip.mov\n長さ: 3.5 秒"},
      // English counts of one are singular ("1 outputs", "Export 1 Scenes" once).
      {UiLanguage::En, "1개 파일 · 1개 결과 · 왼쪽부터 순서대로 배치",
       "1 file · 1 output · placed left to right"},
      {UiLanguage::En, "4개 파일 · 1개 결과 · 왼쪽부터 순서대로 배치",
       "4 files · 1 output · placed left to right"},
      {UiLanguage::En, "5개 파일 · 21개 결과 · 왼쪽부터 순서대로 배치",
       "5 files · 21 outputs · placed left to right"},
      {UiLanguage::En, "씬 내보내기 · 1개", "Export 1 Scene"},
      {UiLanguage::En, "씬 내보내기 · 11개", "Export 11 Scenes"},
      {UiLanguage::En, "1개 씬", "1 scene"},
      {UiLanguage::En, "21개 · 3페이지", "21 items · Page 3"},
      {UiLanguage::En, "1개 · 3페이지", "1 item · Page 3"},
      // The feedback screen's status lines.
      {UiLanguage::En, "피드백 접수 완료 · FB-42", "Feedback received · FB-42"},
      {UiLanguage::Ja, "오류 보고서 전송 HTTP 503", "エラーレポート送信 HTTP 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ui_language_code(c.language)) + ": " + c.text);
    EXPECT_EQ(localize(c.language, c.text), c.want);
  }
}

TEST(Localize, ConcurrentFirstUseBuildsOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(16);
  // The vector has its full size before the first thread starts and never grows, so each thread
  // can write its own slot without a lock.
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      results[i] = localize(i % 2 ? UiLanguage::Ja : UiLanguage::En, "5개 씬");
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], i % 2 ? "5 シーン" : "5 scenes");
  }
}

TEST(SplitTemplate, Pieces) {
  using Pieces = std::vector<std::string>;
  // n placeholders give n + 1 pieces, empty ones included. What stands inside the braces is
  // dropped, so {:.3} and {count} split like {}. A } with no { before it is plain text, but one
  // unclosed { refuses the whole string, even after a good placeholder.
  EXPECT_EQ(split_template("{}개 씬"), (Pieces{"", "개 씬"}));
  EXPECT_EQ(split_template("a{:.3}b{count}"), (Pieces{"a", "b", ""}));
  EXPECT_EQ(split_template("{}{}"), (Pieces{"", "", ""}));
  EXPECT_EQ(split_template("a}b{c}d"), (Pieces{"a}b", "d"}));
  EXPECT_FALSE(split_template("no placeholder"));
  EXPECT_FALSE(split_template("open { only"));
  EXPECT_FALSE(split_template("{}x{"));
}

TEST(Translator, MatchingRules) {
  const Translator t(TranslationMap{
      {"exact {}", "EXACT"},
      {"{}{}합", "never: two placeholders with nothing between"},
      {"값: {} / {}", "value {} of {}"},
      {"{} 하나", "only {} and {} and {}"},
      {"고정 {}", "no placeholder"},
      {"열기 {", "broken key"},
      {"둘 {} {}", "{}"},
  });
  struct Case {
    std::string text;
    std::string want;
  };
  // In "값: 3 / 4 / 5" the first capture ends at the first " / " and is 3, which leaves "4 / 5" for
  // the second. "{}{}합" can't match because nothing marks the end of its first capture. "열기 {" is
  // no template but is still found as an exact string.
  const std::vector<Case> cases = {
      {"exact {}", "EXACT"},
      {"1 2합", "1 2합"},
      {"값: 3 / 4", "value 3 of 4"},
      {"값: 3 / 4 / 5", "value 3 of 4 / 5"},  // the last placeholder takes the rest
      {"x 하나", "only x and "},              // value pieces beyond the captures are dropped
      {"고정 7", "no placeholder"},
      {"열기 {", "broken key"},
      {"열기 x", "열기 x"},
      {"둘 a b", "a"},  // captures beyond the value's placeholders are dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(t.translate(c.text), c.want);
  }
}

TEST(TranslationTables, RowsOverrideAndMalformedTablesAreRefused) {
  auto tables = parse_translation_tables(
      R"({"en": {"가": "A", "나": "B"}, "ja": {"가": "ア"}})",
      "나\tBee\tビー\t比\r\n\n다\\n줄\tD\\nline\tダ\t大\n나\tBe\tビ\t必\n");
  ASSERT_TRUE(tables) << tables.error();
  // A row wins over the JSON and a later row over an earlier one, so 나 goes from B to Bee to Be.
  // Blank lines are skipped, and a backslash followed by n in a field becomes a real newline.
  const TranslationMap want_en = {{"가", "A"}, {"나", "Be"}, {"다\n줄", "D\nline"}};
  EXPECT_EQ(tables->languages.at("en"), want_en);
  EXPECT_EQ(tables->languages.at("ja").at("가"), "ア");
  // The JSON has no zh table, so the rows alone create it. 나 has two rows but counts once.
  EXPECT_EQ(tables->languages.at("zh").size(), 2u);

  for (const char* json : {"", "[]", R"({"en": []})", R"({"en": {"가": 1}})", "{"}) {
    SCOPED_TRACE(json);
    auto bad = parse_translation_tables(json, "");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "embedded source translations");
  }
  // A row needs exactly four fields: the key, then English, Japanese and Chinese. The message
  // quotes the refused row without its line end.
  auto short_row = parse_translation_tables("{}", "가\tA\tア\n");
  ASSERT_FALSE(short_row);
  EXPECT_EQ(short_row.error(), "translation row: 가\tA\tア");
  auto long_row = parse_translation_tables("{}", "가\tA\tア\t阿\t!\n");
  ASSERT_FALSE(long_row);
  EXPECT_EQ(long_row.error(), "translation row: 가\tA\tア\t阿\t!");
}

TEST(TranslationTables, EmbeddedTablesParse) {
  const TranslationTables tables = build_translation_tables();
  for (const char* code : {"en", "ja", "zh"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(tables.languages.count(code));
    EXPECT_TRUE(tables.languages.at(code).count("캐시 정리"));
  }
}

TEST(AppearanceNames, LanguageCodes) {
  for (UiLanguage l : {UiLanguage::Ko, UiLanguage::En, UiLanguage::Ja, UiLanguage::Zh}) {
    EXPECT_EQ(parse_ui_language(ui_language_code(l)), l);
  }
  EXPECT_EQ(ui_language_code(UiLanguage::Zh), "zh");
  for (const char* bad : {"KO", "En", "kor", "", " en", "en-US"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_ui_language(bad));
  }
}

TEST(AppearanceNames, ThemeNames) {
  struct Case {
    const char* name;
    std::optional<ThemeChoice> want;
  };
  // Several names can read as one choice, but only one is written back: "macos" gives ProDark,
  // which is written as "pro-dark". Case, blanks and the hyphen all count.
  const std::vector<Case> cases = {
      {"light", ThemeChoice::Light},
      {"windows", ThemeChoice::Light},
      {"dark", ThemeChoice::Dark},
      {"system", ThemeChoice::Dark},
      {"auto", ThemeChoice::Dark},
      {"pro-dark", ThemeChoice::ProDark},
      {"macos", ThemeChoice::ProDark},
      {"default", ThemeChoice::ProDark},
      {"Dark", std::nullopt},
      {"pro_dark", std::nullopt},
      {"", std::nullopt},
      {"light ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_theme_choice(c.name), c.want);
  }
  EXPECT_EQ(theme_choice_name(ThemeChoice::ProDark), "pro-dark");
  EXPECT_EQ(theme_choice_name(ThemeChoice::Light), "light");
  EXPECT_EQ(theme_choice_name(ThemeChoice::Dark), "dark");
}

}  // namespace
}  // namespace velk
