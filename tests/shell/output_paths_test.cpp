// Output folders of each screen in temporary folders (chosen, downloads,
// beside the first input), job folder names and single-file names.

#include "shell/output_paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/file_publish.hpp"
#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/shell_services.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_services;
using velk::testing::fake_state;
using velk::testing::ShellCalls;
using velk::testing::TempFolder;
using velk::testing::write_file;
using namespace std::chrono;

using Env = std::map<std::string, std::string>;

// A state whose environment is `env` and whose wall clock reads `now`.
std::unique_ptr<AppState> state_with(Env env, system_clock::time_point now = {}) {
  auto s = fake_state(std::make_shared<ShellCalls>());
  ShellServices svc = fake_services(std::make_shared<ShellCalls>());
  // The lambda keeps its own copy of the map, so it outlives the caller's. An unset name gives
  // nullopt while a name set to "" gives an empty string; the HOME rows further down test both.
  svc.getenv = [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  svc.wall_now = [now] { return now; };
  // The services are replaced as a whole: the new set is completed first and only then shared as
  // const.
  s->services = std::make_shared<const ShellServices>(std::move(svc));
  return s;
}

// 15:30:12 UTC on a day in 2026.
const system_clock::time_point kAt153012 =
    sys_days{year{2026} / 12 / 19} + hours{15} + minutes{30} + seconds{12};

TEST(OutputPaths, ChosenFolderMustBeAFolder) {
  TempFolder tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  write_file(tmp / "file", "x");
  auto s = state_with({});
  // An input is present, so a folder beside it would be available. The errors below show that a
  // bad chosen folder is reported and not quietly replaced by that one.
  s->form.inputs = {InputItem{tmp / "a.mov"}};
  s->form.explicit_output_dir = tmp / "link";
  // A link to a folder is accepted and returned as chosen, not resolved to "real".
  EXPECT_EQ(*resolve_output_dir(*s), tmp / "link");
  for (const char* bad : {"file", "gone"}) {
    s->form.explicit_output_dir = tmp / bad;
    EXPECT_EQ(resolve_output_dir(*s).error(), output_text::kFolderMissing) << bad;
    EXPECT_EQ(ensure_output_dir(*s).error(), output_text::kFolderMissing) << bad;
  }
  EXPECT_FALSE(fs::exists(tmp / "gone")) << "no fallback, nothing made";
}

TEST(OutputPaths, ReferenceGoesToTheUsersDownloads) {
  TempFolder tmp;
  const std::string home = (tmp / "home").string();
  fs::create_directories(tmp / "home" / ".config");
  // This folder stays empty: it serves as an XDG_CONFIG_HOME that has no user-dirs.dirs.
  fs::create_directories(tmp / "cfg");
  struct Row {
    std::string_view name;
    Env env;
    std::string user_dirs;  // written to HOME/.config/user-dirs.dirs when not empty
    std::optional<fs::path> want;
  };
  // A row without a wanted path expects the request to pick a folder. In the XDG_CONFIG_HOME row
  // the file under HOME/.config names /not/this, yet the result is HOME/Downloads: once the
  // variable is set, the file under HOME is not consulted, even if the other folder has none. An
  // entry must be absolute or start with $HOME to count.
  const std::vector<Row> rows = {
      {"HOME only", {{"HOME", home}}, "", fs::path(home) / "Downloads"},
      {"XDG entry under HOME",
       {{"HOME", home}},
       "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Inbox/dl\"\n",
       fs::path(home) / "Inbox/dl"},
      {"XDG entry absolute", {{"HOME", home}}, "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"XDG entry relative ignored",
       {{"HOME", home}},
       "XDG_DOWNLOAD_DIR=\"dl\"\n",
       fs::path(home) / "Downloads"},
      {"XDG entry empty ignored",
       {{"HOME", home}},
       "XDG_DOWNLOAD_DIR=\"\"\n",
       fs::path(home) / "Downloads"},
      {"XDG_CONFIG_HOME is read first",
       {{"HOME", home}, {"XDG_CONFIG_HOME", (tmp / "cfg").string()}},
       "XDG_DOWNLOAD_DIR=\"/not/this\"\n",
       fs::path(home) / "Downloads"},
      {"HOME empty", {{"HOME", ""}}, "", std::nullopt},
      {"HOME relative", {{"HOME", "rel/home"}}, "", std::nullopt},
      {"HOME unset", {}, "", std::nullopt},
  };
  for (const Row& r : rows) {
    // The file of the previous row has to go first, or rows without text would still read it.
    // Removing a file that is not there is no error.
    fs::remove(tmp / "home" / ".config" / "user-dirs.dirs");
    if (!r.user_dirs.empty()) write_file(tmp / "home" / ".config" / "user-dirs.dirs", r.user_dirs);
    auto s = state_with(r.env);
    s->nav.tab = Tab::Reference;
    auto got = resolve_output_dir(*s);
    if (r.want) {
      ASSERT_TRUE(got) << r.name << ": " << got.error();
      EXPECT_EQ(*got, *r.want) << r.name;
    } else {
      EXPECT_EQ(got.error(), output_text::kPickFolder) << r.name;
    }
  }

  // An unreadable file falls back to HOME/Downloads (unless root reads it anyway).
  write_file(tmp / "home" / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  // The permissions are dropped after the write, which would fail otherwise. The entry names
  // /srv/dl, so a successful read would show up as a different result.
  fs::permissions(tmp / "home" / ".config" / "user-dirs.dirs", fs::perms::none);
  if (!platform::running_as_root()) {
    auto s = state_with({{"HOME", home}});
    s->nav.tab = Tab::Reference;
    EXPECT_EQ(*resolve_output_dir(*s), fs::path(home) / "Downloads");
  }
}

TEST(OutputPaths, FolderBesideTheFirstInputByScreenAndKind) {
  struct Row {
    Tab tab;
    ConversionKind kind;
    std::string input;
    std::string plane;
    bool all_planes;
    std::string want;
  };
  // Only the last extension is removed, so shot.v2.mov keeps "shot.v2", and a leading dot does not
  // start an extension. An input named ".." leaves an empty stem. In the plane "../a" the slash
  // becomes an underscore, which keeps the result to one folder name instead of climbing out of
  // /m. The Grid row has a MOV kind set, but the tab decides.
  const std::vector<Row> rows = {
      {Tab::Convert, ConversionKind::MovAces, "/m/shot.v2.mov", "", false, "/m/shot.v2_ACEScg_EXR"},
      {Tab::Convert, ConversionKind::MovAces, "/m/..", "", false, "/m/_ACEScg_EXR"},
      {Tab::Convert, ConversionKind::MovAces, "/m/.hidden", "", false, "/m/.hidden_ACEScg_EXR"},
      {Tab::Convert, ConversionKind::AcesPng, "/m/a.exr", "", false, "/m/Halvorix_Converted_ACES"},
      {Tab::Convert, ConversionKind::ExrExtract, "/m/a.exr", "", true, "/m/EXR_Extracted_All"},
      {Tab::Convert, ConversionKind::ExrExtract, "/m/a.exr", "../a", false,
       "/m/EXR_Extracted_.._a"},
      {Tab::Convert, ConversionKind::Video, "/a.mov", "", false, "/Halvorix_Converted"},
      {Tab::Grid, ConversionKind::MovAces, "/m/a.mov", "", false, "/m/Grid_Output"},
  };
  for (const Row& r : rows) {
    auto s = state_with({});
    s->nav.tab = r.tab;
    s->form.conversion_kind = r.kind;
    s->form.plane_text = r.plane;
    s->form.all_planes = r.all_planes;
    s->form.inputs = {InputItem{r.input}};
    auto got = resolve_output_dir(*s);
    ASSERT_TRUE(got) << r.input << ": " << got.error();
    EXPECT_EQ(got->string(), r.want) << r.input;
    // Whatever the stem or plane text contains, the output folder has to stay a direct child of
    // the input's folder.
    EXPECT_EQ(got->parent_path(), fs::path(r.input).parent_path()) << "one component added";
  }
  auto s = state_with({});
  // No input at all and an input without a usable parent are different errors. The parent of "/"
  // is "/" itself and that of "a.mov" is empty; neither is accepted.
  EXPECT_EQ(resolve_output_dir(*s).error(), output_text::kPickInput);
  for (const char* rootless : {"/", "a.mov"}) {
    s->form.inputs = {InputItem{rootless}};
    EXPECT_EQ(resolve_output_dir(*s).error(), output_text::kNoInputParent) << rootless;
  }
}

TEST(OutputPaths, JobFolderCarriesTheLabelAndNanoseconds) {
  // This compiles only where system_clock counts in nanoseconds, since a conversion to a coarser
  // unit is not implicit.
  const auto at = system_clock::time_point{nanoseconds{1766158212123456789}};
  // Blank, arrow and blank become one underscore each. The arrow takes three bytes in UTF-8 but
  // counts as one character, hence three underscores and not five.
  EXPECT_EQ(build_output_path("/o", "Video → Video", at),
            fs::path("/o/Video___Video_1766158212123456789"));
  EXPECT_EQ(build_output_path("/o", "Grid_Output", at),
            fs::path("/o/Grid_Output_1766158212123456789"));
  // A time before 1970 would give a negative count; it becomes 0, so no minus sign gets into the
  // name.
  EXPECT_EQ(build_output_path("/o", "Grid_Output", system_clock::time_point{} - seconds{5}),
            fs::path("/o/Grid_Output_0"));
}

TEST(OutputPaths, SingleFileNamesAreNumberedWithinOneSecond) {
  TempFolder tmp;
  auto s = state_with({}, kAt153012);
  s->form.inputs = {InputItem{tmp / "clip.mov"}};
  s->form.explicit_output_dir = tmp.path();
  auto first = unique_clip_name(*s);
  ASSERT_TRUE(first) << first.error();
  // The name is the input's stem, "_conv_", the time of day as hours, minutes and seconds, and the
  // extension that goes with the codec.
  EXPECT_EQ(first->path, tmp / "clip_conv_153012.mp4");
  EXPECT_EQ(first->free_name, "clip_conv_153012.mp4");
  EXPECT_FALSE(first->chosen);
  write_file(first->path, "x");
  // With the first name taken, the number goes in front of the time, not at the end. Nothing is
  // reserved by asking: without the file written above, the same name would be returned again.
  EXPECT_EQ(unique_clip_name(*s)->path, tmp / "clip_conv_2_153012.mp4");

  s->form.codec = Codec::ProResAlpha;
  s->form.inputs = {InputItem{tmp / "..."}};  // a name of only dots has no usable stem
  EXPECT_EQ(unique_clip_name(*s)->path, tmp / "converted_conv_153012.mov");
  // The stem depends on what is known: "converted" for an unusable input name, "output" with no
  // input, and "Reference" on that tab. The chosen folder applies in all three cases.
  s->form.inputs.clear();
  EXPECT_EQ(unique_clip_name(*s)->path, tmp / "output_conv_153012.mov");
  s->nav.tab = Tab::Reference;
  s->form.codec = Codec::Gif;
  EXPECT_EQ(unique_clip_name(*s)->path, tmp / "Reference_conv_153012.gif");

  // Before 1970 the time of day still counts from midnight.
  auto old = state_with({}, sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59});
  old->form.inputs = {InputItem{tmp / "a.mov"}};
  old->form.explicit_output_dir = tmp.path();
  // This moment is 60 seconds before the epoch. Rounding down to the start of its day leaves 86400
  // - 60 = 86340 seconds, which is 23:59:00; rounding toward zero would leave a negative time of
  // day.
  EXPECT_EQ(unique_clip_name(*old)->path, tmp / "a_conv_235900.mp4");

  // A 10,000-character stem is cut to fit one file name.
  s->nav.tab = Tab::Convert;
  s->form.inputs = {InputItem{tmp / (std::string(10000, 'x') + ".mov")}};
  auto longer = unique_clip_name(*s);
  ASSERT_TRUE(longer) << longer.error();
  // 255 bytes is the usual limit for one file name, and the stem has to give way so that the time
  // and extension still fit.
  EXPECT_LE(longer->path.filename().string().size(), 255u);
}

TEST(OutputPaths, PickedFileAndPreparedFolder) {
  TempFolder tmp;
  auto s = state_with({}, kAt153012);
  s->form.output_target_chosen = true;
  EXPECT_EQ(unique_clip_name(*s).error(), output_text::kTargetTaken) << "nothing picked";
  write_file(tmp / "taken.mp4", "x");
  // A dangling link does not exist when it is followed, but its name is occupied all the same, so
  // the check has to look at the link itself.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling.mp4");
  // The empty entry makes the target the temporary folder itself, which also counts as taken.
  for (const char* taken : {"taken.mp4", "dangling.mp4", ""}) {
    s->form.output_target = tmp / taken;
    EXPECT_EQ(unique_clip_name(*s).error(), output_text::kTargetTaken) << taken;
  }
  // The parent folder is absent, and this still succeeds: for a picked file only the target itself
  // is checked at this stage.
  s->form.output_target = tmp / "missing" / "picked.mp4";
  auto picked = prepare_single_output(*s);
  ASSERT_TRUE(picked);
  EXPECT_TRUE(picked->chosen);
  EXPECT_FALSE(fs::exists(tmp / "missing")) << "a picked file's folder is left to the job";

  s->form.output_target_chosen = false;
  // Not even "in" exists yet, so preparing has to create the whole chain of folders. The picked
  // target is still set but is ignored because the chosen flag is off.
  s->form.inputs = {InputItem{tmp / "in" / "a.mov"}};
  auto made = prepare_single_output(*s);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path, tmp / "in" / "Halvorix_Converted" / "a_conv_153012.mp4");
  EXPECT_TRUE(fs::is_directory(tmp / "in" / "Halvorix_Converted"));
  // Only the folder is made. The returned path is a free name, not a reserved file, so another
  // writer could still take it.
  EXPECT_FALSE(fs::exists(made->path));

  // A folder that cannot be made gives the system's text and leaves nothing.
  write_file(tmp / "blocker", "x");
  // The input's parent is a regular file, so creating a folder below it fails with ENOTDIR. The
  // expected text is taken from the platform, since its wording differs between systems.
  s->form.inputs = {InputItem{tmp / "blocker" / "a.mov"}};
  auto blocked = ensure_output_dir(*s);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), platform::os_error_text(ENOTDIR));
}

TEST(OutputPaths, BadInputsGiveTheirTextsAndCreateNothing) {
  TempFolder tmp;
  // A folder and a file name that are not UTF-8: the folder is kept byte for
  // byte, the generated name is text.
  const fs::path odd = tmp / "\xff\xfe";
  auto s = state_with({}, kAt153012);
  s->form.inputs = {InputItem{odd / "cl\xffip.mov"}};
  EXPECT_EQ(*resolve_output_dir(*s), odd / "Halvorix_Converted");
  auto odd_name = prepare_single_output(*s);
  ASSERT_TRUE(odd_name) << odd_name.error();
  EXPECT_EQ(odd_name->path.parent_path(), odd / "Halvorix_Converted");
  EXPECT_TRUE(text::is_valid_utf8(odd_name->path.filename().string()));

  // A 4,000-byte input path: the folder beside it and a name within one component.
  fs::path deep = tmp.path();
  while (deep.string().size() < 4000 - 200) deep /= std::string(190, 'd');
  deep /= std::string(4000 - deep.string().size() - 1, 'n');
  ASSERT_EQ(deep.string().size(), 4000u);
  s->form.inputs = {InputItem{deep}};
  // Only a name is asked for, so none of this long path has to exist.
  auto deep_name = unique_clip_name(*s);
  ASSERT_TRUE(deep_name) << deep_name.error();
  EXPECT_EQ(deep_name->path.parent_path(), deep.parent_path() / "Halvorix_Converted");
  EXPECT_LE(deep_name->path.filename().string().size(), 255u);

  // HOME naming a file: the folder below it cannot be made; the system's text.
  write_file(tmp / "home-file", "x");
  auto home_file = state_with({{"HOME", (tmp / "home-file").string()}});
  home_file->nav.tab = Tab::Reference;
  // Resolving accepts HOME because it is absolute and does not look at what it names. The failure
  // appears only when the folder has to be made.
  EXPECT_EQ(*resolve_output_dir(*home_file), tmp / "home-file" / "Downloads");
  EXPECT_EQ(ensure_output_dir(*home_file).error(), platform::os_error_text(ENOTDIR));
  EXPECT_EQ(prepare_single_output(*home_file).error(), platform::os_error_text(ENOTDIR));

  // A dangling link as the chosen folder counts as missing.
  fs::create_directory_symlink(tmp / "nowhere", tmp / "dangling");
  s->form.explicit_output_dir = tmp / "dangling";
  EXPECT_EQ(prepare_single_output(*s).error(), output_text::kFolderMissing);
  // The link's target must not be created in its place either.
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));

  // Every one of the 10,000 numbered names taken.
  fs::create_directories(tmp / "full");
  // The range has to be filled without a gap, since one free number would let the search succeed.
  // The time in the name must match the state's fixed clock, 15:30:12, or the files would not
  // collide at all.
  for (std::uint32_t n = 1; n <= 10000; ++n) {
    write_file(tmp / "full" / numbered_output_name("clip_conv_153012.mp4", n), "");
  }
  s->form.explicit_output_dir = tmp / "full";
  s->form.inputs = {InputItem{tmp / "clip.mov"}};
  EXPECT_EQ(unique_clip_name(*s).error(), publish_text::kTooManyNameCollisions);
}

// A state booted on a real store in `folder` (VELK_STATE_DIR read through getenv).
std::unique_ptr<AppState> boot_on_store(const fs::path& folder) {
  ShellServices svc = fake_services(std::make_shared<ShellCalls>());
  svc.getenv = [folder](const char* name) -> std::optional<std::string> {
    // Wrapped in a string_view so that the text is compared; two plain C strings would compare by
    // address.
    if (std::string_view(name) == "VELK_STATE_DIR") return folder.string();
    return std::nullopt;
  };
  // Loading and saving go to the real functions here, so each call of this helper reads the folder
  // afresh. The test below uses a second boot as its reload.
  svc.load_state = [](const fs::path& f) { return state::load_state(f); };
  svc.save_state = [](const state::StateStore& st) { return state::save_state(st); };
  return app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
}

TEST(OutputPaths, FolderMessagesSaveTheSettingsAtOnce) {
  TempFolder tmp;
  fs::create_directories(tmp / "state");
  fs::create_directories(tmp / "picked");
  auto s = boot_on_store(tmp / "state");
  ASSERT_NE(store_of(*s), nullptr);

  Task dialog = app_update(*s, msg::PickOutputFolder{});
  ASSERT_EQ(dialog.items.size(), 1u);
  // `pick` points into `dialog`, which therefore has to stay alive and unchanged until the last
  // use of the callback.
  auto* pick = std::get_if<task_item::FileDialog>(&dialog.items.front());
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->kind, task_item::FileDialog::Kind::OpenFolder);
  EXPECT_EQ(pick->title, output_text::kFolderDialogTitle);
  // The callback only turns the dialog's answer into a message. The state changes when that
  // message goes through app_update, and nullopt stands for a cancelled dialog.
  app_update(*s, pick->result(std::nullopt));
  EXPECT_EQ(s->form.explicit_output_dir, std::nullopt) << "a cancel changes nothing";
  app_update(*s, pick->result(std::vector<fs::path>{tmp / "picked"}));
  EXPECT_EQ(s->form.explicit_output_dir, tmp / "picked");
  // A second state is booted from the same folder, so the pick can only be found if it was already
  // on disk.
  EXPECT_EQ(boot_on_store(tmp / "state")->form.explicit_output_dir, tmp / "picked")
      << "survives a reload of state.json";

  app_update(*s, msg::ResetOutputFolder{});
  EXPECT_EQ(s->form.explicit_output_dir, std::nullopt);
  EXPECT_EQ(boot_on_store(tmp / "state")->form.explicit_output_dir, std::nullopt);

  app_update(*s, msg::OutputFilePicked{tmp / "f.mp4"});
  EXPECT_EQ(s->form.output_target, tmp / "f.mp4");
  EXPECT_TRUE(s->form.output_target_chosen);
  // A cancelled dialog keeps the earlier target and its chosen flag; dropping them takes the
  // explicit clear message, which resets both together.
  app_update(*s, msg::OutputFilePicked{std::nullopt});
  EXPECT_EQ(s->form.output_target, tmp / "f.mp4");
  app_update(*s, msg::ClearOutputFile{});
  EXPECT_EQ(s->form.output_target, std::nullopt);
  EXPECT_FALSE(s->form.output_target_chosen);

  // A store that failed to load refuses the save: its text shows, the pick stays.
  auto failed = fake_state(std::make_shared<ShellCalls>());
  ASSERT_EQ(store_of(*failed), nullptr);
  app_update(*failed, msg::OutputFolderPicked{tmp / "picked"});
  // The pick is applied in memory even though saving fails, so the user can go on working with it
  // in this session.
  EXPECT_EQ(failed->form.explicit_output_dir, tmp / "picked");
  EXPECT_EQ(failed->status.status_text, "no store");
}

}  // namespace
}  // namespace velk::shell
