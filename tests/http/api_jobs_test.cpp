// Media job admission and the conversion mapping, in process.

#include "http/api_jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "http/api_operations.hpp"
#include "http/api_router.hpp"
#include "support/test_support.hpp"

namespace velk::http {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempFolder;
using velk::testing::write_file;

// Gives each test a state of its own over a root inside tmp, so slots and the shutdown flag are
// not shared between tests. tmp has to outlive the use of the state.
ApiState make_state(const TempFolder& tmp) {
  Result<ApiState> state = build_api_state(tmp / "root", 0, {});
  EXPECT_TRUE(state) << state.error();
  return *state;
}

json::Document parse(std::string_view text) {
  Result<json::Document> doc = json::parse(text);
  EXPECT_TRUE(doc) << doc.error();
  return std::move(*doc);
}

std::string text_of(const ApiResponse& r) { return std::to_string(r.status) + " " + r.body; }

// The exact text of an error answer: the message twice, both flags false, keys in alphabetical
// order. The message is not escaped, so this fits just those without quotes, backslashes or
// control characters.
std::string error_body(std::string_view text) {
  const std::string t(text);
  return "{\"error\":\"" + t + "\",\"message\":\"" + t + "\",\"ok\":false,\"success\":false}";
}

TEST(ApiJobs, RequestChecksComeBeforeAdmissionAndTakeNoSlot) {
  TempFolder tmp;
  ApiState state = make_state(tmp);
  int runs = 0;
  // Takes the place of the real operations, so that the test sees the checks before a job and the
  // mapping of its result. A returned string is a failure and JSON a success; the counter shows
  // which requests got this far.
  const ApiOperationRunner runner = [&](const ApiState&, std::string_view name, const json::Value&,
                                        const CancelFlag&, const ProgressSender&) -> ApiJobResult {
    ++runs;
    // The same kind of failure gets a status by route: 500 for download-video, 400 for
    // create-grid.
    if (name == "download-video") return std::string("boom");
    if (name == "create-grid") return std::string("bad grid");
    return nlohmann::json{{"name", std::string(name)}};
  };
  struct Case {
    std::string name, body;
    int status;
    std::string answer;
  };
  // The rows show the order of the checks. A body that is no object is answered 400 even on an
  // unknown route, so the body is judged before the name. Null options count as absent, names are
  // matched with their case, and a scene source that is missing, no string or outside the allowed
  // places is answered 403.
  const std::vector<Case> cases = {
      {"convert-paths", "{}", 200, "{\"name\":\"convert-paths\"}"},
      {"convert-paths", "{\"options\":null}", 200, "{\"name\":\"convert-paths\"}"},
      {"convert-paths", "{\"options\":3}", 400, error_body(msg::kBodyAndOptionsObjects)},
      {"nothing", "[]", 400, error_body(msg::kBodyAndOptionsObjects)},
      {"nothing", "null", 400, error_body(msg::kBodyAndOptionsObjects)},
      {"Convert-paths", "{}", 404, error_body(msg::kUnknownOrPendingRoute)},
      {"convert-path", "{}", 404, error_body(msg::kUnknownOrPendingRoute)},
      {"analyze-scene-cuts", "{}", 403, error_body(msg::kSceneSourceRefused)},
      {"analyze-scene-cuts", "{\"sourcePath\":5}", 403, error_body(msg::kSceneSourceRefused)},
      {"analyze-scene-cuts", "{\"sourcePath\":\"/etc/passwd\"}", 403,
       error_body(msg::kSceneSourceRefused)},
      {"download-video", "{}", 500, error_body("boom")},
      {"create-grid", "{}", 400, error_body("bad grid")},
  };
  for (const Case& c : cases) {
    const json::Document body = parse(c.body);
    const ApiResponse r = handle_api_post(state, c.name, body, runner);
    EXPECT_EQ(text_of(r), std::to_string(c.status) + " " + c.answer) << c.name << c.body;
  }
  // Four of the twelve rows reach the runner: the two convert-paths rows with status 200,
  // download-video and create-grid.
  EXPECT_EQ(runs, 4);
  // Every slot came back.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(state.media_slots->try_acquire());
  // There are four slots, so a fifth try must fail. Success here would mean that some request gave
  // back a slot it had not taken.
  EXPECT_FALSE(state.media_slots->try_acquire());
}

TEST(ApiJobs, FifthJobIsRefusedAtOnceAndShutdownCancelsTheRunningOnes) {
  TempFolder tmp;
  ApiState state = make_state(tmp);
  std::atomic<int> started{0};
  const ApiOperationRunner wait_for_cancel = [&](const ApiState&, std::string_view,
                                                 const json::Value&, const CancelFlag& cancel,
                                                 const ProgressSender&) -> ApiJobResult {
    ++started;
    while (!cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::string("취소됨");
  };
  const json::Document body = parse("{}");
  // Declared after state, body and the runner, which the threads use by reference. It is therefore
  // destroyed before them, and the future of a std::async call waits for its thread when
  // destroyed.
  std::vector<std::future<ApiResponse>> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(std::async(std::launch::async, [&] {
      return handle_api_post(state, "convert-paths", body, wait_for_cancel);
    }));
  }
  while (started < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto t0 = std::chrono::steady_clock::now();
  // Sent after all four runners have counted themselves in, so the slots are surely taken.
  EXPECT_EQ(text_of(handle_api_post(state, "convert-paths", body, wait_for_cancel)),
            "503 " + error_body(msg::kMediaSlotsBusy));
  // At once: the four hold their slots until the stop, so a request that
  // waited for one would not come back at all.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

  // One store has to end all four jobs. Nothing else sets their cancel flags, so each of these
  // must follow the shutdown flag of the state.
  state.shutdown->store(true);
  const auto stop = std::chrono::steady_clock::now();
  // A cancelled job is answered like another failed one on this route: 400 with the message the
  // runner returned.
  for (auto& job : jobs) EXPECT_EQ(text_of(job.get()), "400 " + error_body("취소됨"));
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(2));
  // Admitted after the stop: the flag is set before the body runs.
  bool flag_at_start = false;
  const ApiOperationRunner probe = [&](const ApiState&, std::string_view, const json::Value&,
                                       const CancelFlag& cancel,
                                       const ProgressSender&) -> ApiJobResult {
    flag_at_start = cancel.is_set();
    return nlohmann::json::object();
  };
  // The stop does not close admission itself. The job still runs and its JSON gives 200; what it
  // gets is a flag already set, so a real operation can end at its first look.
  EXPECT_EQ(handle_api_post(state, "detect-sequence", body, probe).status, 200);
  EXPECT_TRUE(flag_at_start);
}

TEST(ApiJobs, LogLinesArePrefixedFaultsAnswer500AndFreeTheSlot) {
  TempFolder tmp;
  ApiState state = make_state(tmp);
  const json::Document body = parse("{}");
  // Sends one event of each kind, so the captured text shows which of them leave a line.
  const ApiOperationRunner chatty = [](const ApiState&, std::string_view, const json::Value&,
                                       const CancelFlag&,
                                       const ProgressSender& progress) -> ApiJobResult {
    progress.send(event::Log{"first line"});
    progress.send(event::Progress{0.5f});
    emit_stage(progress, "stage two");
    return nlohmann::json::object();
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(handle_api_post(state, "convert-paths", body, chatty).status, 200);
  // The whole of stderr is compared: log and stage text get the prefix and keep their order, and
  // the progress value leaves no trace.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[API] first line\n[API] stage two\n");

  // An exception is told apart from a returned error: this route answers 400 for a returned
  // string, but 500 here.
  const ApiOperationRunner faulty = [](const ApiState&, std::string_view, const json::Value&,
                                       const CancelFlag&, const ProgressSender&) -> ApiJobResult {
    throw std::runtime_error("broken");
  };
  const ApiResponse fault = handle_api_post(state, "convert-paths", body, faulty);
  EXPECT_EQ(fault.status, 500);
  // The text of the exception stands in quotes inside a JSON string, so the body holds a backslash
  // before each quote.
  EXPECT_NE(fault.body.find("ended by a fault: \\\"broken\\\""), std::string::npos) << fault.body;
  // Had the throwing job kept its slot, the fourth try would fail.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(state.media_slots->try_acquire());
}

TEST(ApiJobs, UnbuiltOperationsAnswerNotImplemented) {
  TempFolder tmp;
  const ApiState state = make_state(tmp);
  const json::Document body = parse("{}");
  // Called directly, without handle_api_post, which would have answered 404 for this name before
  // running anything.
  const ApiJobResult r = run_api_job(state, "anything", body, CancelFlag(), ProgressSender());
  EXPECT_EQ(std::get<std::string>(r), "API route not yet implemented: anything");
}

TEST(ApiReaders, NumbersKindsAndOutputPaths) {
  // The results agree with JavaScript's Number(): empty text, null and an empty array give 0, and
  // an array of one gives what its element gives as text. So [[3]] is 3, while [true] is no number
  // although true is 1.
  const std::vector<std::pair<std::string, std::optional<double>>> coerce = {
      {"\" 12.5 \"", 12.5}, {"\"\"", 0.0},           {"\"abc\"", std::nullopt},
      {"[3]", 3.0},         {"[[3]]", 3.0},          {"[true]", std::nullopt},
      {"[]", 0.0},          {"[1,2]", std::nullopt}, {"{}", std::nullopt},
      {"null", 0.0},        {"true", 1.0},           {"[{}]", std::nullopt},
  };
  for (const auto& [text, want] : coerce) {
    EXPECT_EQ(api_coerce_number(parse(text)), want) << text;
  }
  // The texts NaN and inf fall back to the default 7, as an absent key does. Null is a value that
  // is present, so it is converted and gives 0.
  const json::Document opts = parse(R"({"n":"NaN","i":"inf","z":null,"s":"2"})");
  EXPECT_EQ(api_option_number(opts, "n", 7), 7);
  EXPECT_EQ(api_option_number(opts, "i", 7), 7);
  EXPECT_EQ(api_option_number(opts, "z", 7), 0);
  EXPECT_EQ(api_option_number(opts, "s", 7), 2);
  EXPECT_EQ(api_option_number(opts, "absent", 7), 7);

  EXPECT_EQ(api_unsigned_option(12).value(), 12u);
  EXPECT_EQ(api_unsigned_option(-0.0).value(), 0u);
  // 4294967296 is 2 to the power of 32, one more than a 32-bit unsigned integer holds. Minus zero
  // passes above because it compares equal to zero.
  for (double bad : {12.5, -1.0, 4294967296.0, std::nan("")}) {
    EXPECT_EQ(api_unsigned_option(bad).error(), "Expected unsigned integer") << bad;
  }

  // Stricter than the reader above. A boolean has an allowed type but is refused as a number, and
  // so is NaN, which no longer yields the default. An array already fails on its type, with
  // another message. Null gives the default 15, where the other reader gives 0.
  const json::Document strict = parse(R"({"a":"12.5","b":true,"c":"NaN","d":[1],"e":null})");
  EXPECT_EQ(api_strict_number_option(strict, "a", 15).value(), 12.5);
  EXPECT_EQ(api_strict_number_option(strict, "b", 15).error(), "Invalid b");
  EXPECT_EQ(api_strict_number_option(strict, "c", 15).error(), "Invalid c");
  EXPECT_EQ(api_strict_number_option(strict, "d", 15).error(),
            "Option must be a string, number or boolean");
  EXPECT_EQ(api_strict_number_option(strict, "e", 15).value(), 15);

  // The case of the extension does not matter, and the last one decides, so a.tar.gz is judged by
  // gz. A leading dot starts a name and not an extension, hence .mp4 is unknown.
  for (const auto& [name, kind] :
       std::vector<std::pair<std::string, std::string>>{{"a/clip.MOV", "video"},
                                                        {"x.gif", "gif"},
                                                        {"shot.EXR", "image"},
                                                        {".mp4", "unknown"},
                                                        {"a.tar.gz", "unknown"},
                                                        {"noext", "unknown"},
                                                        {"a/", "unknown"}}) {
    EXPECT_EQ(api_media_kind(name), kind) << name;
  }

  TempFolder tmp;
  const ApiState state = make_state(tmp);
  // Nothing here creates output/new, so an output path may name folders that do not exist yet.
  EXPECT_EQ(api_output_info(state, "output/new/file.mp4").value(),
            state.root / "output" / "new" / "file.mp4");
  EXPECT_EQ(api_output_info(state, "output").value(), state.root / "output");
  // Refused although it would resolve to output/a, still inside output: a dot-dot is not worked
  // out but rejected.
  EXPECT_EQ(api_output_info(state, "output/a/b/..").error(), "Invalid path");
  EXPECT_EQ(api_output_info(state, state.root.string()).error(),
            "Path outside allowed directories");
  // The folder is created first, so the refusal is due to its place and not to its absence.
  fs::create_directories(state.root / "other");
  EXPECT_EQ(api_output_info(state, "other/x").error(), "Path outside allowed directories");
  EXPECT_GT(unix_now_secs(), 1'700'000'000u);
  // Dividing nanoseconds by 10^9 gives seconds. Both sides are then cut to tens of seconds, which
  // still shows that the two clocks share unit and epoch.
  EXPECT_EQ(static_cast<std::uint64_t>(unix_now_nanos() / 1'000'000'000u) / 10,
            unix_now_secs() / 10);
}

TEST(WebConversion, OptionsMapToOneArgumentEach) {
  TempFolder tmp;
  const ApiState state = make_state(tmp);
  const std::string src = (state.root / "uploads" / "a.mp4").string();
  const std::string out = "--out-dir=" + (state.root / "output").string();
  write_file(state.root / "uploads" / "a.mp4", "x");
  write_file(state.root / "uploads" / "cfg.ocio", "x");
  struct Case {
    std::string command, options;
    std::vector<std::string> want;  // after the command word; "" stands for the fixed pair
  };
  // An absent mp4Quality gives --crf=23 ahead of the fixed pair, a given one follows the pair, and
  // null drops the argument; grid gets none. bundled-aces adds no --ocio, while a path is passed
  // on in full. For clip-to-gif the start defaults to 0 and the format to gif. --width=480 is left
  // out for mp4, but not for the unknown format 5, which is passed on as it stands.
  const std::vector<Case> cases = {
      {"convert", R"({"conversionType":"video-to-mp4"})", {"--crf=23", "", "--type=video-to-mp4"}},
      {"convert", "null", {"--crf=23", ""}},
      {"convert", R"({"mp4Quality":18})", {"", "--crf=18"}},
      {"convert", R"({"mp4Quality":null})", {""}},
      {"grid",
       R"({"cols":4,"rows":4.5,"showTimecode":true})",
       {"", "--timecode=true", "--cols=4", "--rows=4.5"}},
      {"convert",
       R"({"workers":3,"concurrency":2,"planeName":"B","exrLayer":"A"})",
       {"--crf=23", "", "--workers=2", "--workers=3", "--plane=A", "--plane=B"}},
      {"convert", R"({"ocioConfig":"bundled-aces"})", {"--crf=23", ""}},
      {"convert",
       R"({"ocioConfig":"uploads/cfg.ocio"})",
       {"--crf=23", "", "--ocio=" + (state.root / "uploads" / "cfg.ocio").string()}},
      {"convert",
       R"({"conversionType":"clip-to-gif","clipEnd":4})",
       {"--crf=23", "", "--type=clip-to-gif", "--format=gif", "--start=0", "--end=4", "--width=480",
        "--gif-fps=15", "--gif-quality=balanced", "--gif-loop=true"}},
      {"convert",
       R"({"conversionType":"clip-to-gif","clipEnd":4,"clipOutputFormat":"mp4"})",
       {"--crf=23", "", "--type=clip-to-gif", "--format=mp4", "--start=0", "--end=4",
        "--gif-fps=15", "--gif-quality=balanced", "--gif-loop=true"}},
      {"convert",
       R"({"conversionType":"clip-to-gif","clipEnd":4,"clipOutputFormat":5})",
       {"--crf=23", "", "--type=clip-to-gif", "--format=5", "--start=0", "--end=4", "--width=480",
        "--gif-fps=15", "--gif-quality=balanced", "--gif-loop=true"}},
  };
  for (const Case& c : cases) {
    const json::Document options = parse(c.options);
    Result<std::vector<std::string>> args =
        web_conversion_arguments(state, c.command, {src}, &options);
    ASSERT_TRUE(args) << c.options << ": " << args.error();
    std::vector<std::string> want{c.command};
    for (const std::string& w : c.want) {
      // An empty entry grows into two arguments. With {"--crf=23", ""} the full list is convert,
      // --crf=23, --input= with the source, --out-dir= with the output folder.
      if (w.empty()) {
        want.push_back("--input=" + src);
        want.push_back(out);
      } else {
        want.push_back(w);
      }
    }
    // Whole lists are compared, so the order counts, and it is not that of the JSON. workers comes
    // before concurrency in the options, yet --workers=2 from concurrency precedes --workers=3;
    // likewise exrLayer's A precedes planeName's B.
    EXPECT_EQ(*args, want) << c.options;
  }

  // An empty clipEnd counts as missing. An explicit null for clipStart is an error, although
  // leaving it out gives 0.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"[]", "options must be an object"},
      {R"({"outputDir":3})", "outputDir must be a string"},
      {R"({"outputDir":"/tmp"})", "API outputs must stay inside the output directory"},
      {R"({"extractAll":[true]})", "Option must be a string, number or boolean"},
      {R"({"ocioConfig":"/etc/passwd"})", "Source is outside the allowed input directories"},
      {R"({"conversionType":"clip-to-gif"})", "clipEnd is required"},
      {R"({"conversionType":"clip-to-gif","clipEnd":""})", "clipEnd is required"},
      {R"({"conversionType":"clip-to-gif","clipEnd":4,"clipStart":null})",
       "Option must be a string, number or boolean"},
  };
  for (const auto& [text, error] : refusals) {
    const json::Document options = parse(text);
    Result<std::vector<std::string>> args =
        web_conversion_arguments(state, "convert", {src}, &options);
    ASSERT_FALSE(args) << text;
    EXPECT_EQ(args.error(), error) << text;
  }
}

TEST(ApiOperations, DetectSequenceAndOcioColorspaces) {
  TempFolder tmp;
  const ApiState state = make_state(tmp);
  const fs::path up = state.root / "uploads";
  for (const char* name :
       {"shot.0001.DPX", "shot.0002.DPX", "shot.0003.DPX", "clip.mp4", "still.png"}) {
    write_file(up / name, "x");
  }
  fs::create_directories(state.root / "other");
  // Well-formed content outside the input directories, so its refusal below can come from the
  // location alone.
  write_file(state.root / "other" / "cfg.ocio", "colorspaces:\n  - !<ColorSpace>\n    name: A\n");
  write_file(up / "cfg.ocio",
             "colorspaces:\n  - !<ColorSpace>\n    name: Lin\n    family: Utility\n");
  // Turns either result into one text to compare. The prefix keeps an error apart from JSON, and
  // calling run_api_job directly leaves slots and status codes out of it.
  auto run = [&](std::string_view name, const std::string& body) {
    const json::Document doc = parse(body);
    ApiJobResult r = run_api_job(state, name, doc, CancelFlag(), ProgressSender());
    if (auto* e = std::get_if<std::string>(&r)) return "error: " + *e;
    return std::get<nlohmann::json>(r).dump();
  };
  // Requests name files relative to the root, but the answers hold absolute paths.
  const std::string u = up.string() + "/";
  struct Case {
    std::string name, body, want;
  };
  // Asked for the middle frame, the first row expects the whole sequence in order, from 0001 to
  // 0003. A file without numbered neighbours comes back as a list of one. nlohmann::json writes
  // object keys alphabetically, which fixes the order in the expected text.
  const std::vector<Case> cases = {
      {"detect-sequence", R"({"filePath":"uploads/shot.0002.DPX"})",
       "[\"" + u + "shot.0001.DPX\",\"" + u + "shot.0002.DPX\",\"" + u + "shot.0003.DPX\"]"},
      {"detect-sequence", R"({"filePath":"uploads/clip.mp4"})", "[\"" + u + "clip.mp4\"]"},
      {"detect-sequence", R"({"filePath":"uploads/still.png"})", "[\"" + u + "still.png\"]"},
      {"detect-sequence", R"({"filePath":5})", "error: Input path is required"},
      {"ocio-colorspaces", R"({"configPath":"uploads/cfg.ocio"})",
       R"({"colorspaces":[{"family":"Utility","isData":false,"name":"Lin"}],"configPath":")" + u +
           R"(cfg.ocio","ok":true})"},
      {"ocio-colorspaces", R"({"configPath":"other/cfg.ocio"})",
       "error: Source is outside the allowed input directories"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.name, c.body), c.want) << c.body;
}

}  // namespace
}  // namespace velk::http
