// test-labels: tools
// Reference downloads with a fake yt-dlp that hands over clips made by the
// real ffmpeg, and the compatibility step on those clips.

#include "downloads/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.hpp"
#include "downloads/ytdlp.hpp"
#include "engine/file_publish.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk::downloads {
namespace {

namespace fs = std::filesystem;
namespace msg = download_text;
using testing::quote;
using testing::ScopedEnv;
using testing::TempFolder;

// SetUp copies this script into each test's own folder, and the copy is what the downloader runs.
const fs::path kFakeYtDlp = fs::path(VELK_TEST_DIR) / "support/fake_tools/fake_ytdlp.sh";
const std::string kLink = "https://www.youtube.com/watch?v=abcdefghijk";

// Clips shared by every test of the file, made once.
struct Clips {
  TempFolder folder;
  fs::path h264;      // 3 s 320x240 25 fps H.264 yuv420p avc1 + AAC-LC mono 44.1 kHz, MP4
  fs::path vp9;       // 2 s 180x1080 VP9 + Opus, WebM
  fs::path cover;     // M4A: AAC with only a cover picture as video
  fs::path avc3;      // the H.264 clip tagged avc3
  fs::path surround;  // H.264 + 6-channel AAC, MP4
  fs::path mp3;       // 2 s MP3
  fs::path text;      // not media at all
};

// Stays null when ffmpeg or ffprobe is missing, because the suite set-up then returns before
// making anything.
Clips* clips = nullptr;

// Gives the command's exit status, 0 on success. The text goes through a shell, so paths are
// passed with `quote`.
int ff(const std::string& args) { return testing::sh("ffmpeg -v error -y " + args); }

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::have_tool("ffmpeg") || !testing::have_tool("ffprobe")) return;
    clips = new Clips;
    const fs::path& d = clips->folder.path();
    clips->h264 = d / "h264.mp4";
    clips->vp9 = d / "vp9.webm";
    clips->cover = d / "cover.m4a";
    clips->avc3 = d / "avc3.mp4";
    clips->surround = d / "surround.mp4";
    clips->mp3 = d / "audio.mp3";
    clips->text = d / "notes.mp4";
    // Both sources run without end, so `-t 3` is what stops the encode. It stands after the inputs
    // and so limits the output.
    const std::string src = "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine -t 3 ";
    ASSERT_EQ(ff(src + "-c:v libx264 -pix_fmt yuv420p -c:a aac -ar 44100 " + quote(clips->h264)),
              0);
    // The height of 1080 is above the 720 limit a test asks for, so this clip needs scaling as
    // well as new codecs. Scaled to 720 it becomes 180 * 720 / 1080 = 120 wide.
    ASSERT_EQ(ff("-f lavfi -i testsrc=size=180x1080:rate=25 -f lavfi -i sine -t 2 -c:v "
                 "libvpx-vp9 -deadline realtime -b:v 100k -c:a libopus " +
                 quote(clips->vp9)),
              0);
    const fs::path png = d / "cover.png";
    ASSERT_EQ(ff("-f lavfi -i testsrc=size=64x64 -frames:v 1 " + quote(png)), 0);
    // The `attached_pic` disposition is what marks the PNG as a cover; without it the file would
    // hold an ordinary video stream and the cover-only case would test nothing.
    ASSERT_EQ(ff("-f lavfi -i sine=duration=2 -i " + quote(png) +
                 " -map 0 -map 1 -c:a aac -c:v png -frames:v 1 -disposition:v:0 attached_pic " +
                 quote(clips->cover)),
              0);
    // The streams are copied and only the tag changes, so whatever the compatibility step does to
    // this clip comes from the tag.
    ASSERT_EQ(ff("-i " + quote(clips->h264) + " -c copy -tag:v avc3 " + quote(clips->avc3)), 0);
    ASSERT_EQ(ff("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine -t 2 -c:v libx264 "
                 "-pix_fmt yuv420p -c:a aac -ac 6 " +
                 quote(clips->surround)),
              0);
    ASSERT_EQ(ff("-f lavfi -i sine -t 2 -c:a libmp3lame " + quote(clips->mp3)), 0);
    // Carries a video extension on plain text, so only probing the content can tell that it is not
    // media.
    testing::write_file(clips->text, "not a video\n");
  }
  static void TearDownTestSuite() {
    // Also removes the clips' folder. Deleting a null pointer does nothing, which covers the run
    // without tools.
    delete clips;
    clips = nullptr;
  }

  void SetUp() override {
    // The tools are asked for before the pointer is checked, since without them `clips` is null by
    // design and the assertion would report a failure.
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    ASSERT_NE(clips, nullptr);
    tools_.ffmpeg = testing::which("ffmpeg");
    tools_.ffprobe = testing::which("ffprobe");
    fake_ = work_ / "yt-dlp";
    // A file copy keeps the permissions, so the script stays executable. Its path also opens the
    // message of a failed run, which the bad-download cases compare against `fake_`.
    fs::copy_file(kFakeYtDlp, fake_);
    env_.push_back(std::make_unique<ScopedEnv>("VELK_YT-DLP", fake_.string()));
    env_.push_back(std::make_unique<ScopedEnv>("FAKE_YTDLP_LOG", (work_ / "calls.log").string()));
    // The folder itself has to exist, but `ref` inside it must not: a download refuses a target
    // that is already there.
    out_ = work_ / "out";
    fs::create_directory(out_);
  }

  // Kept in `env_` so that the value lasts for the rest of the test; a local ScopedEnv would end
  // with this function.
  void set(const std::string& name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

  // Download runs the fake saw (not --version or --help).
  std::vector<std::vector<std::string>> runs() const {
    // The log holds a `=== call` line for each start of the fake, then one argument per line. The
    // marker has to come first, since an argument line is added to the latest call.
    std::vector<std::vector<std::string>> out;
    std::vector<std::vector<std::string>> calls;
    for (const std::string& line : testing::read_lines(work_ / "calls.log")) {
      if (line == "=== call")
        calls.emplace_back();
      else
        calls.back().push_back(line);
    }
    for (auto& c : calls) {
      // A call without arguments is kept as a run; the empty check also guards `c[0]`.
      if (c.empty() || (c[0] != "--version" && c[0] != "--help")) out.push_back(c);
    }
    return out;
  }

  // Runs the downloader on the fixed link with `out_/ref` as the target and leaves the events in
  // `events_` for the caller. A second download in the same test needs `ref` removed first, or it
  // is refused.
  Result<fs::path> download(const std::string& quality,
                            std::optional<DownloadRange> range = std::nullopt,
                            const CancelFlag& cancel = CancelFlag()) {
    auto [tx, rx] = make_progress_channel();
    auto r =
        download_reference_video(tools_, kLink, quality, out_ / "ref", range, false, cancel, tx);
    // Lets go of this side's sender before draining, so that no live sender is left here to hold
    // the channel open.
    tx = ProgressSender();
    events_ = testing::drain(rx);
    return r;
  }

  // Nothing but the output folder's parent as it was: no staging left.
  void expect_nothing_left() const { EXPECT_EQ(testing::names_in(out_).size(), 0u); }

  // Declared before `env_` and so destroyed after it: the variables are put back before the folder
  // they point into is removed.
  TempFolder work_;
  fs::path fake_;
  fs::path out_;
  tools::ToolPaths tools_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::vector<ProgressEvent> events_;
};

// Describes a file as text, one entry per stream, each closed by `;`. ffprobe prints fields in its
// own order, not the requested one: a video reads `h264,avc1,720;` and audio reads codec, tag,
// sample rate, channels, as in `aac,mp4a,48000,2;`. When ffprobe fails the text lacks those
// entries, so the comparison fails too.
std::string probe_line(const fs::path& file) {
  TempFolder t;
  const fs::path got = t / "p.txt";
  testing::sh(
      "ffprobe -v error -show_entries stream=codec_name,codec_tag_string,height,channels,"
      "sample_rate -of csv=p=0 " +
      quote(file) + " > " + quote(got));
  std::string s = testing::read_file(got);
  for (char& c : s) c = c == '\n' ? ';' : c;
  return s;
}

TEST(DownloadRules, SelectorsAndProtocols) {
  // yt-dlp tries the alternatives between slashes from left to right. H.264 with AAC in MP4 comes
  // first because it can be kept as delivered; the later ones take whatever exists and leave the
  // rest to the compatibility step.
  EXPECT_EQ(*download_format_selector("best"),
            "bv[ext=mp4][vcodec^=avc1]+ba[ext=m4a][acodec^=mp4a]/b[ext=mp4][vcodec^=avc1]"
            "[acodec^=mp4a]/bv+ba/b");
  // The height limit is repeated in each `b` alternative. The closing `w` ones have no limit: they
  // take the smallest format when a video offers nothing of 720 or less, so the download still
  // gets something.
  EXPECT_EQ(
      *download_format_selector("720"),
      "bv[ext=mp4][vcodec^=avc1][height<=720]+ba[ext=m4a][acodec^=mp4a]/b[ext=mp4][vcodec^="
      "avc1][height<=720][acodec^=mp4a]/bv[height<=720]+ba/b[height<=720]/wv[ext=mp4][vcodec^="
      "avc1]+wa[ext=m4a][acodec^=mp4a]/w[ext=mp4][vcodec^=avc1]/wv+wa/w");
  // `bestvideo` never asks for audio. `bestaudio` falls back to a combined file, from which the
  // sound can be extracted.
  EXPECT_EQ(*download_format_selector("bestvideo"), "bv[ext=mp4][vcodec^=avc1]/bv");
  EXPECT_EQ(*download_format_selector("bestaudio"), "ba/b");
  // Qualities are matched exactly: a suffix, a capital, a leading space or an unlisted height is
  // refused, not repaired.
  for (const char* bad : {"1080p", "Best", "", " 720", "240"}) {
    EXPECT_FALSE(download_format_selector(bad)) << bad;
  }

  // Only a line that reads `https` within the Input section counts. The refused texts have it
  // under Output, outside any section, or as the start of a longer name.
  EXPECT_TRUE(
      ffmpeg_lists_https_input("Supported file protocols:\nInput:\n  file\n  https\n"
                               "Output:\n  file\n"));
  EXPECT_FALSE(ffmpeg_lists_https_input("Input:\n  file\n  http\nOutput:\n  https\n"));
  EXPECT_FALSE(ffmpeg_lists_https_input("protocols: https"));
  EXPECT_FALSE(ffmpeg_lists_https_input("Input:\n httpsx\n"));

  // The list is compared name by name: `mp42` and `xmp4` contain the letters but are other
  // formats.
  EXPECT_TRUE(format_list_has_mp4("mov,mp4,m4a,3gp,3g2,mj2"));
  EXPECT_FALSE(format_list_has_mp4("matroska,webm"));
  EXPECT_FALSE(format_list_has_mp4("mp42,xmp4"));

  // Negative zero is not less than zero, so it passes as a start. The refused ranges are empty,
  // begin before zero or have no finite end.
  EXPECT_TRUE(valid_download_range(-0.0, 1.0));
  EXPECT_FALSE(valid_download_range(5, 5));
  EXPECT_FALSE(valid_download_range(-1, 3));
  EXPECT_FALSE(valid_download_range(0, std::numeric_limits<double>::infinity()));
}

// The JSON types count as much as the values: ffprobe writes the sample rate as a string and the
// channel count as a number, and the other way round is refused.
TEST(DownloadRules, AudioCompatibility) {
  struct Case {
    const char* json;
    bool compatible;
  };
  // Each refused row differs from an accepted combination in one property, so a wrong answer
  // points at the check that failed.
  const Case cases[] = {
      {R"({"codec_name":"aac","profile":"LC","channels":2,"sample_rate":"44100"})", true},
      {R"({"codec_name":"aac","profile":"LC","channels":1,"sample_rate":"48000"})", true},
      {R"({"codec_name":"aac","profile":"LC","channels":2,"sample_rate":44100})", false},
      {R"({"codec_name":"aac","profile":"LC","channels":6,"sample_rate":"48000"})", false},
      {R"({"codec_name":"aac","profile":"LC","channels":"2","sample_rate":"48000"})", false},
      {R"({"codec_name":"aac","profile":"HE-AAC","channels":2,"sample_rate":"48000"})", false},
      {R"({"codec_name":"opus","profile":"LC","channels":2,"sample_rate":"48000"})", false},
      {R"({"codec_name":"aac","profile":"LC","channels":2,"sample_rate":"32000"})", false},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v);
    EXPECT_EQ(audio_is_compatible(*v), c.compatible) << c.json;
  }
}

TEST(DownloadRules, YtDlpArguments) {
  const std::vector<std::string> base{"--ignore-config"};
  auto audio =
      ytdlp_download_args(base, "bestaudio", "/bin/ffmpeg", 1, false, "/s", std::nullopt, kLink);
  // The whole list is compared, so a new, missing or moved argument fails here. `--` before the
  // link ends the options, so a link can't be read as one. `.120B` cuts the title to 120 bytes,
  // which leaves room for the id and the extension in a file name.
  const std::vector<std::string> want{"--ignore-config",
                                      "--no-playlist",
                                      "--no-warnings",
                                      "--newline",
                                      "--progress-template",
                                      "download:VELK_DOWNLOAD %(progress._percent_str)s",
                                      "--no-mtime",
                                      "--restrict-filenames",
                                      "--socket-timeout",
                                      "20",
                                      "--retries",
                                      "2",
                                      "--format",
                                      "ba/b",
                                      "--ffmpeg-location",
                                      "/bin/ffmpeg",
                                      "--extract-audio",
                                      "--audio-format",
                                      "mp3",
                                      "--playlist-items",
                                      "1",
                                      "--output",
                                      "/s/%(title).120B [%(id)s].%(ext)s",
                                      "--",
                                      kLink};
  EXPECT_EQ(audio, want);

  // Covers what the audio case leaves out: a merge into MP4, the second item of a post, and a
  // range. Times are written with six decimals, so 12.5 becomes `12.500000`.
  auto video = ytdlp_download_args(base, "bestvideo", "/bin/ffmpeg", 2, true, "/s",
                                   DownloadRange{12.5, 20}, "https://x.com/a/status/1/video/2");
  auto at = [&video](const std::string& a) {
    return std::find(video.begin(), video.end(), a) - video.begin();
  };
  EXPECT_LT(at("--check-formats"), at("--merge-output-format"));
  EXPECT_EQ(video[at("--merge-output-format") + 1], "mp4");
  EXPECT_EQ(video[at("--merge-output-format") + 2], "--no-keep-video");
  EXPECT_EQ(video[at("--playlist-items") + 1], "2");
  EXPECT_EQ(video[at("--postprocessor-args") + 1], "ffmpeg:-threads 1 -filter_threads 1");
  EXPECT_EQ(video[at("--download-sections") + 1], "*12.500000-20.000000");
  // The cut is forced onto the exact times; without this flag it could only begin at an existing
  // keyframe and the piece would differ in length.
  EXPECT_EQ(video[at("--download-sections") + 2], "--force-keyframes-at-cuts");
  EXPECT_EQ(video[video.size() - 2], "--");
  EXPECT_EQ(video.back(), "https://x.com/a/status/1/video/2");

  // Stream 1 has to come out as the map `0:1`, the first input's stream 1, since the wanted video
  // need not be the file's first stream.
  CompatiblePlan plan;
  plan.video_index = 1;
  plan.max_height = 720;
  plan.audio = true;
  auto ff_args = compatible_ffmpeg_args(plan, "in.webm", "out.mp4");
  auto vf = std::find(ff_args.begin(), ff_args.end(), "-vf");
  ASSERT_NE(vf, ff_args.end());
  // `-2` keeps the aspect and rounds the width to an even number. The pad then rounds both sides
  // up, 101 to ceil(101 / 2) * 2 = 102 for example, because yuv420p in H.264 needs even sides.
  EXPECT_EQ(vf[1], "scale=-2:720,pad=ceil(iw/2)*2:ceil(ih/2)*2,format=yuv420p");
  EXPECT_NE(std::find(ff_args.begin(), ff_args.end(), "0:1"), ff_args.end());
  EXPECT_NE(std::find(ff_args.begin(), ff_args.end(), "aac_low"), ff_args.end());
}

TEST_F(DownloadTest, WholeVideoIsPublishedWithProgress) {
  set("FAKE_YTDLP_CLIP", clips->h264.string());
  auto r = download("best");
  ASSERT_TRUE(r) << r.error();
  // The result is the published folder, not the video inside it.
  EXPECT_EQ(*r, out_ / "ref");
  EXPECT_EQ(testing::names_in(out_), std::vector<std::string>{"ref"});
  ASSERT_EQ(testing::names_in(*r), std::vector<std::string>{"Clip [abcdefghijk].mp4"});
  // Kept as delivered: byte for byte the clip.
  EXPECT_EQ(testing::read_file(*r / "Clip [abcdefghijk].mp4"), testing::read_file(clips->h264));
  // One matching event among all of them is enough, so further progress reports do not disturb the
  // test.
  bool quarter = false;
  std::vector<std::string> stages;
  for (const ProgressEvent& e : events_) {
    if (auto* p = std::get_if<event::Progress>(&e)) quarter |= std::abs(p->fraction - 0.125) < 1e-6;
    if (auto* s = std::get_if<event::Stage>(&e)) stages.push_back(s->text);
  }
  EXPECT_TRUE(quarter);
  // The stages are compared in full: a clip that is compatible already goes from the download to
  // the check with no conversion stage between.
  EXPECT_EQ(stages, (std::vector<std::string>{std::string(msg::kStageWhole),
                                              std::string(msg::kStageCheck)}));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].back(), kLink);
}

TEST_F(DownloadTest, WebmIsReencodedAndReplacedAfterItsCheck) {
  set("FAKE_YTDLP_CLIP", clips->vp9.string());
  auto r = download("720");
  ASSERT_TRUE(r) << r.error();
  // The WebM must be gone once its MP4 has taken over, so the folder lists a single file.
  ASSERT_EQ(testing::names_in(*r), std::vector<std::string>{"Clip [abcdefghijk].mp4"});
  // The mono Opus sound comes out as stereo AAC at 48 kHz, and the 1080 lines as 720.
  EXPECT_EQ(probe_line(*r / "Clip [abcdefghijk].mp4"), "h264,avc1,720;aac,mp4a,48000,2;");
}

// Calls the compatibility step directly, without yt-dlp, to pin what it does to each kind of
// stream. The avc3 clip keeps its mono 44.1 kHz sound, so a repair of the video tag does not touch
// the audio.
TEST_F(DownloadTest, CompatibilityActions) {
  struct Case {
    fs::path clip;
    std::string quality;
    std::string final_name;
    std::string probe;
  };
  const Case cases[] = {
      // avc3 tag: remuxed onto its own name, video copied.
      {clips->avc3, "best", "avc3.mp4", "h264,avc1,240;aac,mp4a,44100,1;"},
      // 6-channel AAC: audio encoded to stereo 48 kHz.
      {clips->surround, "best", "surround.mp4", "h264,avc1,240;aac,mp4a,48000,2;"},
      // bestvideo drops the audio.
      {clips->h264, "bestvideo", "h264.mp4", "h264,avc1,240;"},
  };
  for (const Case& c : cases) {
    TempFolder t;
    const fs::path file = t / paths::file_name(c.clip);
    // The step replaces the file it is given, so it works on a copy; the clips are shared by the
    // whole suite.
    fs::copy_file(c.clip, file);
    auto probe = run_ffprobe_json(tools_.ffprobe, file, CancelFlag());
    ASSERT_TRUE(probe);
    // The stream lookup is dereferenced unchecked, which holds because each clip in the table has
    // a real video stream.
    auto made = make_download_compatible(tools_, file, *probe, *download_video_stream(*probe),
                                         c.quality, false, CancelFlag(), ProgressSender());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, t / c.final_name);
    // The final name alone in the folder shows that no working file was left beside it.
    EXPECT_EQ(testing::names_in(t.path()), std::vector<std::string>{c.final_name});
    EXPECT_EQ(probe_line(*made), c.probe) << c.clip;
  }
}

// An MKV has to become an MP4, and the name it would get is in use. The step must give up and
// leave both files; the text `mine` shows the other file was not written over.
TEST_F(DownloadTest, TakenMp4NameKeepsTheDownload) {
  TempFolder t;
  const fs::path mkv = t / "clip.mkv";
  ASSERT_EQ(ff("-i " + quote(clips->h264) + " -c copy " + quote(mkv)), 0);
  testing::write_file(t / "clip.mp4", "mine");
  auto probe = run_ffprobe_json(tools_.ffprobe, mkv, CancelFlag());
  ASSERT_TRUE(probe);
  auto made = make_download_compatible(tools_, mkv, *probe, *download_video_stream(*probe), "best",
                                       false, CancelFlag(), ProgressSender());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), msg::kNameTaken);
  EXPECT_EQ(testing::names_in(t.path()), (std::vector<std::string>{"clip.mkv", "clip.mp4"}));
  EXPECT_EQ(testing::read_file(t / "clip.mp4"), "mine");
}

TEST_F(DownloadTest, AudioOnlyIsAnMp3) {
  set("FAKE_YTDLP_CLIP", clips->mp3.string());
  auto r = download("bestaudio");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::names_in(*r), std::vector<std::string>{"Clip [abcdefghijk].mp3"});
  // `at(0)` throws when the fake was never run, where an index would read past the end.
  const auto args = runs().at(0);
  EXPECT_NE(std::find(args.begin(), args.end(), "--extract-audio"), args.end());
}

// Whatever goes wrong, the download has to fail with its own message and the output folder has to
// be empty, staging included.
TEST_F(DownloadTest, BadDownloadsLeaveNothing) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::string quality;
    std::string message;  // a prefix of the failure
  };
  // The wrong kinds of file come from a fake that exits normally, so they are caught by looking at
  // what was delivered. The cover-only file counts as having no video, and the name with `../../`
  // ends up outside the staging folder, where the search does not find it.
  const std::vector<Case> cases = {
      {"part leftover",
       {{"FAKE_YTDLP_CLIP", clips->h264.string()}, {"FAKE_YTDLP_ALSO", "Clip.mp4.part"}},
       "best",
       std::string(msg::kPartLeft)},
      {"cover only",
       {{"FAKE_YTDLP_CLIP", clips->cover.string()}},
       "720",
       std::string(msg::kNoVideoStream)},
      {"writes nothing", {}, "best", std::string(msg::kNothingDownloaded)},
      {"writes outside its folder",
       {{"FAKE_YTDLP_CLIP", clips->h264.string()}, {"FAKE_YTDLP_NAME", "../../escaped.mp4"}},
       "best",
       std::string(msg::kNothingDownloaded)},
      {"not media", {{"FAKE_YTDLP_CLIP", clips->text.string()}}, "best", "도구 실행 실패"},
      {"mp3 for a video quality",
       {{"FAKE_YTDLP_CLIP", clips->mp3.string()}},
       "best",
       std::string(msg::kNoVideoStream)},
      {"video for audio only",
       {{"FAKE_YTDLP_CLIP", clips->h264.string()}},
       "bestaudio",
       std::string(msg::kBadMp3)},
      // The tool cannot write these names itself: its own failure comes back.
      {"title with a slash",
       {{"FAKE_YTDLP_CLIP", clips->h264.string()}, {"FAKE_YTDLP_TITLE", "a/b"}},
       "best",
       fake_.string() + " 실패 ("},
      {"title of 300 bytes",
       {{"FAKE_YTDLP_CLIP", clips->h264.string()}, {"FAKE_YTDLP_TITLE", std::string(300, 't')}},
       "best",
       fake_.string() + " 실패 ("},
      {"exits non-zero",
       {{"FAKE_YTDLP_FAIL", "ERROR: Private video. Sign in"}},
       "best",
       std::string(ytdlp_text::kLoginNeeded)},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    // These end with each round, so one case's settings do not reach the next. The case that
    // writes nothing relies on no clip being set.
    for (const auto& [k, v] : c.env) scoped.push_back(std::make_unique<ScopedEnv>(k, v));
    auto r = download(c.quality);
    ASSERT_FALSE(r) << c.what;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // the tool's failures go on with text that is not fixed here.
    EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << c.what << ": " << r.error();
    expect_nothing_left();
    // The case that escapes its folder leaves this file in `work_`. In the other rounds it does
    // not exist, and removing a missing file is no error.
    fs::remove(work_ / "escaped.mp4");
  }
}

// The title holds two `..` and a control byte but no slash. With the id and the extension behind
// it the result is one ordinary file name, not a step up to the parent, so the title is kept
// unchanged.
TEST_F(DownloadTest, OddTitleStaysInsideTheOutputFolder) {
  set("FAKE_YTDLP_CLIP", clips->h264.string());
  set("FAKE_YTDLP_TITLE", "..\x01 ..");
  auto r = download("best");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::names_in(out_), std::vector<std::string>{"ref"});
  EXPECT_EQ(testing::names_in(*r), std::vector<std::string>{"..\x01 .. [abcdefghijk].mp4"});
}

TEST_F(DownloadTest, RefusalsComeBeforeAnyRun) {
  // The existing folder is tried first and then removed; left in place, it could be the reason for
  // the later refusals too.
  fs::create_directory(out_ / "ref");
  auto exists = download("best");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error(), velk::publish_text::kOutputFolderExists);
  fs::remove(out_ / "ref");
  EXPECT_EQ(download("Best").error(), msg::kBadQuality);
  EXPECT_EQ(download("best", DownloadRange{5, 5}).error(), msg::kBadRange);
  // A well-formed address on the local machine is refused as a link. The empty list of runs below
  // covers this and the refusals before it.
  auto refused = download_reference_video(tools_, "https://localhost/v", "best", out_ / "ref",
                                          std::nullopt, false, CancelFlag(), ProgressSender());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(runs().empty());
  expect_nothing_left();
}

TEST_F(DownloadTest, RangeLengthIsChecked) {
  set("FAKE_YTDLP_CLIP", clips->h264.string());  // 3 s at 25 fps
  // The fake delivers its 3 s clip whatever range is asked. 13.1 - 10 = 3.1 s is close enough to
  // pass, while 8 s against 3 s is refused and both lengths are named in the message.
  auto good = download("1080", DownloadRange{10, 13.1});
  ASSERT_TRUE(good) << good.error();
  const auto args = runs().at(0);
  auto sections = std::find(args.begin(), args.end(), "--download-sections");
  ASSERT_NE(sections, args.end());
  EXPECT_EQ(sections[1], "*10.000000-13.100000");
  // The second download uses the same target and would otherwise be refused for the existing
  // folder before its length was looked at.
  fs::remove_all(*good);
  auto bad = download("1080", DownloadRange{0, 8});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "다운로드 구간 길이 검증 실패: 3.000/8.000초");
  expect_nothing_left();
}

TEST_F(DownloadTest, CancelKillsTheRunAndRemovesTheStaging) {
  set("FAKE_YTDLP_SLEEP", "1");
  CancelFlag cancel;
  // The thread holds a copy of the flag, and copies share one state, so setting it here reaches
  // the download. The delay gives the fake time to start, so that a running process is cancelled.
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    cancel.set();
  });
  auto r = download("best", std::nullopt, cancel);
  // Joined before the assertions: a failed ASSERT leaves the function, and destroying a thread
  // that can still be joined ends the whole program.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "취소됨");
  expect_nothing_left();
}

// The fake refuses section downloads, so the first run fails and the second fetches the whole
// video, from which 2.5 - 1.0 = 1.5 s are cut locally.
TEST_F(DownloadTest, SegmentFallsBackToTheWholeVideo) {
  set("FAKE_YTDLP_CLIP", clips->h264.string());
  set("FAKE_YTDLP_NO_SECTIONS", "1");
  metadata::Metadata meta;
  meta.id = "abcdefghijk";
  meta.duration = 3.0;
  SegmentEncode gif;
  gif.codec = Codec::Gif;
  gif.width = 160;
  auto [tx, rx] = make_progress_channel();
  auto r = download_segment_and_convert(tools_, kLink, meta, 1.0, 2.5, out_ / "cut.gif", gif,
                                        CancelFlag(), tx);
  tx = ProgressSender();
  auto events = testing::drain(rx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::names_in(out_), std::vector<std::string>{"cut.gif"});
  // A GIF ends on a whole frame, so its length can only be near the 1.5 s asked for.
  EXPECT_NEAR(testing::probed_seconds(tools_.ffprobe, *r), 1.5, 0.15);
  int fallbacks = 0;
  for (const ProgressEvent& e : events) {
    if (auto* l = std::get_if<event::Log>(&e))
      fallbacks += l->text.rfind(msg::kFallbackLog, 0) == 0;
  }
  // The switch to the whole video is logged once, and the two runs are the section attempt and the
  // full download.
  EXPECT_EQ(fallbacks, 1);
  ASSERT_EQ(runs().size(), 2u);

  // With the duration set to 10 s, an end of 10.002 is 2 ms too far and is refused. The next call
  // fails because `cut.gif` is there from the first part.
  meta.duration = 10.0;
  auto past = download_segment_and_convert(tools_, kLink, meta, 1.0, 10.002, out_ / "b.gif", gif,
                                           CancelFlag(), ProgressSender());
  EXPECT_EQ(past.error(), "종료 시간이 영상 길이(10.000초)를 초과합니다.");
  auto taken = download_segment_and_convert(tools_, kLink, meta, 1.0, 2.0, out_ / "cut.gif", gif,
                                            CancelFlag(), ProgressSender());
  EXPECT_EQ(taken.error(), msg::kOutputExists);
  // Still the two runs from before: both refusals come before yt-dlp is started.
  EXPECT_EQ(runs().size(), 2u);
}

// A failed section download leads to a second run for the whole video, but a cancelled one must
// not. The run count of 1 tells the two apart, since the message alone could also come from a
// second run that was cancelled.
TEST_F(DownloadTest, CancelledRangeDownloadDoesNotFallBack) {
  set("FAKE_YTDLP_SLEEP", "1");
  metadata::Metadata meta;
  meta.duration = 3.0;
  CancelFlag cancel;
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    cancel.set();
  });
  SegmentEncode gif;
  gif.codec = Codec::Gif;
  auto r = download_segment_and_convert(tools_, kLink, meta, 1.0, 2.0, out_ / "cut.gif", gif,
                                        cancel, ProgressSender());
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "취소됨");
  EXPECT_EQ(runs().size(), 1u);
  expect_nothing_left();
}

}  // namespace
}  // namespace velk::downloads
