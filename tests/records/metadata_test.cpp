/*
 * Metadata records are read from JSON text or from an already parsed tree, and written back as
 * either. Both readers accept an object with named keys or an array in field order, and they
 * should agree on types and ranges. Fields that are not given keep their defaults, so the tests
 * build an expected record and compare it whole.
 */
#include "records/metadata.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velk::metadata {
namespace {

// Every field differs from its default, so one that is lost on a round trip shows up. The quotes
// and the newline in the title force escaping.
Metadata sample() {
  Metadata m;
  m.id = "dQw4w9WgXcQ";
  m.title = "레퍼런스 \"샘플\"\n";
  m.duration = 212.5;
  m.thumbnail = "https://img.example/t.jpg";
  m.webpage_url = "https://video.example/watch?v=dQw4w9WgXcQ";
  m.uploader = "채널";
  m.width = 1920;
  m.height = 1080;
  return m;
}

TEST(Metadata, EmptyObjectAndUnknownKeysGiveDefaults) {
  auto r = read_metadata("{}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Metadata{});

  r = read_metadata(R"({"id":"x","extra":{"a":[1,{"b":null}]},"list":[[[]]],"webpage_url":"u"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "x");
  // The JSON key is webpageUrl. The field's own spelling counts as an unknown key and is skipped
  // like the others.
  EXPECT_EQ(r->webpage_url, "");
}

TEST(Metadata, FieldTypeRules) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // Width and height take whole numbers from 0 to 4294967295, and 1920.0 or 1e3 is refused because
  // it is written as a float. Only duration and thumbnail may be null. In the array of nine the
  // first eight values fit their fields, so it is the ninth that gets it refused.
  const Case cases[] = {
      {R"({"duration":12})", true},
      {R"({"duration":null})", true},
      {R"({"duration":"12"})", false},
      {R"({"width":1920.0})", false},
      {R"({"width":-1})", false},
      {R"({"width":4294967295})", true},
      {R"({"width":4294967296})", false},
      {R"({"height":1e3})", false},
      {R"({"title":null})", false},
      {R"({"thumbnail":null})", true},
      {R"({"thumbnail":5})", false},
      {R"({"title":"a","title":"b"})", false},
      {R"(["a","b","c"])", false},  // duration must be a number
      {R"([])", true},
      {R"(["","",null,null,"","",0,0,0])", false},
      {R"("x")", false},
      {R"(null)", false},
      {R"({} {})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_metadata(c.text);
    EXPECT_EQ(r.has_value(), c.accepted) << (r ? "" : r.error());
  }
  EXPECT_EQ(read_metadata(R"({"duration":12})")->duration, 12.0);
  EXPECT_EQ(read_metadata(R"({"duration":null})")->duration, std::nullopt);
  EXPECT_EQ(read_metadata(R"({"width":4294967295})")->width, 4294967295u);
}

TEST(Metadata, MessagesNameTheProblemAndThePlace) {
  auto r = read_metadata("{\n  \"title\": \"a\",\n  \"title\": \"b\"\n}");
  ASSERT_FALSE(r);
  // The column is that of the closing quote of the second key: two blanks and the seven characters
  // of "title" make 9.
  EXPECT_EQ(r.error(), "duplicate field `title` at line 3 column 9");
  r = read_metadata("7");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("expected struct Metadata"), std::string::npos) << r.error();
}

TEST(Metadata, ArrayFormIsPositional) {
  auto r = read_metadata(R"(["abc","제목"])");
  ASSERT_TRUE(r) << r.error();
  Metadata want;
  want.id = "abc";
  want.title = "제목";
  EXPECT_EQ(*r, want);

  r = read_metadata(R"(["i","t",1.5,"th","w","u",3,4])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->duration, 1.5);
  EXPECT_EQ(r->thumbnail, "th");
  EXPECT_EQ(r->height, 4u);
}

TEST(Metadata, WrittenFormHasEveryKeyInDeclarationOrder) {
  // Empty optional fields are written as null rather than left out, so a reader finds all eight
  // keys.
  EXPECT_EQ(metadata_to_json_text(Metadata{}),
            R"({"id":"","title":"","duration":null,"thumbnail":null,"webpageUrl":"",)"
            R"("uploader":"","width":0,"height":0})");
  Metadata whole;
  whole.duration = 12.0;
  EXPECT_NE(metadata_to_json_text(whole).find(R"("duration":12.0,)"), std::string::npos);
  // The value keeps the field order, also embedded in a larger record (a
  // byte-sorted tree put "duration" first).
  nlohmann::ordered_json envelope = {{"ok", true}, {"metadata", metadata_to_json(whole)}};
  EXPECT_EQ(envelope.dump(),
            R"({"ok":true,"metadata":{"id":"","title":"","duration":12.0,"thumbnail":null,)"
            R"("webpageUrl":"","uploader":"","width":0,"height":0}})");
  // The text writer and the tree writer must give the same bytes.
  EXPECT_EQ(metadata_to_json(whole).dump(), metadata_to_json_text(whole));
}

TEST(Metadata, RoundTripsThroughTextAndTree) {
  const Metadata m = sample();
  auto back = read_metadata(metadata_to_json_text(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);

  auto from_tree = metadata_from_json_value(metadata_to_json(m));
  ASSERT_TRUE(from_tree) << from_tree.error();
  EXPECT_EQ(*from_tree, m);
  auto from_object = metadata_from_json(metadata_to_json(m));
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_object, m);
}

TEST(Metadata, ParsedValuesFollowTheTextRules) {
  using nlohmann::json;
  // A parsed tree still knows whether a number was a float, so 1920.0 is refused here as well. The
  // object and array readers each refuse the other's form, while metadata_from_json_value takes
  // both.
  EXPECT_FALSE(metadata_from_json_value(json::parse(R"({"width":1920.0})")));
  EXPECT_FALSE(metadata_from_json_value(json::parse(R"({"width":-1})")));
  EXPECT_FALSE(metadata_from_json_value(json::parse(R"({"title":null})")));
  EXPECT_FALSE(metadata_from_json_value(json(5)));
  EXPECT_FALSE(metadata_from_json_value(json::parse(R"([1,2,3,4,5,6,7,8,9])")));
  EXPECT_FALSE(metadata_from_json(json::array()));
  EXPECT_FALSE(metadata_from_json_array(json::object()));

  auto r = metadata_from_json_array(json::parse(R"(["a","b"])"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->title, "b");
  r = metadata_from_json_value(json::parse(R"({"width":4294967295,"duration":3,"x":[{}]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 4294967295u);
  EXPECT_EQ(r->duration, 3.0);

  auto bad = metadata_from_json_value(json::parse(R"({"id":1})"));
  ASSERT_FALSE(bad);
  // A tree has no text positions, so the message must not claim one.
  EXPECT_EQ(bad.error().find(" at line"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace velk::metadata
