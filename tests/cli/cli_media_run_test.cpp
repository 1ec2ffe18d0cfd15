// test-labels: tools
// The media commands end to end: the built velk binary on media generated at
// test time, with the real ffmpeg, ffprobe and oiiotool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/pipeline.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velk::testing::quote;
using velk::testing::read_file;
using velk::testing::sh;
using velk::testing::TempFolder;
using velk::testing::write_file;

const fs::path kVelk = fs::path(VELK_BINARY_DIR) / "velk";

struct VelkRun {
  int status = -1;
  json result;
  std::string err;
};

// Starts velk with `args`, standard output and error into files of `scratch`,
// `env` laid over the inherited environment, in the folder `cwd` when one is
// given.
pid_t start_velk(const std::vector<std::string>& args, const fs::path& scratch,
                 const std::vector<std::pair<std::string, std::string>>& env = {},
                 const fs::path& cwd = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int out = ::open((scratch / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    std::string program = kVelk.string();
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

VelkRun finish(pid_t pid, const fs::path& scratch) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  VelkRun r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = read_file(scratch / "stderr");
  const std::string out = read_file(scratch / "stdout");
  r.result = json::parse(out, nullptr, false);
  return r;
}

// The failure message of a --json result: error.message.
std::string error_of(const VelkRun& r) {
  if (!r.result.is_object() || !r.result.contains("error")) return "<no error>";
  const json& e = r.result["error"];
  if (e.is_object()) return e.value("message", "<no message>");
  return e.is_string() ? e.get<std::string>() : e.dump();
}

VelkRun velk(std::vector<std::string> args, const fs::path& scratch, const fs::path& cwd = {}) {
  args.push_back("--json");
  return finish(start_velk(args, scratch, {}, cwd), scratch);
}

// Whether a process is gone (or a zombie nobody has reaped yet), waiting up
// to 2 s for it.
bool eventually_gone(int pid) {
  auto gone = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
  };
  for (int i = 0; i < 400 && !gone(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return gone();
}

// The pids of a file of one pid a line.
std::vector<int> pids_in(const fs::path& file) {
  std::vector<int> out;
  std::ifstream in(file);
  for (int pid = 0; in >> pid;) out.push_back(pid);
  return out;
}

// A process of its own that holds an exclusive flock on `file` until it is
// killed: a live temporary of another run. Returns once the lock is held.
pid_t hold_lock_in_other_process(const fs::path& file) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    ::close(ready[0]);
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool held = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  return held ? pid : -1;
}

// ffprobe's value of one entry ("format=duration", "stream=codec_name") of
// the first video stream.
std::string probe(const fs::path& file, const std::string& entry) {
  const fs::path out = fs::temp_directory_path() / ("velk-probe-" + std::to_string(::getpid()));
  sh("ffprobe -v error -select_streams v:0 -show_entries " + entry + " -of csv=p=0 " + quote(file) +
     " > " + quote(out) + " 2>/dev/null");
  std::string text = read_file(out);
  fs::remove(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
  return text;
}

double probe_duration(const fs::path& file) {
  const std::string d = probe(file, "format=duration");
  return d.empty() ? -1.0 : std::stod(d);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What a run left in `folder` besides the publishing lock, which stays.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names = names_in(folder);
  std::erase(names, ".velk-cli.lock");
  return names;
}

bool has_staging_folder(const fs::path& folder) {
  for (const std::string& n : names_in(folder)) {
    if (n.rfind(".velk-cli-", 0) == 0) return true;
  }
  return false;
}

std::string hhmmss(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H%M%S", &tm);
  return buf;
}

std::string fmt_frame(const std::string& prefix, int n, const std::string& ext) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", n);
  return prefix + buf + ext;
}

class MediaRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = std::make_unique<TempFolder>();
    const fs::path& f = fixtures_->path();
    const std::string ff = "ffmpeg -hide_banner -nostdin -v error -y ";
    ok_ = sh(ff +
             "-f lavfi -i testsrc2=size=320x240:rate=10:duration=2 -f lavfi -i "
             "sine=frequency=440:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
             quote(f / "clip.mp4")) == 0;
    ok_ = ok_ && sh(ff +
                    "-f lavfi -i testsrc2=size=160x120:rate=10:duration=0.5 -c:v libx264 "
                    "-pix_fmt yuv420p " +
                    quote(f / "short_.mp4")) == 0;
    ok_ = ok_ && sh(ff +
                    "-f lavfi -i testsrc2=size=640x360:rate=25:duration=60 -c:v libx264 "
                    "-preset ultrafast -pix_fmt yuv420p " +
                    quote(f / "long.mp4")) == 0;
    fs::create_directories(f / "seq");
    ok_ = ok_ && sh(ff + "-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -start_number 1 " +
                    quote(f / "seq" / "shot.%04d.png")) == 0;
    // Three shots of one second each: two known cuts, at 1 s and 2 s.
    ok_ = ok_ && sh(ff +
                    "-f lavfi -i color=red:size=160x120:rate=10:duration=1 "
                    "-f lavfi -i color=blue:size=160x120:rate=10:duration=1 "
                    "-f lavfi -i color=green:size=160x120:rate=10:duration=1 "
                    "-filter_complex '[0][1][2]concat=n=3:v=1:a=0' -c:v libx264 "
                    "-pix_fmt yuv420p " +
                    quote(f / "cuts.mp4")) == 0;
    // Odd sides, kept odd by a 4:4:4 encode.
    ok_ = ok_ && sh(ff +
                    "-f lavfi -i testsrc2=size=320x240:rate=10:duration=1 -vf scale=321:241 "
                    "-c:v libx264 -pix_fmt yuv444p " +
                    quote(f / "odd.mp4")) == 0;
    ok_ = ok_ && sh("oiiotool --pattern constant:color=0.18,0.1,0.05 64x64 3 -d half -o " +
                    quote(f / "plate.exr") + " >/dev/null 2>&1") == 0;
    ok_ = ok_ && sh("oiiotool --pattern constant:color=0.5,0.2,0.1,0.9,0.8,0.7 64x64 6 --chnames "
                    "R,G,B,diffuse.R,diffuse.G,diffuse.B -d half -o " +
                    quote(f / "layers.exr") + " >/dev/null 2>&1") == 0;
  }
  static void TearDownTestSuite() { fixtures_.reset(); }

  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    VELK_REQUIRE_TOOL("oiiotool");
    ASSERT_TRUE(ok_) << "fixtures could not be made";
  }

  fs::path fixture(const std::string& name) const { return fixtures_->path() / name; }
  VelkRun run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    return velk(args, scratch_.path(), cwd);
  }

  static std::unique_ptr<TempFolder> fixtures_;
  static bool ok_;
  TempFolder root_;
  TempFolder scratch_;
};

std::unique_ptr<TempFolder> MediaRun::fixtures_;
bool MediaRun::ok_ = false;

#define EXPECT_OK(r)                                                     \
  do {                                                                   \
    EXPECT_EQ((r).status, 0) << (r).result.dump() << "\n" << (r).err;    \
    ASSERT_TRUE((r).result.is_object()) << (r).err;                      \
    ASSERT_EQ((r).result.value("ok", false), true) << (r).result.dump(); \
  } while (0)

TEST_F(MediaRun, VideoToMp4NamedOutputThenNumberedNames) {
  const fs::path out = root_ / "mp4";
  VelkRun first = run({"convert", "--type", "video-to-mp4", "--input", fixture("clip.mp4").string(),
                       "--out-dir", out.string()});
  EXPECT_OK(first);
  const fs::path first_path = first.result["outputPath"].get<std::string>();
  EXPECT_EQ(first_path.parent_path(), out);
  EXPECT_TRUE(
      std::regex_match(first_path.filename().string(), std::regex("clip_conv_[0-9]{6}\\.mp4")));
  EXPECT_EQ(probe(first_path, "stream=codec_name"), "h264");
  EXPECT_NEAR(probe_duration(first_path), 2.0, 0.15);
  const std::string first_bytes = read_file(first_path);

  // Every name the next run may pick is taken already: it must number its
  // output and leave all of them alone. The time of day is the stem's
  // trailing number, so the number goes before it.
  const std::time_t now = std::time(nullptr);
  for (int s = 0; s < 120; ++s) {
    const fs::path taken = out / ("clip_conv_" + hhmmss(now + s) + ".mp4");
    if (!fs::exists(taken)) write_file(taken, "keep");
  }
  VelkRun second = run({"convert", "--type", "video-to-mp4", "--input",
                        fixture("clip.mp4").string(), "--out-dir", out.string()});
  EXPECT_OK(second);
  const fs::path second_path = second.result["outputPath"].get<std::string>();
  EXPECT_TRUE(
      std::regex_match(second_path.filename().string(), std::regex("clip_conv_2_[0-9]{6}\\.mp4")))
      << second_path;
  EXPECT_NEAR(probe_duration(second_path), 2.0, 0.15);
  EXPECT_EQ(read_file(first_path), first_bytes);
  for (int s = 0; s < 120; ++s) {
    const fs::path taken = out / ("clip_conv_" + hhmmss(now + s) + ".mp4");
    if (taken != first_path) {
      EXPECT_EQ(read_file(taken), "keep") << taken;
    }
  }
  EXPECT_EQ(second.result.dump().find("action"), std::string::npos);
}

TEST_F(MediaRun, ExactOutputOntoAnExistingFileIsRefused) {
  write_file(root_ / "taken.mp4", "mine");
  VelkRun r = run({"convert", "--input", fixture("clip.mp4").string(), "--output",
                   (root_ / "taken.mp4").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(error_of(r), "출력 파일이 이미 있습니다. 다른 이름을 선택해주세요.");
  EXPECT_EQ(r.result["errorCode"], "VELK_CONVERT_FAILED");
  EXPECT_EQ(read_file(root_ / "taken.mp4"), "mine");
  EXPECT_EQ(names_in(root_.path()), std::vector<std::string>{"taken.mp4"});

  VelkRun fresh = run({"convert", "--input", fixture("clip.mp4").string(), "--output",
                       (root_ / "new" / "exact.mp4").string()});
  EXPECT_OK(fresh);
  EXPECT_EQ(fresh.result["outputPath"], (root_ / "new" / "exact.mp4").string());
  EXPECT_NEAR(probe_duration(root_ / "new" / "exact.mp4"), 2.0, 0.15);
}

TEST_F(MediaRun, ClipToGifAndSeqToMp4AreNamedSingleOutputs) {
  VelkRun gif = run({"convert", "--type", "clip-to-gif", "--input", fixture("clip.mp4").string(),
                     "--start", "0.5", "--end", "1.5", "--out-dir", (root_ / "gif").string()});
  EXPECT_OK(gif);
  const fs::path gif_path = gif.result["outputPath"].get<std::string>();
  EXPECT_TRUE(std::regex_match(gif_path.filename().string(),
                               std::regex("clip_clip_00m00_500s-00m01_500s_[0-9]{6}\\.gif")))
      << gif_path;
  EXPECT_EQ(probe(gif_path, "stream=codec_name"), "gif");
  EXPECT_EQ(probe(gif_path, "stream=width"), "480");

  VelkRun seq = run({"convert", "--type", "seq-to-mp4", "--input",
                     fixture("seq/shot.0001.png").string(), "--out-dir", (root_ / "seq").string()});
  EXPECT_OK(seq);
  const fs::path seq_path = seq.result["outputPath"].get<std::string>();
  EXPECT_TRUE(
      std::regex_match(seq_path.filename().string(), std::regex("shot_conv_[0-9]{6}\\.mp4")))
      << seq_path;
  EXPECT_EQ(probe(seq_path, "stream=codec_name"), "h264");
  EXPECT_NEAR(probe_duration(seq_path), 10.0 / 24.0, 0.1);

  // A "%d" in the frames' names once made the frame measure look for a
  // numbered pattern and fail.
  fs::create_directories(root_ / "pct");
  for (int n = 1; n <= 10; ++n) {
    fs::copy_file(fixture(fmt_frame("seq/shot.", n, ".png")),
                  root_ / "pct" / fmt_frame("50%d_shot.", n, ".png"));
  }
  VelkRun pct = run({"convert", "--type", "seq-to-mp4", "--input",
                     (root_ / "pct" / "50%d_shot.0001.png").string(), "--out-dir",
                     (root_ / "pct_out").string()});
  EXPECT_OK(pct);
  const fs::path pct_path = pct.result["outputPath"].get<std::string>();
  EXPECT_TRUE(
      std::regex_match(pct_path.filename().string(), std::regex("50%d_shot_conv_[0-9]{6}\\.mp4")))
      << pct_path;
  EXPECT_NEAR(probe_duration(pct_path), 10.0 / 24.0, 0.1);
}

TEST_F(MediaRun, StagedConversionsPublishTheirFilesUnderRunNames) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> files;  // published names, in order
    std::string codec;               // of the first file
  };
  const std::vector<Case> cases = {
      {"video-to-seq",
       {"--type", "video-to-seq", "--input", fixture("clip.mp4").string(), "--start-frame", "1"},
       [] {
         std::vector<std::string> v;
         for (int i = 1; i <= 20; ++i) v.push_back(fmt_frame("clip_conv_", i, ".png"));
         return v;
       }(),
       "png"},
      {"mov-to-aces",
       {"--type", "mov-to-aces", "--input", fixture("short_.mp4").string()},
       {"short.1001.exr", "short.1002.exr", "short.1003.exr", "short.1004.exr", "short.1005.exr"},
       "exr"},
      {"aces-to-png",
       {"--type", "aces-to-png", "--input", fixture("plate.exr").string()},
       {"plate.png"},
       "png"},
      {"exr-extract",
       {"--type", "exr-extract", "--input", fixture("layers.exr").string(), "--plane", "diffuse"},
       {"layers_diffuse.png"},
       "png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = root_ / c.name;
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out-dir", out.string()});
    VelkRun r = run(args);
    EXPECT_OK(r);
    EXPECT_EQ(r.result["outputPath"], out.string());
    EXPECT_EQ(r.result["path"], out.string());
    EXPECT_EQ(r.result["outputDirectory"], out.string());
    std::vector<std::string> expected_files;
    for (const std::string& f : c.files) expected_files.push_back((out / f).string());
    EXPECT_EQ(r.result["outputFiles"].get<std::vector<std::string>>(), expected_files);
    std::vector<std::string> on_disk = c.files;
    on_disk.push_back(".velk-cli.lock");
    std::sort(on_disk.begin(), on_disk.end());
    EXPECT_EQ(names_in(out), on_disk);
    EXPECT_EQ(probe(out / c.files.front(), "stream=codec_name"), c.codec);
  }
}

TEST_F(MediaRun, GridOfFiveInputsAndItsRepeat) {
  std::vector<std::string> args = {
      "grid", "--cols", "2", "--rows", "2", "--out-dir", (root_ / "grid").string(), "--input"};
  for (int i = 0; i < 5; ++i) {
    const fs::path copy = root_ / ("in" + std::to_string(i) + ".mp4");
    fs::copy_file(fixture("clip.mp4"), copy);
    args.push_back(copy.string());
  }
  VelkRun first = run(args);
  EXPECT_OK(first);
  const auto files = first.result["outputFiles"].get<std::vector<std::string>>();
  ASSERT_EQ(files.size(), 2u);
  const std::regex part(
      "Grid_2x2_Part([12])_[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}-"
      "000Z\\.mp4");
  std::smatch m;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = fs::path(files[i]).filename().string();
    ASSERT_TRUE(std::regex_match(name, m, part)) << name;
    EXPECT_EQ(m[1], std::to_string(i + 1));
    EXPECT_EQ(probe(files[i], "stream=codec_name"), "h264");
  }
  const std::string first_bytes = read_file(files[0]);

  // Make the repeat's names collide whatever second it runs in: the parts
  // of this run exist, so all parts of a same-second repeat get "_2".
  VelkRun second = run(args);
  EXPECT_OK(second);
  const auto again = second.result["outputFiles"].get<std::vector<std::string>>();
  ASSERT_EQ(again.size(), 2u);
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_NE(again[i], files[i]);
    const std::string base = fs::path(files[i]).stem().string();
    if (fs::path(again[i]).stem().string().rfind(base, 0) == 0) {
      EXPECT_EQ(fs::path(again[i]).filename().string(), base + "_2.mp4");
    }
  }
  EXPECT_EQ(read_file(files[0]), first_bytes);
}

// The RGB bytes of frame `n` of `file` (0 for a still), through `vf` when
// given (applied before the frame is picked), cropped by `crop` when given.
std::string rgb_frame(const fs::path& file, int n, const fs::path& scratch,
                      const std::string& vf = "", const std::string& crop = "") {
  std::string chain = vf.empty() ? "" : vf + ",";
  chain += "select=eq(n\\," + std::to_string(n) + ")";
  if (!crop.empty()) chain += "," + crop;
  const fs::path out = scratch / "frame.rgb";
  fs::remove(out);
  sh("ffmpeg -hide_banner -nostdin -v error -i " + quote(file) + " -vf " + quote(chain) +
     " -frames:v 1 -f rawvideo -pix_fmt rgb24 -y " + quote(out));
  return fs::exists(out) ? read_file(out) : std::string();
}

// The first pixel of RGB bytes as "RRGGBB".
std::string fmt_hex(const std::string& rgb) {
  char buf[8] = "";
  if (rgb.size() >= 3) {
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", static_cast<unsigned char>(rgb[0]),
                  static_cast<unsigned char>(rgb[1]), static_cast<unsigned char>(rgb[2]));
  }
  return buf;
}

// How many channel values of two equal-sized pictures differ by more than
// coding noise does (-1 when the sizes differ or nothing was read).
long difference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return -1;
  long count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])) > 96) {
      ++count;
    }
  }
  return count;
}

// The burnt-in timecode runs at the rate of the frames it is drawn on: frame
// 49 of a 25 fps clip reads 00:00:01:24. Without --framerate it once ran at
// the default 24 (00:00:02:01). Each output's timecode corner is compared
// with ffmpeg's own drawtext at 25 and at 24 fps over the source frames.
TEST_F(MediaRun, BurntInTimecodeRunsAtTheSourceRate) {
  const fs::path source = root_ / "pal.mp4";
  ASSERT_EQ(sh("ffmpeg -hide_banner -nostdin -v error -f lavfi -i "
               "testsrc2=size=320x240:rate=25:duration=2.2 -c:v libx264 -pix_fmt yuv420p " +
               quote(source)),
            0);
  const std::string corner = "crop=200:70:iw-200:ih-70";
  auto drawn_at = [&](double fps) {
    velk::pipeline::BurnIn block;
    block.fps = fps;
    block.timecode = true;
    return velk::pipeline::build_burn_in_filters(block, 240).front();
  };
  struct Case {
    std::string type;
    bool frames;  // a folder of frames rather than one video
  };
  for (const Case& c : {Case{"video-to-mp4", false}, Case{"video-to-seq", true}}) {
    SCOPED_TRACE(c.type);
    const fs::path out = root_ / c.type;
    VelkRun r = run({"convert", "--type", c.type, "--input", source.string(), "--timecode",
                     "--start-frame", "1", "--out-dir", out.string()});
    EXPECT_OK(r);
    for (int n : {24, 49}) {
      SCOPED_TRACE(n);
      const std::string made = c.frames ? rgb_frame(out / fmt_frame("pal_conv_", n + 1, ".png"), 0,
                                                    scratch_.path(), "", corner)
                                        : rgb_frame(r.result["outputPath"].get<std::string>(), n,
                                                    scratch_.path(), "", corner);
      const long right =
          difference(made, rgb_frame(source, n, scratch_.path(), drawn_at(25), corner));
      const long wrong =
          difference(made, rgb_frame(source, n, scratch_.path(), drawn_at(24), corner));
      ASSERT_GE(right, 0);
      EXPECT_LT(right * 4, wrong) << "at 25 fps: " << right << ", at 24 fps: " << wrong;
    }
  }
}

// A flat colour keeps its colour in a GIF, whatever the source: a PNG, a
// PNG or JPEG sequence, an H.264 tagged BT.709 or BT.601, or an untagged one
// (BT.601 at SD sizes, BT.709 at HD ones, as ffmpeg and cameras make them).
// The colour item once took RGB input for YUV (0x1396e4), re-encoded BT.709
// video to sRGB (0x2ea9e1) and read untagged SD video as BT.709.
TEST_F(MediaRun, GifKeepsTheColourOfEverySource) {
  const int want[3] = {0x20, 0xa0, 0xe0};
  const std::string ff = "ffmpeg -hide_banner -nostdin -v error -y ";
  const std::string flat =
      "-f lavfi -i color=c=0x20a0e0:size=96x64:rate=25:duration=2,format=rgb24 ";
  const fs::path png = root_ / "flat.png";
  ASSERT_EQ(sh(ff + flat + "-frames:v 1 " + quote(png)), 0);
  fs::create_directories(root_ / "seq");
  const fs::path jpeg = root_ / "flat.jpg";
  ASSERT_EQ(sh(ff + flat + "-frames:v 1 -q:v 2 " + quote(jpeg)), 0);
  for (int n = 1; n <= 5; ++n) {
    fs::copy_file(png, root_ / "seq" / fmt_frame("flat.", n, ".png"));
    fs::copy_file(jpeg, root_ / "seq" / fmt_frame("flat.", n, ".jpg"));
  }
  auto h264 = [&](const std::string& name, const std::string& matrix, const std::string& tags,
                  const std::string& size = "") {
    const fs::path out = root_ / name;
    const std::string resize = size.empty() ? "" : "scale=" + size + ",";
    EXPECT_EQ(sh(ff + flat + "-vf " + resize + "scale=out_color_matrix=" + matrix +
                 ":out_range=tv,format=yuv420p " + tags + " -c:v libx264 -preset ultrafast " +
                 quote(out)),
              0);
    return out;
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"png", {"--type", "clip-to-gif", "--input", png.string(), "--end", "1"}},
      {"sequence",
       {"--type", "seq-to-mp4", "--format", "gif", "--input",
        (root_ / "seq" / "flat.0001.png").string()}},
      {"jpeg sequence",
       {"--type", "seq-to-mp4", "--format", "gif", "--input",
        (root_ / "seq" / "flat.0001.jpg").string()}},
      {"bt709",
       {"--type", "clip-to-gif", "--end", "1", "--input",
        h264("709.mp4", "bt709", "-colorspace bt709 -color_primaries bt709 -color_trc bt709")
            .string()}},
      {"bt601",
       {"--type", "clip-to-gif", "--end", "1", "--input",
        h264("601.mp4", "bt601",
             "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m")
            .string()}},
      {"untagged SD",
       {"--type", "clip-to-gif", "--end", "1", "--input", h264("none.mp4", "bt601", "").string()}},
      {"untagged HD",
       {"--type", "clip-to-gif", "--end", "1", "--input",
        h264("none-hd.mp4", "bt709", "", "1280:720").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out-dir", (root_ / ("gif_" + c.name)).string()});
    VelkRun r = run(args);
    EXPECT_OK(r);
    const std::string rgb =
        rgb_frame(r.result["outputPath"].get<std::string>(), 0, scratch_.path());
    ASSERT_FALSE(rgb.empty());
    int worst = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      worst = std::max(worst, std::abs(static_cast<unsigned char>(rgb[i]) - want[i % 3]));
    }
    EXPECT_LE(worst, 4) << fmt_hex(rgb);
  }
}

// A frame that cannot be decoded fails the encode and names the first such
// frame; ffmpeg once logged the error, repeated a neighbour and the run
// reported success.
TEST_F(MediaRun, UnreadableFrameInASequenceFailsTheEncode) {
  const fs::path frames = root_ / "frames";
  fs::create_directories(frames);
  for (int n = 1; n <= 10; ++n) {
    fs::copy_file(fixture(fmt_frame("seq/shot.", n, ".png")),
                  frames / fmt_frame("shot.", n, ".png"));
  }
  const fs::path truncated = frames / "shot.0004.png";
  write_file(truncated, read_file(truncated).substr(0, 100));
  write_file(frames / "shot.0007.png", "not a picture");
  const fs::path out = root_ / "out";
  VelkRun r = run({"convert", "--type", "seq-to-mp4", "--input",
                   (frames / "shot.0001.png").string(), "--out-dir", out.string()});
  EXPECT_EQ(r.status, 1) << r.result.dump();
  EXPECT_EQ(error_of(r), "읽을 수 없는 시퀀스 프레임이 있습니다: " + truncated.string());
  EXPECT_TRUE(names_in(out).empty()) << ::testing::PrintToString(names_in(out));
}

TEST_F(MediaRun, ScenesOfAClipWithKnownCuts) {
  VelkRun r = run({"scenes", "--input", fixture("cuts.mp4").string(), "--out-dir",
                   (root_ / "scenes").string()});
  EXPECT_OK(r);
  const fs::path folder = r.result["outputPath"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), root_ / "scenes");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"scene_001.mp4", "scene_002.mp4",
                                                        "scene_003.mp4", "scenes.json"}));
  const json scenes = json::parse(read_file(folder / "scenes.json"));
  ASSERT_EQ(scenes.size(), 3u);
  EXPECT_NEAR(scenes[1]["start"].get<double>(), 1.0, 0.11);
  EXPECT_NEAR(scenes[2]["start"].get<double>(), 2.0, 0.11);
  EXPECT_NEAR(probe_duration(folder / "scene_001.mp4"), 1.0, 0.2);
}

TEST_F(MediaRun, BusyPublishLockFailsAtOnceAndLeavesNoStaging) {
  const fs::path out = root_ / "busy";
  fs::create_directories(out);
  // Another command-line process is publishing into the same folder.
  const int fd = ::open((out / ".velk-cli.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  VelkRun busy = run({"convert", "--type", "aces-to-png", "--input", fixture("plate.exr").string(),
                      "--out-dir", out.string()});
  ::close(fd);
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(error_of(busy), "같은 출력 폴더에 다른 CLI 작업이 게시 중입니다.");
  EXPECT_EQ(names_in(out), std::vector<std::string>{".velk-cli.lock"});
  // No path of the failure points into the removed staging folder.
  EXPECT_EQ(busy.result.dump().find(".velk-cli-"), std::string::npos) << busy.result.dump();

  VelkRun free = run({"convert", "--type", "aces-to-png", "--input", fixture("plate.exr").string(),
                      "--out-dir", out.string()});
  EXPECT_OK(free);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{".velk-cli.lock", "plate.png"}));
}

// A closed terminal (SIGHUP) or SIGQUIT once killed velk without its
// cleanup; every stop signal now cancels the run like Ctrl-C.
TEST_F(MediaRun, InterruptMidRunLeavesNoStagingFolder) {
  for (int sig : {SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    const fs::path out = root_ / ("interrupted" + std::to_string(sig));
    const pid_t pid =
        start_velk({"convert", "--type", "video-to-seq", "--input", fixture("long.mp4").string(),
                    "--out-dir", out.string(), "--json"},
                   scratch_.path());
    bool seen = false;
    for (int i = 0; i < 3000 && !seen; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      seen = has_staging_folder(out);
    }
    ASSERT_TRUE(seen) << "the run never made its staging folder";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, sig);
    VelkRun r = finish(pid, scratch_.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(error_of(r), "취소됨");
    EXPECT_FALSE(has_staging_folder(out));
    for (const std::string& n : names_in(out)) EXPECT_EQ(n, ".velk-cli.lock");
  }
}

// A SIGKILL of velk once left its encoders running to the end and their
// hidden temporaries for ever.
TEST_F(MediaRun, KilledBatchTakesItsEncodersAlongAndALaterRunClearsWhatItLeft) {
  const fs::path out = root_ / "killed";
  fs::create_directories(out);
  const fs::path encodes = scratch_ / "encodes";
  // Version checks go to the real ffmpeg; every encode records its pid and
  // never ends.
  const fs::path slow = velk::testing::write_script(
      scratch_ / "slow-ffmpeg", "case \"$*\" in *.velk-encode-*) echo $$ >> " + quote(encodes) +
                                    "; exec sleep 1000;; esac\nexec " +
                                    quote(velk::testing::which("ffmpeg")) + " \"$@\"\n");
  const pid_t pid =
      start_velk({"convert", "--input", fixture("clip.mp4").string(), "--input",
                  fixture("short_.mp4").string(), "--out-dir", out.string(), "--json"},
                 scratch_.path(), {{"VELK_FFMPEG", slow.string()}});
  for (int i = 0; i < 6000 && pids_in(encodes).size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::vector<int> encoders = pids_in(encodes);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(encoders.size(), 2u) << read_file(scratch_ / "stderr");
  for (int encoder : encoders) {
    const bool gone = eventually_gone(encoder);
    if (!gone) ::kill(encoder, SIGKILL);
    EXPECT_TRUE(gone) << "encoder " << encoder << " outlived the killed run";
  }
  const std::vector<std::string> left = names_in(out);
  ASSERT_FALSE(left.empty());
  for (const std::string& n : left) EXPECT_EQ(n.rfind(".velk-stage-", 0), 0u) << n;

  // A live temporary of another process and the user's own hidden files
  // stay; what the killed run left goes with the next run into the folder.
  const pid_t holder = hold_lock_in_other_process(out / ".velk-encode-Live01.mp4");
  ASSERT_GT(holder, 0);
  write_file(out / ".velk-something", "mine");
  // Names of the temporaries' exact shape, but the user's: no marker.
  write_file(out / ".velk-notes-abc123.txt", "notes");
  fs::create_directories(out / ".velk-backup-Zz9Yy8");
  write_file(out / ".velk-backup-Zz9Yy8" / "a.txt", "backup");
  VelkRun later = run({"convert", "--type", "video-to-mp4", "--input", fixture("clip.mp4").string(),
                       "--out-dir", out.string()});
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_OK(later);
  const std::string published = fs::path(later.result["outputPath"].get<std::string>()).filename();
  std::vector<std::string> expected = {".velk-backup-Zz9Yy8", ".velk-encode-Live01.mp4",
                                       ".velk-notes-abc123.txt", ".velk-something", published};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(out), expected);
  EXPECT_EQ(read_file(out / ".velk-something"), "mine");
  EXPECT_EQ(read_file(out / ".velk-notes-abc123.txt"), "notes");
  EXPECT_EQ(read_file(out / ".velk-backup-Zz9Yy8" / "a.txt"), "backup");
}

// Ten parallel runs of one named output (and one stem from two folders)
// once failed nine times with "File exists" at the publish, losing their
// encodes: each now takes the next free numbered name.
TEST_F(MediaRun, ParallelRunsOfOneNamedOutputAllPublish) {
  constexpr int kRuns = 10;
  const fs::path out = root_ / "parallel";
  fs::create_directories(root_ / "a");
  fs::create_directories(root_ / "b");
  fs::copy_file(fixture("clip.mp4"), root_ / "a" / "clip.mp4");
  fs::copy_file(fixture("clip.mp4"), root_ / "b" / "clip.mp4");
  // Every encode waits until all runs have chosen their name and started.
  const fs::path started = scratch_ / "started";
  fs::create_directories(started);
  const fs::path gated = velk::testing::write_script(
      scratch_ / "gated-ffmpeg",
      "case \"$*\" in *.velk-encode-*) : > " + quote(started) + "/$$; n=0; while [ $(ls " +
          quote(started) + " | wc -l) -lt " + std::to_string(kRuns) +
          " ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done;; esac\nexec " +
          quote(velk::testing::which("ffmpeg")) + " \"$@\"\n");
  std::vector<std::unique_ptr<TempFolder>> scratches;
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i) {
    scratches.push_back(std::make_unique<TempFolder>());
    const fs::path input = root_ / (i % 2 == 0 ? "a" : "b") / "clip.mp4";
    pids.push_back(start_velk({"convert", "--type", "video-to-mp4", "--input", input.string(),
                               "--out-dir", out.string(), "--json"},
                              scratches.back()->path(), {{"VELK_FFMPEG", gated.string()}}));
  }
  std::set<std::string> paths;
  for (int i = 0; i < kRuns; ++i) {
    VelkRun r = finish(pids[i], scratches[i]->path());
    EXPECT_OK(r);
    const std::string path = r.result["outputPath"].get<std::string>();
    EXPECT_TRUE(paths.insert(path).second) << path;
    EXPECT_NEAR(probe_duration(path), 2.0, 0.15) << path;
    EXPECT_EQ(probe(path, "stream=codec_name"), "h264") << path;
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(names_in(out).size(), static_cast<std::size_t>(kRuns));
}

TEST_F(MediaRun, BadInputsFailWithTheirMessageAndLeaveNothing) {
  const fs::path bad = root_ / "bad";
  fs::create_directories(bad);
  write_file(bad / "notes.txt", "not a video");
  fs::create_directories(bad / "folder.mp4");
  write_file(bad / "file", "x");
  fs::create_symlink(bad / "file", bad / "linked-out");
  const std::string missing = (bad / "missing.mp4").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;  // empty: only that it failed
  };
  const std::vector<Case> cases = {
      {{"convert", "--input", missing}, 1, "입력 파일이 없습니다: " + missing},
      {{"scenes", "--input", missing}, 1, "입력 파일이 없습니다: " + missing},
      {{"convert", "--input", (bad / "notes.txt").string(), "--out-dir", (bad / "o").string()},
       1,
       ""},
      {{"convert", "--type", "mp4-to-avi", "--input", fixture("clip.mp4").string()},
       1,
       "알 수 없는 변환 방식입니다."},
      {{"convert", "--input", fixture("clip.mp4").string(), "--output",
        (bad / "folder.mp4").string()},
       1,
       "출력 파일이 이미 있습니다. 다른 이름을 선택해주세요."},
      {{"convert", "--input", fixture("clip.mp4").string(), "--out-dir",
        (bad / "linked-out").string()},
       1,
       ""},
      {{"scenes", "--input", fixture("clip.mp4").string(), "--threshold", "x", "--out-dir",
        (bad / "o").string()},
       1,
       "--threshold 값이 올바르지 않습니다."},
      {{"convert"}, 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto before = names_in(bad);
    VelkRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.result.dump();
    EXPECT_EQ(r.result.value("ok", true), false);
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(r), c.error);
    }
    // A named output's folder may be made before the run fails; it stays empty.
    auto without_o = [](std::vector<std::string> v) {
      v.erase(std::remove(v.begin(), v.end(), "o"), v.end());
      return v;
    };
    EXPECT_EQ(without_o(names_in(bad)), without_o(before));
    EXPECT_TRUE(names_in(bad / "o").empty());
    EXPECT_TRUE(names_in(bad / "folder.mp4").empty());
    EXPECT_EQ(read_file(bad / "file"), "x");
  }
  EXPECT_FALSE(fs::exists(fixtures_->path() / "Halvorix_Converted" / "missing"));
}

// A still whose name holds a character the image reader takes for a glob
// was read as a one-frame sequence: its MP4 lasted 0.04 s and "--end 1" was
// refused. Every such name is read as the one file it is.
TEST_F(MediaRun, StillsWhoseNamesLookLikePatternsAreOneFile) {
  const fs::path still = root_ / "still.png";
  ASSERT_EQ(sh("ffmpeg -hide_banner -nostdin -v error -f lavfi -i testsrc2=size=96x64 "
               "-frames:v 1 " +
               quote(still)),
            0);
  for (const std::string name : {"a{}b", "star*", "what?", "[ab]", "pct%d"}) {
    SCOPED_TRACE(name);
    const fs::path input = root_ / (name + ".png");
    fs::copy_file(still, input);
    VelkRun r = run({"convert", "--type", "video-to-mp4", "--input", input.string(), "--end", "1",
                     "--out-dir", (root_ / "out").string()});
    EXPECT_OK(r);
    EXPECT_NEAR(probe_duration(r.result["outputPath"].get<std::string>()), 1.0, 0.15);
  }
}

// A still that cannot be decoded made the looped encode run for ever at
// full speed. The probe decodes it once and the run is refused at once,
// leaving nothing, for every command that loops a still.
TEST_F(MediaRun, ADamagedStillIsRefusedBeforeAnyEncode) {
  const fs::path flat = root_ / "flat.png";
  ASSERT_EQ(sh("ffmpeg -hide_banner -nostdin -v error -f lavfi -i color=c=0x3a8fd0:size=96x64 "
               "-frames:v 1 " +
               quote(flat)),
            0);
  const fs::path damaged = root_ / "in" / "t.png";
  fs::create_directories(damaged.parent_path());
  write_file(damaged, read_file(flat).substr(0, 150));
  const fs::path out = root_ / "out";
  const std::string refused = "손상되었거나 읽을 수 없는 이미지입니다: " + damaged.string();
  const std::vector<std::vector<std::string>> cases = {
      {"convert", "--input", damaged.string()},
      {"convert", "--type", "clip-to-gif", "--input", damaged.string()},
      {"convert", "--input", damaged.parent_path().string()},
      {"grid", "--cols", "2", "--rows", "1", "--input", flat.string(), "--input", damaged.string()},
  };
  for (std::vector<std::string> args : cases) {
    SCOPED_TRACE(args[2]);
    args.insert(args.end(), {"--out-dir", out.string()});
    VelkRun r = run(args);
    EXPECT_EQ(r.status, 1) << r.result.dump();
    EXPECT_EQ(error_of(r), refused);
    EXPECT_EQ(leftovers(out), std::vector<std::string>{});
  }
}

// A FIFO given to the image commands blocked their tool for ever; the
// video commands waited for the probe's limit. Anything but a regular file
// is refused before a tool sees it.
TEST_F(MediaRun, NonRegularInputsAreRefusedBeforeAnyTool) {
  const fs::path in = root_ / "in";
  fs::create_directories(in);
  const fs::path out = root_ / "out";
  for (const std::string name : {"plate.exr", "clip.mp4"}) {
    ASSERT_EQ(::mkfifo((in / name).c_str(), 0644), 0);
  }
  const std::string exr = (in / "plate.exr").string();
  const std::vector<std::vector<std::string>> cases = {
      {"convert", "--type", "aces-to-png", "--input", exr},
      {"convert", "--type", "exr-extract", "--input", exr},
      {"convert", "--type", "video-to-mp4", "--input", (in / "clip.mp4").string()},
  };
  for (std::vector<std::string> args : cases) {
    SCOPED_TRACE(args[2]);
    const std::string input = args.back();
    args.insert(args.end(), {"--out-dir", out.string()});
    VelkRun r = run(args);
    EXPECT_EQ(r.status, 1) << r.result.dump();
    EXPECT_EQ(error_of(r), "일반 파일이 아닌 입력입니다: " + input);
    EXPECT_EQ(leftovers(out), std::vector<std::string>{});
  }
}

// Messages that hid their cause: ffmpeg ends 0 after "No space left on
// device" and the result probe then spoke of a missing "moov atom" in a
// temporary; a missing TMPDIR gave a bare "No such file or directory".
TEST_F(MediaRun, FailuresNameTheirCause) {
  const fs::path out = root_ / "full";
  // An encoder of a full disk: a truncated file, the error, exit 0.
  const fs::path full = velk::testing::write_script(
      scratch_ / "full-ffmpeg",
      "case \"$*\" in *.velk-encode-*|*.velk-render-*)\n"
      "  for last; do :; done; printf 'ftyp' > \"$last\"\n"
      "  echo '[out#0/mp4 @ 0x1] Error writing trailer: No space left on device' >&2; exit 0;;\n"
      "esac\nexec " +
          quote(velk::testing::which("ffmpeg")) + " \"$@\"\n");
  const pid_t pid = start_velk({"convert", "--type", "video-to-mp4", "--input",
                                fixture("clip.mp4").string(), "--out-dir", out.string(), "--json"},
                               scratch_.path(), {{"VELK_FFMPEG", full.string()}});
  VelkRun r = finish(pid, scratch_.path());
  EXPECT_EQ(r.status, 1) << r.result.dump();
  EXPECT_EQ(error_of(r), "디스크 공간이 부족합니다: " + out.string());
  EXPECT_EQ(leftovers(out), std::vector<std::string>{});

  const fs::path missing = root_ / "no-such-tmp";
  VelkRun grid = finish(
      start_velk({"grid", "--cols", "1", "--rows", "1", "--input", fixture("clip.mp4").string(),
                  "--out-dir", (root_ / "grid").string(), "--json"},
                 scratch_.path(), {{"TMPDIR", missing.string()}}),
      scratch_.path());
  EXPECT_EQ(grid.status, 1) << grid.result.dump();
  EXPECT_NE(error_of(grid).find(missing.string()), std::string::npos) << error_of(grid);
  EXPECT_EQ(leftovers(root_ / "grid"), std::vector<std::string>{});
}

// The first video stream's size as "WxH".
std::string size_of(const fs::path& file) {
  std::string text = probe(file, "stream=width,height");
  std::replace(text.begin(), text.end(), ',', 'x');
  return text;
}

TEST_F(MediaRun, OddSizedSourcesEncodeAtEvenSizes) {
  // 4:2:0 encoders refused odd sides; ProRes takes them and keeps them.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string size;
  };
  const std::string odd = fixture("odd.mp4").string();
  const std::vector<Case> cases = {
      {"h264", {"convert", "--type", "video-to-mp4", "--input", odd}, "320x240"},
      {"h265",
       {"convert", "--type", "video-to-mp4", "--video-codec", "h265", "--input", odd},
       "320x240"},
      {"prores",
       {"convert", "--type", "video-to-mp4", "--format", "mov", "--input", odd},
       "321x241"},
      {"asked width",
       {"convert", "--type", "video-to-mp4", "--width", "160", "--input", odd},
       "160x120"},
      {"scenes", {"scenes", "--input", odd}, "320x240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out-dir", (root_ / c.name).string()});
    VelkRun r = run(args);
    EXPECT_OK(r);
    fs::path made = r.result["outputPath"].get<std::string>();
    if (fs::is_directory(made)) made /= "scene_001.mp4";
    EXPECT_EQ(size_of(made), c.size);
    EXPECT_NEAR(probe_duration(made), 1.0, 0.2);
  }
}

TEST_F(MediaRun, OiiotoolReadsWildcardAndExpressionCharactersLiterally) {
  // oiiotool took "#", "@", "%d" and "{...}" for frame wildcards and expressions.
  const fs::path in = root_ / "in";
  fs::create_directories(in);
  for (const std::string stem : {"plate#", "plate@@", "plate%d", "plate{1+1}"}) {
    SCOPED_TRACE(stem);
    fs::copy_file(fixture("plate.exr"), in / (stem + ".exr"));
    fs::copy_file(fixture("layers.exr"), in / (stem + "_layers.exr"));
    VelkRun png = run({"convert", "--type", "aces-to-png", "--input",
                       (in / (stem + ".exr")).string(), "--out-dir", (root_ / "png").string()});
    EXPECT_OK(png);
    // (ffprobe itself would read "%d" as a pattern: the PNG signature tells.)
    EXPECT_EQ(read_file(root_ / "png" / (stem + ".png")).substr(1, 3), "PNG");
    VelkRun layer =
        run({"convert", "--type", "exr-extract", "--input", (in / (stem + "_layers.exr")).string(),
             "--plane", "diffuse", "--out-dir", (root_ / "layers").string()});
    EXPECT_OK(layer);
    EXPECT_EQ(read_file(root_ / "layers" / (stem + "_layers_diffuse.png")).substr(1, 3), "PNG");
  }
}

TEST_F(MediaRun, UnknownColourSpaceIsRefusedBeforeAnyFrame) {
  // It used to fail every frame, attempt after attempt.
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"exr-extract",
       {"--type", "exr-extract", "--input", fixture("layers.exr").string(), "--plane", "diffuse"}},
      {"mov-to-aces", {"--type", "mov-to-aces", "--input", fixture("short_.mp4").string()}},
      {"aces-to-png", {"--type", "aces-to-png", "--input", fixture("plate.exr").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = root_ / c.name;
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(),
                {"--out-space", "#GGGGGG", "--retries", "3", "--out-dir", out.string()});
    VelkRun r = run(args);
    EXPECT_EQ(r.status, 1) << r.result.dump();
    EXPECT_EQ(error_of(r), "OCIO 설정에 선택한 색공간이 없습니다.");
    EXPECT_EQ(r.err.find("[프레임"), std::string::npos) << r.err;
    EXPECT_FALSE(std::regex_search(r.err, std::regex("PROGRESS\\] [1-9]"))) << r.err;
    for (const std::string& n : names_in(out)) EXPECT_EQ(n, ".velk-cli.lock");
  }
}

TEST_F(MediaRun, FrameOutputsIntoFoldersHoldingAPercent) {
  // ffmpeg read the folder's "%" as part of its output pattern; oiiotool's
  // temporary names replaced it.
  struct Case {
    std::vector<std::string> args;
    std::string first;
    std::size_t files;
  };
  const std::vector<Case> cases = {
      {{"--type", "video-to-seq", "--input", fixture("clip.mp4").string()},
       "clip_conv_1001.png",
       20},
      {{"--type", "mov-to-aces", "--input", fixture("short_.mp4").string()}, "short.1001.exr", 5},
      {{"--type", "aces-to-png", "--input", fixture("plate.exr").string()}, "plate.png", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const fs::path out = root_ / ("100%d %s " + c.args[1]) / "%04d";
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out-dir", out.string()});
    VelkRun r = run(args);
    EXPECT_OK(r);
    const std::vector<std::string> names = names_in(out);
    EXPECT_EQ(names.size(), c.files + 1);  // and the lock file
    EXPECT_FALSE(probe(out / c.first, "stream=codec_name").empty());
  }
}

TEST_F(MediaRun, LongStemsAreShortenedOnACharacterBoundary) {
  // "<stem>_conv_HHMMSS.mp4" and its kin passed 255 bytes: "File name too long".
  std::string stem = "a";
  for (int i = 0; i < 83; ++i) stem += "\xEA\xB0\x80";  // 가, three bytes
  ASSERT_EQ(stem.size(), 250u);
  const fs::path in = root_ / "in";
  fs::create_directories(in);
  fs::copy_file(fixture("short_.mp4"), in / (stem + ".mp4"));
  fs::copy_file(fixture("plate.exr"), in / (stem + ".exr"));
  const std::string video = (in / (stem + ".mp4")).string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string tail;  // how every published name ends
  };
  const std::vector<Case> cases = {
      {"mp4", {"--type", "video-to-mp4", "--input", video}, "_conv_[0-9]{6}\\.mp4"},
      {"gif", {"--type", "clip-to-gif", "--input", video}, "_clip_.*_[0-9]{6}\\.gif"},
      {"frames", {"--type", "video-to-seq", "--input", video}, "_conv_100[1-5]\\.png"},
      {"aces", {"--type", "mov-to-aces", "--input", video}, "\\.100[1-5]\\.exr"},
      {"png", {"--type", "aces-to-png", "--input", (in / (stem + ".exr")).string()}, "\\.png"},
      {"batch", {"--type", "video-to-mp4", "--input", video, "--input", video}, "\\.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = root_ / c.name;
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out-dir", out.string()});
    VelkRun r = run(args);
    EXPECT_OK(r);
    std::vector<fs::path> made;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.path().filename().string()[0] != '.' && e.path().extension() != ".json") {
        made.push_back(e.path());
      }
    }
    ASSERT_FALSE(made.empty());
    for (const fs::path& f : made) {
      if (fs::is_directory(f)) continue;
      const std::string name = f.filename().string();
      SCOPED_TRACE(name);
      EXPECT_LE(name.size(), 255u);
      EXPECT_TRUE(std::regex_match(name, std::regex("(00[12]_)?a(\xEA\xB0\x80)+" + c.tail)));
      EXPECT_FALSE(probe(f, "stream=codec_name").empty());
    }
  }

  // The default folder of frames made from the video is named after it too.
  VelkRun aces = run({"convert", "--type", "mov-to-aces", "--input", video});
  EXPECT_OK(aces);
  const fs::path folder = aces.result["outputPath"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), in);
  EXPECT_LE(folder.filename().string().size(), 255u);
  EXPECT_TRUE(
      std::regex_match(folder.filename().string(), std::regex("a(\xEA\xB0\x80)+_ACEScg_EXR")));
  EXPECT_EQ(names_in(folder).size(), 6u);
}

TEST_F(MediaRun, AnEmptyOutDirTakesTheDefaultFolderAsThePlanSays) {
  // The plan showed the default folder while the run wrote into the current folder.
  const fs::path cwd = root_ / "cwd";
  fs::create_directories(cwd);
  const fs::path input = root_ / "clip.mp4";
  fs::copy_file(fixture("clip.mp4"), input);
  VelkRun plan = run({"convert", "--input", input.string(), "--out-dir=", "--dry-run"}, cwd);
  EXPECT_OK(plan);
  EXPECT_EQ(plan.result.dump().find(cwd.string()), std::string::npos) << plan.result.dump();
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--type", "video-to-seq"}}) {
    std::vector<std::string> args = {"convert", "--input", input.string(), "--out-dir="};
    args.insert(args.end(), extra.begin(), extra.end());
    VelkRun r = run(args, cwd);
    EXPECT_OK(r);
    const fs::path made = r.result["outputPath"].get<std::string>();
    EXPECT_EQ(made.string().rfind((root_ / "Halvorix_Converted").string(), 0), 0u) << made;
    EXPECT_TRUE(names_in(cwd).empty());
  }
  EXPECT_FALSE(names_in(root_ / "Halvorix_Converted").empty());
}

}  // namespace
