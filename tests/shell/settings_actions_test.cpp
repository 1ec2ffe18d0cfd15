// Settings actions on a real state.json in a temporary folder: the default
// job settings and their number rules, save_settings, the single-setting
// saves of theme, language and background picture, and their failures.

#include "shell/settings_actions.hpp"

#include <gtest/gtest.h>

#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/background_image.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::TempFolder;

// The tests boot an app state whose state.json lives in a temporary folder, drive it with messages
// or direct calls, then check the state in memory, the number of saves and what the file holds.
// The save service is wrapped so that a test can count the attempts and make them fail before the
// disk is touched. Nothing runs the tasks that app_update returns, so a test that needs a load's
// result sends that message itself. The save wrapper holds a pointer to the Fixture, so a Fixture
// must stay where it was built. The state is declared last and so destroyed first, before the
// members its services use.
struct Fixture {
  TempFolder tmp;
  std::shared_ptr<velk::testing::ShellCalls> calls = std::make_shared<velk::testing::ShellCalls>();
  int saves = 0;
  bool fail_saves = false;
  std::unique_ptr<AppState> s;

  // With store_loads false the fake load service stays in place, which leaves an error text in
  // state_store instead of a store.
  explicit Fixture(bool store_loads = true) {
    ShellServices svc = velk::testing::fake_services(calls);
    const fs::path folder = tmp.path();
    svc.state_dir = [folder] { return folder; };
    if (store_loads) svc.load_state = [](const fs::path& f) { return state::load_state(f); };
    svc.save_state = [this](const state::StateStore& store) -> Result<void> {
      // Counted before the failure check, so a refused save counts as an attempt too.
      ++saves;
      if (fail_saves) return fail("disk full");
      return state::save_state(store);
    };
    s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
  }
  // Reads the file again on each call, so a value that changed only in memory cannot pass. A
  // failed load marks the test as failed and gives default settings, which lets the caller finish
  // its checks.
  state::Settings saved() {
    auto store = state::load_state(tmp.path());
    EXPECT_TRUE(store) << store.error();
    return store ? store->state.settings : state::Settings{};
  }
  std::string state_text() { return velk::testing::read_file(tmp / "state.json"); }
};

TEST(SettingsActions, SaveDefaultsParsesAndChecksTheCounts) {
  // The rows sit on the edges of the rules: workers may be 1 to 16 and retries 0 to 3, so "17",
  // "0" and a retry count of "4" are out of range. A leading plus is accepted, but "4 " with its
  // trailing space, a lone "+" and an empty text are not whole numbers. "-1" also counts as not
  // whole rather than out of range.
  struct Case {
    const char* workers;
    const char* retries;
    std::string_view status;
    // Compared only in the rows that expect kSaved.
    std::uint64_t saved_workers, saved_retries;
  } cases[] = {
      {"+4", "0", settings_text::kSaved, 4, 0},
      {"16", "3", settings_text::kSaved, 16, 3},
      {"17", "1", settings_text::kNumbersOutOfRange, 2, 1},
      {"0", "1", settings_text::kNumbersOutOfRange, 2, 1},
      {"4", "4", settings_text::kNumbersOutOfRange, 2, 1},
      {"4 ", "1", settings_text::kNumbersNotWhole, 2, 1},
      {"+", "1", settings_text::kNumbersNotWhole, 2, 1},
      {"4", "", settings_text::kNumbersNotWhole, 2, 1},
      {"4", "-1", settings_text::kNumbersNotWhole, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.workers) + "/" + c.retries);
    // A new Fixture for each row starts the save count at 0 and keeps an earlier row's file out of
    // the result.
    Fixture f;
    f.s->form.workers_text = c.workers;
    f.s->form.retries_text = c.retries;
    f.s->form.crf = 23;
    app_update(*f.s, msg::SaveDefaults{});
    EXPECT_EQ(f.s->status.status_text, c.status);
    const bool written = c.status == settings_text::kSaved;
    // A refused form must not reach the save service at all, even when only one of its two counts
    // is wrong.
    EXPECT_EQ(f.saves, written ? 1 : 0);
    if (written) {
      const state::Settings saved = f.saved();
      EXPECT_EQ(saved.workers, c.saved_workers);
      EXPECT_EQ(saved.retries, c.saved_retries);
      EXPECT_EQ(saved.crf, 23);
    }
  }
}

TEST(SettingsActions, SaveSettingsKeepsInvalidCountsAndOmitsTheDefaultOcio) {
  Fixture f;
  // This first save puts 5 and 2 in the store, so the second one has known values to fall back on.
  // Unlike SaveDefaults, save_settings does not fail on a bad count; it keeps the stored one and
  // writes the rest.
  f.s->form.workers_text = "5";
  f.s->form.retries_text = "2";
  ASSERT_TRUE(save_settings(*f.s));
  f.s->form.workers_text = "0";                                  // not in 1..16: the saved 5 stays
  f.s->form.retries_text = "x";                                  // not a number: the saved 2 stays
  f.s->form.ocio_config_path = fs::path("/ocio//default.ocio");  // the default, spelled apart
  f.s->settings.theme_name = "light";
  f.s->settings.language = UiLanguage::Ja;
  // The test never creates this folder: an output path is stored whether or not it exists yet.
  f.s->form.explicit_output_dir = fs::path("/renders/not-made-yet");
  ASSERT_TRUE(save_settings(*f.s));
  const state::Settings saved = f.saved();
  EXPECT_EQ(saved.workers, 5u);
  EXPECT_EQ(saved.retries, 2u);
  EXPECT_EQ(saved.theme, "light");
  EXPECT_EQ(saved.language, "ja");
  EXPECT_EQ(saved.output_dir, std::optional<fs::path>("/renders/not-made-yet"));
  EXPECT_EQ(saved.ocio_config, std::nullopt);
  // A missing key could also load as nullopt, so the raw text is checked to show that the key is
  // written with an explicit null.
  EXPECT_NE(f.state_text().find("\"ocio_config\": null"), std::string::npos) << f.state_text();

  f.s->form.ocio_config_path = fs::path("/ocio/studio.ocio");
  ASSERT_TRUE(save_settings(*f.s));
  EXPECT_EQ(f.saved().ocio_config, std::optional<fs::path>("/ocio/studio.ocio"));
}

TEST(SettingsActions, WithoutALoadedStoreNothingIsWritten) {
  Fixture f(false);
  // std::get throws if state_store holds a store, so this line also proves that the load failed.
  // The text is kept because the later checks expect exactly this reason.
  const std::string error = std::get<std::string>(f.s->settings.state_store);
  ASSERT_FALSE(error.empty());
  app_update(*f.s, msg::SaveDefaults{});
  EXPECT_EQ(f.s->status.status_text, error) << "the status says why nothing was saved";
  // The switch takes effect in memory although it cannot be saved, and the status again gives the
  // load error.
  app_update(*f.s, msg::ErrorReportingToggled{true});
  EXPECT_TRUE(f.s->settings.error_reporting_enabled);
  EXPECT_EQ(f.s->status.status_text, error);
  // A marker text: any write to the status by the next two messages would replace it.
  f.s->status.status_text = "before";
  app_update(*f.s, msg::ThemeChosen{0});
  app_update(*f.s, msg::LanguageChosen{1});
  EXPECT_EQ(f.s->settings.theme_name, "light");
  EXPECT_EQ(f.s->settings.language, UiLanguage::En);
  EXPECT_EQ(f.s->status.status_text, "before") << "theme and language change quietly";
  // This function hands the reason back to its caller, who decides where to show it.
  EXPECT_EQ(store_background_image_setting(*f.s, fs::path("/x.png")).error(), error);
  // The missing store is noticed before the save service is called, so not even a failed attempt
  // is counted.
  EXPECT_EQ(f.saves, 0);
  EXPECT_FALSE(fs::exists(f.tmp / "state.json"));
}

TEST(SettingsActions, ThemeAndLanguageSaveAtOnceAndIgnoreUnknownBytes) {
  Fixture f;
  // The messages carry plain bytes: theme 0 is light and 1 is dark, language 1 is English and 3 is
  // Chinese.
  app_update(*f.s, msg::ThemeChosen{1});
  app_update(*f.s, msg::LanguageChosen{3});
  EXPECT_EQ(f.saved().theme, "dark");
  EXPECT_EQ(f.saved().language, "zh");
  // Neither 3 as a theme nor 4 as a language names a choice, so both messages leave the state
  // alone and the count stays at the two saves made above.
  app_update(*f.s, msg::ThemeChosen{3});
  app_update(*f.s, msg::LanguageChosen{4});
  EXPECT_EQ(f.s->settings.theme_name, "dark");
  EXPECT_EQ(f.s->settings.language, UiLanguage::Zh);
  EXPECT_EQ(f.saves, 2);

  // Set only now, so that the file already holds a good theme when the next save is refused.
  f.fail_saves = true;
  app_update(*f.s, msg::ThemeChosen{0});
  EXPECT_EQ(f.s->settings.theme_name, "light") << "the change stays in memory";
  EXPECT_EQ(f.s->status.status_text, "disk full");
}

// Sixteen bytes fill a 2 by 2 picture at four bytes a pixel.
ImageHandle picture() { return make_image(std::string(16, '\x7f'), true, 2, 2); }

TEST(SettingsActions, BackgroundPickLoadAndReset) {
  Fixture f;
  // The dialog is offered only while no load runs.
  Task dialog = app_update(*f.s, msg::OpenBackgroundImageDialog{});
  ASSERT_EQ(dialog.items.size(), 1u);
  const auto& d = std::get<task_item::FileDialog>(dialog.items[0]);
  EXPECT_EQ(d.title, "배경 이미지 선택");
  EXPECT_EQ(d.filters.at(0).second,
            (std::vector<std::string>{"jpg", "jpeg", "png", "webp", "gif", "bmp"}));

  // Picking only marks the load as running and returns a task. The path need not exist, because
  // the test plays the loader and delivers the result itself.
  Task load = app_update(*f.s, msg::BackgroundImagePicked{fs::path("/pics/a.png")});
  ASSERT_EQ(load.items.size(), 1u);
  // A reference into load.items, so load has to outlive it.
  auto& item = std::get<task_item::LoadBackgroundImage>(load.items[0]);
  EXPECT_EQ(item.path, "/pics/a.png");
  EXPECT_TRUE(f.s->jobs.background_image_loading);
  // While the loading flag is set, a request for the dialog returns an empty task.
  EXPECT_TRUE(app_update(*f.s, msg::OpenBackgroundImageDialog{}).empty());

  // The load's result, delivered through the task's own message.
  const ImageHandle image = picture();
  // One message clears the flag, shows the picture, and puts its path both in memory and in
  // state.json.
  app_update(*f.s, item.result(std::optional<ImageHandle>(image), item.path));
  EXPECT_FALSE(f.s->jobs.background_image_loading);
  EXPECT_EQ(f.s->settings.background_image, image);
  EXPECT_EQ(f.s->settings.background_image_path, std::optional<fs::path>("/pics/a.png"));
  EXPECT_EQ(f.saved().background_image, std::optional<fs::path>("/pics/a.png"));

  // Pick, then reset before the load ends: the late result shows nothing.
  Task second = app_update(*f.s, msg::BackgroundImagePicked{fs::path("/pics/b.png")});
  auto& late = std::get<task_item::LoadBackgroundImage>(second.items[0]);
  app_update(*f.s, msg::BackgroundImageReset{});
  // The picture itself loaded well, but the reset came first, so neither the state nor the file
  // may take it.
  app_update(*f.s, late.result(std::optional<ImageHandle>(picture()), late.path));
  EXPECT_EQ(f.s->settings.background_image, std::nullopt);
  EXPECT_EQ(f.s->settings.background_image_path, std::nullopt);
  EXPECT_EQ(f.saved().background_image, std::nullopt);

  // A picked folder keeps the shown picture and names the problem.
  app_update(*f.s, msg::BackgroundImagePicked{fs::path("/pics/a.png")});
  // A message built by hand has to carry the current job id, read after the pick, to count as the
  // answer to that pick.
  app_update(*f.s, msg::BackgroundImageLoaded{std::optional<ImageHandle>(image), "/pics/a.png",
                                              f.s->settings.background_image_job_id});
  app_update(*f.s, msg::BackgroundImagePicked{f.tmp.path()});
  // The real loader is given the folder, so the error passed on below is its own text and not one
  // made up for the test.
  auto refused = load_background_image(f.tmp.path());
  ASSERT_FALSE(refused);
  app_update(*f.s, msg::BackgroundImageLoaded{fail(refused.error()), f.tmp.path(),
                                              f.s->settings.background_image_job_id});
  EXPECT_EQ(f.s->settings.background_image_error,
            std::optional<std::string>(background_image_text::kChooseImageFile));
  EXPECT_EQ(f.s->settings.background_image, image);
  EXPECT_EQ(f.saved().background_image, std::optional<fs::path>("/pics/a.png"));
}

TEST(SettingsActions, AFailedPictureSaveRestoresTheSavedPath) {
  Fixture f;
  // Stores a path without loading a picture, so there is an earlier value to return to but no
  // earlier image in memory.
  ASSERT_TRUE(store_background_image_setting(*f.s, fs::path("/pics/a.png")));
  f.fail_saves = true;
  app_update(*f.s, msg::BackgroundImagePicked{fs::path("/pics/b.png")});
  app_update(*f.s, msg::BackgroundImageLoaded{std::optional<ImageHandle>(picture()), "/pics/b.png",
                                              f.s->settings.background_image_job_id});
  EXPECT_EQ(f.s->settings.background_image_error, std::optional<std::string>("disk full"));
  EXPECT_EQ(f.s->settings.background_image, std::nullopt) << "the picture is dropped";
  EXPECT_EQ(f.s->settings.background_image_path, std::optional<fs::path>("/pics/a.png"));
  // The store in memory has to be rolled back as well as the shown path; b.png must not linger
  // there after the refused save.
  EXPECT_EQ(store_of(*f.s)->state.settings.background_image,
            std::optional<fs::path>("/pics/a.png"));
  // A later save of everything writes the restored value, not the refused one.
  f.fail_saves = false;
  ASSERT_TRUE(save_settings(*f.s));
  EXPECT_EQ(f.saved().background_image, std::optional<fs::path>("/pics/a.png"));
}

TEST(SettingsActions, OcioSettingValueLeavesTheDefaultOut) {
  // The default is passed in, so the rule needs no state. A path equal to it and an absent path
  // both give no value, while another path comes back unchanged.
  const fs::path def = "/res/aces_1.2/config.ocio";
  EXPECT_FALSE(ocio_setting_value(def, def));
  EXPECT_FALSE(ocio_setting_value(std::nullopt, def));
  EXPECT_EQ(ocio_setting_value(fs::path("/my.ocio"), def), fs::path("/my.ocio"));
}

}  // namespace
}  // namespace velk::shell
