/*
 * Tests the yt-dlp wrapper from its parsing helpers up to whole metadata fetches. The first tests
 * hand JSON documents, error texts and help output straight to the functions that read them. The
 * fetch tests select a private copy of a fake script through the environment, steer it with
 * FAKE_YTDLP_ variables, and read its call log to see which arguments it received and how often it
 * was started. Those variables have to be in place before the call under test, and each lasts only
 * as long as its ScopedEnv.
 */
#include "downloads/ytdlp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "downloads/reference_link.hpp"
#include "support/test_support.hpp"

namespace velk::downloads {
namespace {

namespace fs = std::filesystem;
using metadata::Metadata;
using testing::ScopedEnv;
using testing::TempFolder;
namespace msg = ytdlp_text;

const fs::path kFakeYtDlp = fs::path(VELK_TEST_DIR) / "support/fake_tools/fake_ytdlp.sh";

using Calls = std::vector<std::vector<std::string>>;

// A private copy of the fake yt-dlp (a new path, so nothing learnt about
// another copy applies), selected through VELK_YT-DLP, with its call log.
class FakeYtDlp {
 public:
  FakeYtDlp()
      : tool_(copy_fake(folder_)),
        select_("VELK_YT-DLP", tool_.string()),
        log_("FAKE_YTDLP_LOG", (folder_ / "calls.log").string()) {}

  const fs::path& path() const { return tool_; }
  fs::path file(const std::string& name) const { return folder_ / name; }

  // Rebuilds the calls from the log, where a "=== call" line opens a call and each further line is
  // one argument. The log must start with that marker, since out.back() needs an entry to add to.
  // A version query gives {"--version"}.
  Calls calls() const {
    Calls out;
    for (const std::string& line : testing::read_lines(folder_ / "calls.log")) {
      if (line == "=== call")
        out.emplace_back();
      else
        out.back().push_back(line);
    }
    return out;
  }
  // The calls that were runs (not --version or --help).
  Calls runs() const {
    // A call without arguments counts as a run too; the empty() test also keeps c[0] from reading
    // past the end.
    Calls out;
    for (auto& c : calls()) {
      if (c.empty() || (c[0] != "--version" && c[0] != "--help")) out.push_back(c);
    }
    return out;
  }
  std::size_t count(const std::string& first) const {
    std::size_t n = 0;
    // Adds the comparison as 0 or 1. Only the first argument is compared, so an option further
    // along does not count.
    for (auto& c : calls()) n += !c.empty() && c[0] == first;
    return n;
  }

 private:
  static fs::path copy_fake(const TempFolder& folder) {
    const fs::path to = folder / "yt-dlp";
    fs::copy_file(kFakeYtDlp, to);
    return to;
  }
  // The order of these members matters: they are initialised as declared, and copy_fake needs the
  // folder to exist before tool_ is set. Destruction runs backwards, so the environment is put
  // back before the folder goes.
  TempFolder folder_;
  fs::path tool_;
  ScopedEnv select_;
  ScopedEnv log_;
};

// The id in here must never show up in a result: the record's id is passed in by the caller or
// derived from the link.
const std::string kDocument = R"({
  "id": "ignored", "title": "Clip \"one\"", "duration": 12.5,
  "thumbnail": "https://i.example.org/t.jpg", "webpage_url": "https://page.example.org/1",
  "uploader": "Someone", "width": 1920, "height": 1080
})";

// Builds the exact command line expected for a fetch. Order counts, because the logged calls are
// compared element by element: item number, base options, fixed options, then "--" so that the
// link cannot be read as an option. The link is added unchanged, spaces included.
std::vector<std::string> metadata_args(const std::string& item, const std::string& link,
                                       const std::vector<std::string>& base) {
  std::vector<std::string> args{"--playlist-items", item};
  args.insert(args.end(), base.begin(), base.end());
  for (const char* a : {"--dump-single-json", "--skip-download", "--no-playlist", "--no-warnings",
                        "--socket-timeout", "20", "--"}) {
    args.emplace_back(a);
  }
  args.push_back(link);
  return args;
}

TEST(YtDlpMetadata, DocumentFieldsTakeTheirRulesAndDefaults) {
  // The surrounding spaces are deliberate: when the document names no page, webpage_url must be
  // this text, untrimmed.
  const std::string link = "  https://vimeo.com/1 ";
  auto record = [&](const std::string& doc) {
    auto parsed = json::parse(doc);
    EXPECT_TRUE(parsed) << parsed.error();
    return metadata_from_ytdlp_json(*parsed, "web_x", link);
  };
  const Metadata full{
      "web_x",   "Clip \"one\"", 12.5, "https://i.example.org/t.jpg", "https://page.example.org/1",
      "Someone", 1920,           1080};
  const Metadata defaults{"web_x", "Reference", std::nullopt, std::nullopt, link, "", 0, 0};
  EXPECT_EQ(record(kDocument), full);
  // With a non-empty entries list the first entry supplies the fields, so neither "second" nor
  // "root" may appear. An empty list, or entries that is not a list, falls back to the root
  // object, as the next two lines show.
  EXPECT_EQ(record(R"({"entries": [)" + kDocument + R"(, {"title": "second"}], "title": "root"})"),
            full);
  EXPECT_EQ(record(R"({"entries": [], "title": "root"})").title, "root");
  EXPECT_EQ(record(R"({"entries": {"title": "x"}, "title": "root"})").title, "root");
  EXPECT_EQ(record("[1, 2]"), defaults);
  EXPECT_EQ(record("{}"), defaults);

  struct Field {
    std::string doc;
    Metadata expected;
  };
  auto with = [&](auto change) {
    Metadata m = defaults;
    change(m);
    return m;
  };
  // A value of the wrong type gives the default and not an error. An empty title is kept, but an
  // empty thumbnail becomes no thumbnail, and an unusable webpage_url gives way to original_url.
  // Sizes must be whole numbers that fit 32 bits: 1920.0 and 4294967296 (2^32) give 0, while
  // 4294967295 is kept.
  const std::vector<Field> fields = {
      {R"({"title": ""})", with([](Metadata& m) { m.title = ""; })},
      {R"({"title": 5})", defaults},
      {R"({"duration": 12})", with([](Metadata& m) { m.duration = 12.0; })},
      {R"({"duration": "12"})", defaults},
      {R"({"duration": null})", defaults},
      {R"({"thumbnail": ""})", defaults},
      {R"({"original_url": "https://o.example.org/"})",
       with([](Metadata& m) { m.webpage_url = "https://o.example.org/"; })},
      {R"({"webpage_url": 3, "original_url": "https://o.example.org/"})",
       with([](Metadata& m) { m.webpage_url = "https://o.example.org/"; })},
      {R"({"uploader": null})", defaults},
      {R"({"width": -1, "height": 1.5})", defaults},
      {R"({"width": 1920.0, "height": 4294967296})", defaults},
      {R"({"width": 4294967295, "height": 0})", with([](Metadata& m) { m.width = 4294967295u; })},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.doc);
    EXPECT_EQ(record(f.doc), f.expected);
  }
}

TEST(YtDlpMetadata, ErrorTextsBecomeUserMessages) {
  const std::string login(msg::kLoginNeeded);
  const std::string none(msg::kNoVideoFound);
  // Matching ignores case, as "SiGn In" shows. A text that fits both groups, such as "Unsupported
  // URL; log in for more", gets the login message. An empty second value means that the text must
  // come back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ERROR: [youtube] x: SiGn In to confirm your age", login},
      {"HTTP Error 429: Too Many Requests", login},
      {"This video is private", login},
      {"use --cookies-from-browser", login},
      {"ERROR: Unsupported URL: https://vimeo.com/1", none},
      {"No video formats found!", none},
      {"ERROR: No video could be found in this tweet", none},
      {"Unsupported URL; log in for more", login},
      {"ERROR: unable to download webpage", ""},
      {std::string(process_text::kCancelled), ""},
  };
  for (const auto& [text, prefix] : cases) {
    SCOPED_TRACE(text);
    // The user message goes on a line of its own above the full tool text, so no detail is lost.
    EXPECT_EQ(classify_ytdlp_error(text), prefix.empty() ? text : prefix + "\n" + text);
  }
}

TEST(YtDlpMetadata, HelpListsOptionOnlyAsAWholeName) {
  EXPECT_TRUE(help_lists_option("  --js-runtimes [RUNTIME[:PATH]]  x", kJsRuntimesOption));
  EXPECT_TRUE(help_lists_option("--js-runtimes", kJsRuntimesOption));
  EXPECT_TRUE(help_lists_option("a\n--js-runtimes=deno\n", kJsRuntimesOption));
  EXPECT_FALSE(help_lists_option("  --no-js-runtimes  x", kJsRuntimesOption));
  // This name begins with the wanted option, so a plain substring search would wrongly accept it;
  // the character after the match has to be checked too.
  EXPECT_FALSE(help_lists_option("  --js-runtimes-hint  x", kJsRuntimesOption));
  EXPECT_FALSE(help_lists_option("  --ignore-config", kJsRuntimesOption));
}

TEST(YtDlpFetch, OldYtDlpRunsWithoutTheRuntimeOptionAndLearnsThatOnce) {
  FakeYtDlp fake;
  testing::write_file(fake.file("doc.json"), kDocument);
  ScopedEnv out("FAKE_YTDLP_OUT", fake.file("doc.json").string());
  // An empty optional unsets the variable, so a value from the outer environment cannot make the
  // fake list the runtime option.
  ScopedEnv help("FAKE_YTDLP_HELP", std::nullopt);
  // The link yields both the id social_twitter__77_v3 and playlist item 3. Its leading space must
  // still be there in the logged argument.
  const std::string link = " https://x.com/a/status/77/video/3";

  auto [tx, rx] = make_progress_channel();
  CancelFlag cancel;
  auto first = fetch_reference_metadata(link, cancel, tx);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first,
            (Metadata{"social_twitter__77_v3", "Clip \"one\"", 12.5, "https://i.example.org/t.jpg",
                      "https://page.example.org/1", "Someone", 1920, 1080}));
  auto second = fetch_reference_metadata(link, cancel, tx);
  ASSERT_TRUE(second) << second.error();

  const auto expected = metadata_args("3", link, {"--ignore-config"});
  EXPECT_EQ(fake.runs(), (Calls{expected, expected}));
  // Two fetches ask for the version twice but for the help only once: the help answer is
  // remembered, and the version query is what reveals a changed tool.
  EXPECT_EQ(fake.count("--help"), 1u);
  EXPECT_EQ(fake.count("--version"), 2u);

  // One fetch reports its start twice, first as a stage and then as a log line with the same text,
  // in that order.
  auto stage = rx.try_recv();
  ASSERT_TRUE(stage);
  ASSERT_TRUE(std::holds_alternative<event::Stage>(*stage));
  EXPECT_EQ(std::get<event::Stage>(*stage).text, msg::kMetadataStage);
  auto log = rx.try_recv();
  ASSERT_TRUE(log && std::holds_alternative<event::Log>(*log));
  EXPECT_EQ(std::get<event::Log>(*log).text, msg::kMetadataStage);
}

TEST(YtDlpFetch, NewYtDlpGetsDenoAsItsRuntime) {
  FakeYtDlp fake;
  // A small script that prints a version is enough to be accepted as deno, and its path must turn
  // up after "deno:" in the arguments.
  const fs::path deno = testing::write_script(fake.file("deno"), "echo 'deno 2.1.4'\n");
  ScopedEnv select_deno("VELK_DENO", deno.string());
  ScopedEnv help("FAKE_YTDLP_HELP", "js");
  // An empty object leaves the fields at their defaults, so the id and page address checked below
  // can only come from the link.
  testing::write_file(fake.file("doc.json"), "{}");
  ScopedEnv out("FAKE_YTDLP_OUT", fake.file("doc.json").string());

  const std::string link = "https://youtu.be/dQw4w9WgXcQ";
  auto got = fetch_reference_metadata(link, CancelFlag(), ProgressSender());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->id, "dQw4w9WgXcQ");
  EXPECT_EQ(got->webpage_url, link);
  EXPECT_EQ(fake.runs(),
            (Calls{metadata_args("1", link,
                                 {"--ignore-config", "--js-runtimes", "deno:" + deno.string()})}));
}

TEST(YtDlpFetch, ConcurrentFirstUsesShareOneHelpRun) {
  FakeYtDlp fake;
  // The delay keeps the first help run going while the other threads arrive. Without it that run
  // could finish early, and the remembered answer alone would satisfy the count of one.
  ScopedEnv slow("FAKE_YTDLP_HELP_SLEEP", "0.3");
  ScopedEnv help("FAKE_YTDLP_HELP", "js");
  std::vector<Result<YtDlpTool>> results(3);
  {
    // The inner block joins all the threads at its end, before results is read. Each thread writes
    // only its own element, and the vector is not resized meanwhile.
    std::vector<std::jthread> threads;
    for (auto& r : results) threads.emplace_back([&r] { r = resolve_ytdlp(CancelFlag()); });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->lists_js_runtimes);
    EXPECT_EQ(r->path, fake.path());
    EXPECT_EQ(r->version, "2023.03.04");
  }
  EXPECT_EQ(fake.count("--help"), 1u);
}

TEST(YtDlpFetch, AnUpgradeInPlaceIsLearntAgain) {
  FakeYtDlp fake;
  auto old_tool = resolve_ytdlp(CancelFlag());
  ASSERT_TRUE(old_tool) << old_tool.error();
  EXPECT_FALSE(old_tool->lists_js_runtimes);
  // The path stays the same and only the reported version changes, so this shows that remembered
  // help is tied to the version as well. The second help run then finds the option.
  ScopedEnv version("FAKE_YTDLP_VERSION", "2025.11.12");
  ScopedEnv help("FAKE_YTDLP_HELP", "js");
  auto new_tool = resolve_ytdlp(CancelFlag());
  ASSERT_TRUE(new_tool) << new_tool.error();
  EXPECT_EQ(new_tool->version, "2025.11.12");
  EXPECT_TRUE(new_tool->lists_js_runtimes);
  EXPECT_EQ(fake.count("--help"), 2u);
}

TEST(YtDlpFetch, FailuresAreReadyToShowMessages) {
  // Each block makes one fetch fail in its own way, with its variables limited to that block so
  // they do not affect the next one.
  FakeYtDlp fake;
  const std::string link = "https://vimeo.com/1";
  {
    ScopedEnv err("FAKE_YTDLP_FAIL", "ERROR: [vimeo] 1: Sign in to view this video");
    auto got = fetch_reference_metadata(link, CancelFlag(), ProgressSender());
    ASSERT_FALSE(got);
    const std::string prefix = std::string(msg::kLoginNeeded) + "\n";
    // Only the start is compared exactly. After it come the exit code and the tool's own error
    // text, which are searched for separately.
    EXPECT_EQ(got.error().substr(0, prefix.size()), prefix);
    EXPECT_NE(got.error().find("exit code: 1"), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("Sign in to view this video"), std::string::npos);
  }
  {
    ScopedEnv err("FAKE_YTDLP_FAIL", "ERROR: Unsupported URL: https://vimeo.com/1");
    auto got = fetch_reference_metadata(link, CancelFlag(), ProgressSender());
    ASSERT_FALSE(got);
    const std::string prefix = std::string(msg::kNoVideoFound) + "\n";
    EXPECT_EQ(got.error().substr(0, prefix.size()), prefix);
  }
  {
    testing::write_file(fake.file("bad.json"), "Traceback: not json\n");
    ScopedEnv out("FAKE_YTDLP_OUT", fake.file("bad.json").string());
    auto got = fetch_reference_metadata(link, CancelFlag(), ProgressSender());
    ASSERT_FALSE(got);
    // The expected text is built by parsing the same bad input, so the test follows the parser's
    // wording instead of fixing it here.
    EXPECT_EQ(got.error(), std::string(msg::kMetadataErrorPrefix) +
                               json::parse("Traceback: not json\n").error());
  }
  {
    // One line past the runner's 8 MiB line cap. The runner names the line when the tool has
    // already exited and the buffer otherwise; either text reaches the caller as it is.
    ScopedEnv flood("FAKE_YTDLP_LONG_LINE", "8388700");
    // The cap is 8,388,608 bytes, so 8,388,700 exceeds it by 92.
    auto got = fetch_reference_metadata(link, CancelFlag(), ProgressSender());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error() == process_text::kLineTooLong ||
                got.error() == process_text::kReadFailedOrTooLarge)
        << got.error();
  }
  {
    ScopedEnv sleep("FAKE_YTDLP_SLEEP", "1");
    CancelFlag cancel;
    // The thread sets its own copy of the flag, which works because copies share one state. The
    // 300 ms give the tool time to start, so the cancel hits a running process.
    std::jthread stopper([cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel.set();
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto got = fetch_reference_metadata(link, cancel, ProgressSender());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), process_text::kCancelled);
    // A loose bound, meant to catch a fetch that ignores the cancel without failing on a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  // One run for each block, the cancelled one included, so all five failures came after yt-dlp was
  // really started.
  EXPECT_EQ(fake.runs().size(), 5u);
}

TEST(YtDlpFetch, RefusedLinksStartNoTool) {
  FakeYtDlp fake;
  // Covers a wrong scheme, a local name, the IPv6 loopback address, a control character, a byte
  // that is not valid UTF-8, a malformed video id, and a very long link ending in a newline.
  const std::vector<std::string> links = {"ftp://x",
                                          "http://localhost/v",
                                          "http://[::1]/",
                                          "https://vimeo.com/\x01",
                                          "https://vimeo.com/\xff",
                                          "https://youtu.be/short",
                                          "https://vimeo.com/" + std::string(100'000, 'a') + "\n"};
  for (const std::string& link : links) {
    auto got = fetch_reference_metadata(link, CancelFlag(), ProgressSender());
    ASSERT_FALSE(got);
    // The fetch must pass on the link check's own message. The dereference relies on every link in
    // the list being refused by that check.
    EXPECT_EQ(got.error(), *check_reference_link(link));
  }
  // The fake logs its version and help queries as well, so a missing log file means it was not
  // started at all.
  EXPECT_FALSE(fs::exists(fake.file("calls.log")));
}

}  // namespace
}  // namespace velk::downloads
