// The Reference side panel: the action table (batch, segment, download;
// readiness of the edit preview; a running job), the location and status
// cuts, the result slots, the sub-tab choice, and the three bodies.

#include "views/reference_panel.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/reference_fixture.hpp"
#include "support/section_checks.hpp"
#include "views/reference_source.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using testing::press_index;
using testing::ReferenceFixture;
namespace msg = shell::msg;
namespace fs = std::filesystem;
using shell::Message;

// Value press_index gives for a button that is built but carries no press message. It differs from
// the -2 expected where a button is left out, so a dead button and an absent one cannot pass for
// each other.
constexpr int kOff = -1;

// Looks the button up by key because its text changes with tab, mode and job state. A search by
// label would already assume the value under test.
const Element* action_button(const Element& panel) {
  return shell::find_by_key(panel, "reference-action");
}

// Replaces the scene list with n back-to-back scenes of 3.5 seconds: two give 0–3.5 and 3.5–7, and
// 121 end at 423.5. The checked and selected scenes are left as they were, so a test sets those
// itself.
void give_scenes(shell::AppState& s, std::size_t n) {
  s.form.scenes.clear();
  for (std::size_t i = 0; i < n; ++i)
    s.form.scenes.push_back(Scene{3.5 * static_cast<double>(i), 3.5 * static_cast<double>(i + 1)});
}

// Runs one row per combination of tab, output mode and state, and checks two things separately:
// the label the action shows and the message its press would send. Several rows keep the normal
// label while the press is off.
TEST(ReferencePanel, ActionByTabModeAndReadiness) {
  struct Case {
    const char* name;
    std::uint8_t tab;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*setup)(ReferenceFixture&);
    std::string label;
    // The kIndex of the expected message, or kOff when the button must be inert.
    int press;
  };
  const Case cases[] = {
      {"tab 1, segment, nothing checked: N 0", 1,
       [](ReferenceFixture& f) {
         // Two scenes exist but none is checked. Under the checked_scenes scope the count comes
         // from the checks, so the label says 0 and there is nothing to send.
         f.ready();
         give_scenes(f.s(), 2);
         f.s().form.scene_export_scope = "checked_scenes";
       },
       "씬 일괄 내보내기 · 0개", kOff},
      {"tab 1, segment, two checked", 1,
       [](ReferenceFixture& f) {
         f.ready(10);
         give_scenes(f.s(), 2);
         f.s().form.scene_export_scope = "checked_scenes";
         // The set holds zero-based scene indices, so 0 and 1 are both scenes of the list.
         f.s().form.checked_scenes = {0, 1};
       },
       "씬 일괄 내보내기 · 2개", static_cast<int>(msg::ExportScenes::kIndex)},
      {"tab 1, segment, 121 checked scenes: refused, N 0", 1,
       [](ReferenceFixture& f) {
         f.ready(1000);
         // With 121 scenes checked the label falls back to 0 rather than showing 121. The count is
         // therefore what the batch would export, not how many boxes are ticked.
         give_scenes(f.s(), 121);
         f.s().form.scene_export_scope = "checked_scenes";
         for (std::size_t i = 0; i < 121; ++i) f.s().form.checked_scenes.insert(i);
       },
       "씬 일괄 내보내기 · 0개", kOff},
      {"tab 1, whole video", 1, [](ReferenceFixture& f) { f.link(); }, "다운로드",
       static_cast<int>(msg::StartDownload::kIndex)},
      {"tab 0, segment ready", 0, [](ReferenceFixture& f) { f.ready(); }, "선택 구간 내보내기",
       static_cast<int>(msg::ReferenceSegmentExport::kIndex)},
      {"tab 0, link one character off", 0,
       [](ReferenceFixture& f) {
         f.ready();
         // Changes the last character of the entered link and leaves the prepared preview's link
         // alone. The length stays equal, so this row fails if the two links are compared by
         // length or prefix.
         f.s().form.reference_link_text.back() = 'R';
       },
       "선택 구간 내보내기", kOff},
      {"tab 1, link one character off", 1,
       [](ReferenceFixture& f) {
         f.ready(10);
         give_scenes(f.s(), 2);
         // Under all_scenes the count needs no checks, so both scenes are counted. The stale link
         // turns the press off but leaves the 2 in the label, unlike the refused batch above,
         // which drops to 0.
         f.s().form.scene_export_scope = "all_scenes";
         f.s().form.reference_link_text.back() = 'R';
       },
       "씬 일괄 내보내기 · 2개", kOff},
      {"whole video, output folder missing", 0,
       [](ReferenceFixture& f) {
         f.link();
         // The folder is named but not created, so the label stays that of a whole-video download
         // while the press is off.
         f.s().form.explicit_output_dir = f.out / "gone";
       },
       "다운로드", kOff},
      {"running", 0,
       [](ReferenceFixture& f) {
         f.ready();
         // Segment editing is otherwise ready here, so the running job alone replaces the label
         // and removes the press.
         f.s().jobs.job.running = true;
       },
       "실행 중…", kOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row keeps links, checks and job flags from leaking into the next one.
    ReferenceFixture f;
    // Set before the row's setup runs; none of the setups touches the tab.
    f.s().nav.reference_panel_section = c.tab;
    c.setup(f);
    const Element panel = reference_panel(f.s());
    const Element* action = action_button(panel);
    // Stops the whole test, not just this row, because the pointer is dereferenced on the next
    // line.
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text, c.label);
    EXPECT_EQ(press_index(action), c.press);
  }
}

// Builds the panel idle and then running from one fixture. Nothing but the job flag changes
// between the passes, so each difference comes from it.
TEST(ReferencePanel, RunningJobLocksTheLocationButKeepsCancel) {
  ReferenceFixture f;
  f.ready();
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    f.s().jobs.job.running = running;
    const Element panel = reference_panel(f.s());
    EXPECT_EQ(press_index(testing::find_button(panel, "저장 위치")),
              running ? kOff : static_cast<int>(msg::PickOutputFolder::kIndex));
    // Pressable when idle because the fixture has an explicit output folder to reset; the end of
    // this test removes that folder and expects the button off.
    EXPECT_EQ(press_index(testing::find_button(panel, "기본값")),
              running ? kOff : static_cast<int>(msg::ResetOutputFolder::kIndex));
    // Cancel is built while a job runs and left out otherwise, hence -2 and not kOff when idle.
    EXPECT_EQ(press_index(testing::find_button(panel, "취소")),
              running ? static_cast<int>(msg::CancelJob::kIndex) : -2);
    // The sub-tabs stay live.
    EXPECT_EQ(press_index(shell::find_all(panel,
                                          [](const Element& e) {
                                            // The sub-tabs are found by their style role, and the
                                            // third match is taken. Another ghost button placed
                                            // ahead of them would shift that index. With fewer
                                            // than three matches, at() throws and the test fails.
                                            return e.kind == ElementKind::Button &&
                                                   e.style_role == "ghost_button";
                                          })
                              .at(2)),
              static_cast<int>(msg::ReferencePanelSectionSelected::kIndex));
  }
  f.s().form.explicit_output_dir.reset();
  // The last loop pass left the job running. It has to be cleared, or the button would be off
  // because of the job and not because there is no explicit folder.
  f.s().jobs.job.running = false;
  const Element panel = reference_panel(f.s());
  EXPECT_EQ(press_index(testing::find_button(panel, "기본값")), kOff);
}

// Walks one fixture through several states in order, so later steps depend on what earlier ones
// set. The panel is a tree built from the state at that moment and must be rebuilt after each
// change.
TEST(ReferencePanel, LocationAndStatusCuts) {
  ReferenceFixture f;
  f.link();
  const fs::path folder = f.out / std::string(40, 'd');
  // The folder must really exist: a folder that cannot be resolved shows an empty name, as the
  // last part of this test checks, and there would be no cut to see.
  fs::create_directory(folder);
  f.s().form.explicit_output_dir = folder;
  // 200 characters are well past the cut, which keeps the first 120 and adds an ellipsis. The
  // 40-character folder name is likewise cut to 32 plus an ellipsis.
  f.s().status.status_text = std::string(200, 's');
  Element panel = reference_panel(f.s());
  EXPECT_NE(shell::find_text(panel, std::string(32, 'd') + "…"), nullptr);
  EXPECT_NE(shell::find_text(panel, std::string(120, 's') + "…"), nullptr);

  // A chosen result file names the location, except for the scene batch.
  f.s().form.output_target = f.out / "chosen.mp4";
  // The path and this flag are set together. The file itself is never written here, so its name is
  // shown without the file existing.
  f.s().form.output_target_chosen = true;
  panel = reference_panel(f.s());
  EXPECT_NE(shell::find_text(panel, "chosen.mp4"), nullptr);
  // Together with tab 1 this turns the action into the scene batch. A single chosen file name no
  // longer fits, so the folder name returns; the explicit folder set above has to survive this
  // call.
  f.ready();
  f.s().nav.reference_panel_section = 1;
  panel = reference_panel(f.s());
  EXPECT_EQ(shell::find_text(panel, "chosen.mp4"), nullptr);
  EXPECT_NE(shell::find_text(panel, std::string(32, 'd') + "…"), nullptr);

  // A folder that cannot be resolved leaves the name empty.
  f.s().form.explicit_output_dir = f.out / "missing";
  // Withdraws the chosen file, so the empty name below can come from nothing but the missing
  // folder.
  f.s().form.output_target_chosen = false;
  panel = reference_panel(f.s());
  // Found by key because an empty text cannot be searched for. The element is still built when it
  // has no name to show.
  const Element* name = shell::find_by_key(panel, "reference-location");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text, "");
  EXPECT_EQ(press_index(action_button(panel)), kOff);
}

// Checks the fallback used when no explicit folder is set. The environment is replaced by a small
// fake, so the result does not depend on the machine running the test.
TEST(ReferencePanel, DefaultLocationIsTheDownloadFolder) {
  // HOME stands for the user profile folder; the XDG download folder wins.
  ReferenceFixture f;
  f.link();
  f.s().form.explicit_output_dir.reset();
  // Shared by both passes and declared outside the loop. The first pass needs it empty and the
  // second adds user-dirs.dirs, so the HOME-only case must stay first.
  testing::TempFolder config;
  struct Case {
    const char* name;
    bool xdg;
    const char* shown;
  };
  for (const Case c :
       {Case{"HOME only", false, "Downloads"}, Case{"XDG download folder", true, "Fetched"}}) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the panel is built. $HOME is written literally and is left for the reader of the file to
    // resolve.
    if (c.xdg) std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    // Works on a copy of the services and swaps the pointer afterwards, so everything except
    // getenv keeps the fixture's behaviour.
    auto svc = std::make_shared<shell::ShellServices>(*f.s().services);
    const std::string config_home = config.path().string();
    // Captures the path by value because the fixture keeps these services after config_home has
    // gone out of scope at the end of the pass.
    svc->getenv = [config_home](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return std::string("/home/artist");
      if (std::string_view(name) == "XDG_CONFIG_HOME") return config_home;
      // Reports all other variables as unset, which keeps the real environment out of the test.
      return std::nullopt;
    };
    f.s().services = svc;
    const Element panel = reference_panel(f.s());
    // The last path component is what is shown: /home/artist/Downloads appears as Downloads. This
    // test creates neither folder, yet a name is expected in both cases.
    EXPECT_EQ(shell::find_by_key(panel, "reference-location")->text, c.shown);
  }
}

// Checks that the result shown depends on the file on disk at build time, and that the three slots
// keep their size whether or not they have something to show.
TEST(ReferencePanel, ResultSlotsFollowTheFileAndKeepTheirHeights) {
  ReferenceFixture f;
  f.link();
  f.s().status.status_text = "상태";
  const fs::path result = f.out / "result.mp4";
  f.s().form.output_target = result;
  // Progress stays at 1.0 in both passes, so the presence of the file is what separates the
  // finished state from the plain status text.
  f.s().jobs.job_progress = 1.0f;
  struct Case {
    const char* name;
    bool file;
    const char* status;
    bool reveal;
  };
  // The order matters: the first pass writes the file and the second removes it, which imitates a
  // result deleted after the job ended.
  for (const Case c : {Case{"file written", true, "작업 완료", true},
                       Case{"file vanished", false, "상태", false}}) {
    SCOPED_TRACE(c.name);
    if (c.file)
      std::ofstream(result) << "x";
    else
      fs::remove(result);
    const Element panel = reference_panel(f.s());
    EXPECT_NE(shell::find_text(panel, c.status), nullptr);
    // Without the file the button is not built at all, so the expected value is -2 rather than
    // kOff.
    EXPECT_EQ(press_index(testing::find_button(panel, "결과 폴더 열기")),
              c.reveal ? static_cast<int>(msg::RevealOutput::kIndex) : -2);
    for (auto [key, height] :
         {std::pair{"reference-progress", 28.0f}, std::pair{"reference-status", 16.0f},
          std::pair{"reference-result", 28.0f}}) {
      const Element* slot = shell::find_by_key(panel, key);
      ASSERT_NE(slot, nullptr) << key;
      EXPECT_EQ(slot->height, shell::Length::fixed(height)) << key;
      // One child is expected even when the slot has nothing to offer, as in the result slot
      // without its button. With the fixed height this keeps the layout from jumping when a result
      // appears.
      EXPECT_EQ(slot->children.size(), 1u) << key;
    }
  }
}

TEST(ReferencePanel, CacheStatusShownTranslated) {
  ReferenceFixture f;
  f.s().settings.language = UiLanguage::En;
  // The state holds the Korean text whatever the language, so translation has to happen while the
  // panel is built.
  f.s().preview.background_cache_status = "고화질 캐시 준비 완료 · 내보내기에 재사용";
  const Element panel = reference_panel(f.s());
  EXPECT_NE(shell::find_text(panel, "High-quality cache ready · reused for export"), nullptr);
}

TEST(ReferencePanel, TabByteSelectsTheBody) {
  struct Case {
    std::uint8_t tab;
    const char* marker;
  };
  // Bytes 0 and 1 pick their own bodies, and other values fall through to the third. 7 and 255,
  // the largest the byte can hold, check that out-of-range values still give a usable panel.
  for (const Case c : {Case{0, "다운로드 품질"}, Case{1, "레퍼런스 씬 분할"},
                       Case{2, "해상도 변경"}, Case{7, "해상도 변경"}, Case{255, "해상도 변경"}}) {
    SCOPED_TRACE(static_cast<int>(c.tab));
    ReferenceFixture f;
    f.s().nav.reference_panel_section = c.tab;
    const Element panel = reference_panel(f.s());
    // The marker is searched inside the scrolling area and not in the whole panel, so a text in
    // the header or footer cannot satisfy the check.
    const Element* scroll = shell::find_by_id(panel, kReferenceSettingsId);
    ASSERT_NE(scroll, nullptr);
    EXPECT_NE(shell::find_text(*scroll, c.marker), nullptr);
    std::size_t selected = 0;
    // Adds one for each label styled as selected. For 7 and 255 the sum must be 0: the third body
    // is shown, but no sub-tab claims to be chosen.
    for (const Element* label : testing::all_of(panel, ElementKind::Text))
      selected += label->style_role == "label_selected";
    EXPECT_EQ(selected, c.tab < 3 ? 1u : 0u);
  }
}

// --- bodies

Element body(const shell::AppState& s,
             std::vector<Element> (*build)(const shell::AppState&, const ReferencePanelFlags&)) {
  // Wraps the builder's list in a column so the tree searches work on a single body. The flags are
  // computed from the same state, so a test sets state alone and cannot pass flags that contradict
  // it.
  return shell::column(build(s, reference_panel_flags(s)), 12);
}

// The fixture starts in whole-video mode. Switching to segment mode must replace the quality group
// with the format group, not add to it, which is why exactly one pick list is expected each time.
TEST(ReferenceOutput, OneGroupPerMode) {
  ReferenceFixture f;
  // Kept in a named variable because the helpers return pointers into this tree.
  Element whole = body(f.s(), reference_output_body);
  ASSERT_EQ(testing::pick_lists(whole).size(), 1u);
  // Compares whole lists, so both the order of the choices and the absence of extra ones are
  // checked.
  EXPECT_EQ(testing::labels_of(*testing::pick_lists(whole)[0]),
            (std::vector<std::string>{"MP4 영상+음악", "영상만 (MP4)", "음악만 (MP3)", "1080",
                                      "720", "480", "360"}));
  EXPECT_EQ(testing::row_input(whole, "너비 (원본)"), nullptr);

  f.s().form.reference_output_mode = 1;
  Element segment = body(f.s(), reference_output_body);
  EXPECT_EQ(shell::find_text(segment, "다운로드 품질"), nullptr);
  ASSERT_EQ(testing::pick_lists(segment).size(), 1u);
  EXPECT_EQ(testing::labels_of(*testing::pick_lists(segment)[0]),
            (std::vector<std::string>{"H.264 · MP4", "H.265 · MP4", "ProRes 422 · MOV",
                                      "ProRes 4444 · MOV", "GIF"}));
  EXPECT_NE(testing::row_input(segment, "높이 (자동)"), nullptr);
}

// Separates the stored value, which is the option's key, from the label shown. bestaudio gets a
// translated label, 720 reads the same either way, and a stored format outside the offered list is
// shown as it stands.
TEST(ReferenceOutput, QualitySelectionShowsItsLabel) {
  struct Case {
    UiLanguage language;
    const char* stored;
    const char* shown;
  };
  for (const Case c :
       {Case{UiLanguage::Ko, "bestaudio", "음악만 (MP3)"},
        Case{UiLanguage::En, "bestaudio", "Audio Only (MP3)"}, Case{UiLanguage::Ko, "720", "720"},
        Case{UiLanguage::Ko, "bv*[height<=240]+ba", "bv*[height<=240]+ba"}}) {
    SCOPED_TRACE(c.stored);
    ReferenceFixture f;
    f.s().settings.language = c.language;
    f.s().form.quality_text = c.stored;
    const Element b = body(f.s(), reference_output_body);
    const Element& list = *testing::pick_lists(b).at(0);
    ASSERT_TRUE(list.selected_option);
    EXPECT_EQ(list.selected_option->key, c.stored);
    EXPECT_EQ(list.selected_option->label, c.shown);
    ASSERT_TRUE(list.on_text);
    // The list sends back the key it was given. std::get throws if another message type was built,
    // which fails the test.
    EXPECT_EQ(std::get<msg::QualityChanged>(list.on_text("480")).text, "480");
  }
}

TEST(ReferenceOutput, CodecControls) {
  ReferenceFixture f;
  f.s().form.reference_output_mode = 1;
  // Above the slider's maximum of 51. The handle is held at 51 while the text still shows the
  // stored 60, so building the body does not hide the real value.
  f.s().form.crf = 60;
  Element b = body(f.s(), reference_output_body);
  auto sliders = testing::all_of(b, ElementKind::Slider);
  ASSERT_EQ(sliders.size(), 1u);
  EXPECT_EQ(sliders[0]->value, 51);
  EXPECT_EQ(sliders[0]->max, 51);
  EXPECT_NE(shell::find_text(b, "60"), nullptr);
  EXPECT_NE(shell::find_text(b, "CRF"), nullptr);

  f.s().form.codec = Codec::ProResAlpha;
  // The same rule for the ProRes profile: the slider stops at 5 and the text keeps the stored 9.
  f.s().form.prores_profile = 9;
  b = body(f.s(), reference_output_body);
  // Must be fetched again after the rebuild, because the earlier pointers referred to the tree
  // that was just replaced.
  sliders = testing::all_of(b, ElementKind::Slider);
  ASSERT_EQ(sliders.size(), 1u);
  EXPECT_EQ(sliders[0]->value, 5);
  EXPECT_NE(shell::find_text(b, "ProRes Profile"), nullptr);
  EXPECT_NE(shell::find_text(b, "9"), nullptr);

  // GIF has no quality slider; a frame rate field is expected in its place, and the CRF label must
  // go too.
  f.s().form.codec = Codec::Gif;
  b = body(f.s(), reference_output_body);
  EXPECT_TRUE(testing::all_of(b, ElementKind::Slider).empty());
  EXPECT_NE(testing::row_input(b, "GIF FPS"), nullptr);
  EXPECT_EQ(shell::find_text(b, "CRF"), nullptr);
}

TEST(ReferenceOutput, DisabledControlsLockOnlyTheFields) {
  // A probe disables the controls while the dispatcher still takes the
  // choices; a running job's gate drops them, so they are built inert then.
  ReferenceFixture f;
  f.s().form.reference_output_mode = 1;
  for (bool job : {false, true}) {
    SCOPED_TRACE(job ? "job" : "probe");
    // Exactly one of the two flags is set in each pass, so the probe and the job are tested apart.
    f.s().jobs.probe.running = !job;
    f.s().jobs.job.running = job;
    const Element b = body(f.s(), reference_output_body);
    EXPECT_FALSE(testing::row_input(b, "너비 (원본)")->on_text);
    EXPECT_FALSE(testing::row_input(b, "높이 (자동)")->on_text);
    // Here the two states differ: the pick list and slider stay live during a probe and are inert
    // during a job, while the size fields above are locked in both.
    EXPECT_EQ(static_cast<bool>(testing::pick_lists(b).at(0)->on_text), !job);
    const auto sliders = testing::all_of(b, ElementKind::Slider);
    // Asserted rather than expected, because the callback is called right below and an empty one
    // would throw.
    ASSERT_EQ(static_cast<bool>(sliders.at(0)->on_slide), !job);
    if (!job) {
      EXPECT_EQ(std::get<msg::CrfChanged>(sliders[0]->on_slide(23)).value, 23);
    }
  }
}

// Shows which scene tools need a prepared preview. Analysing and splitting do; merging,
// sensitivity and minimum length work on the scene list or on settings and stay live without it.
TEST(ReferenceScenes, ReadinessSplitsTheRules) {
  ReferenceFixture f;
  f.ready();
  give_scenes(f.s(), 2);
  f.s().form.selected_scene = 0;
  for (bool ready : {true, false}) {
    SCOPED_TRACE(ready);
    // Readiness hangs on the preview's link matching the entered one, so swapping this single
    // string turns it on and off with everything else unchanged.
    f.s().preview.reference_preview.link_text = ready ? testing::kReferenceLink : "https://x";
    const Element b = body(f.s(), reference_scene_body);
    EXPECT_NE(shell::find_text(b, "레퍼런스 씬 분할"), nullptr);
    EXPECT_EQ(shell::find_text(b, "프리뷰를 준비하면 구간을 편집할 수 있습니다.") != nullptr,
              !ready);
    EXPECT_EQ(press_index(testing::find_button(b, "씬 분석")),
              ready ? static_cast<int>(msg::AnalyzeScenes::kIndex) : kOff);
    EXPECT_EQ(press_index(testing::find_button(b, "현재 위치 분할")),
              ready ? static_cast<int>(msg::SplitSceneAtPlayhead::kIndex) : kOff);
    EXPECT_EQ(press_index(testing::find_button(b, "인접 씬 병합")),
              static_cast<int>(msg::MergeSelectedScene::kIndex));
    EXPECT_TRUE(testing::row_input(b, "감도")->on_text);
    EXPECT_TRUE(testing::row_input(b, "최소 길이(초)")->on_text);
    EXPECT_NE(shell::find_text(b, "배치 내보내기"), nullptr);
    EXPECT_EQ(shell::find_text(b, "2개 씬"), nullptr);
  }
  // Leaves scene 0 selected and valid but without a neighbour, so merging has nothing to join. The
  // loop ended in the not-ready state, where merging was still live, so the scene count is what
  // turns it off.
  f.s().form.scenes.resize(1);
  const Element one_scene = body(f.s(), reference_scene_body);
  EXPECT_EQ(press_index(testing::find_button(one_scene, "인접 씬 병합")), kOff);
}

TEST(ReferenceScenes, OneBoxPerScene) {
  ReferenceFixture f;
  // The 150 scenes end at 525 seconds, below the 600 passed here.
  f.ready(600);
  give_scenes(f.s(), 150);
  f.s().form.scene_export_scope = "checked_scenes";
  f.s().form.checked_scenes = {1};
  const Element b = body(f.s(), reference_scene_body);
  const auto boxes = testing::all_of(b, ElementKind::CheckBox);
  // Guards the fixed indices used below. All 150 scenes get a box, although a batch of 121 checked
  // scenes is refused in the action table.
  ASSERT_EQ(boxes.size(), 150u);
  // Labels count from 1 while indices count from 0, so box 0 reads 컷 1 and box 149 must report
  // index 149. Times are shown with two decimals.
  EXPECT_EQ(boxes[0]->text, "컷 1 · 0.00–3.50");
  EXPECT_EQ(boxes[0]->font_size, 12.0f);
  EXPECT_FALSE(boxes[0]->checked);
  EXPECT_TRUE(boxes[1]->checked);
  ASSERT_TRUE(boxes[149]->on_toggle);
  const Message m = boxes[149]->on_toggle(true);
  EXPECT_EQ(std::get<msg::SceneChecked>(m).index, 149u);
}

// Choosing a result file needs a ready segment, and returning to automatic naming also needs a
// file already chosen. A probe turns both off and locks the number fields.
TEST(ReferenceDetails, ButtonsFollowReadinessChoiceAndJobs) {
  struct Case {
    const char* name;
    void (*setup)(ReferenceFixture&);
    int choose;
    int automatic;
    bool fields;
  };
  const Case cases[] = {
      {"whole video", [](ReferenceFixture& f) { f.link(); }, kOff, kOff, true},
      {"segment ready", [](ReferenceFixture& f) { f.ready(); },
       static_cast<int>(msg::ClipSaveRequested::kIndex), kOff, true},
      {"file chosen",
       [](ReferenceFixture& f) {
         f.ready();
         f.s().form.output_target_chosen = true;
       },
       static_cast<int>(msg::ClipSaveRequested::kIndex),
       static_cast<int>(msg::ClearOutputFile::kIndex), true},
      {"probing",
       [](ReferenceFixture& f) {
         f.ready();
         f.s().form.output_target_chosen = true;
         f.s().jobs.probe.running = true;
       },
       kOff, kOff, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReferenceFixture f;
    c.setup(f);
    const Element b = body(f.s(), reference_details_body);
    EXPECT_EQ(press_index(testing::find_button(b, "결과 파일 저장 위치")), c.choose);
    EXPECT_EQ(press_index(testing::find_button(b, "자동 저장")), c.automatic);
    EXPECT_EQ(static_cast<bool>(testing::row_input(b, "타임코드 FPS")->on_text), c.fields);
    EXPECT_EQ(static_cast<bool>(testing::row_input(b, "시작 프레임")->on_text), c.fields);
    // The check boxes and the pick list stay live in all four rows, including the one with a probe
    // running.
    for (const Element* box : testing::all_of(b, ElementKind::CheckBox))
      EXPECT_TRUE(box->on_toggle) << box->text;
    ASSERT_EQ(testing::pick_lists(b).size(), 1u);
    EXPECT_TRUE(testing::pick_lists(b)[0]->on_text);
    EXPECT_TRUE(testing::pick_lists(b)[0]->selected_option);
  }
}

TEST(ReferencePanel, TextsAreTranslated) {
  namespace t = reference_panel_text;
  // The scene label is listed in its raw form with {count}, because the translation is looked up
  // before the number is filled in. The English panel at the end checks the filled result.
  testing::expect_translated({t::kTitle,
                              t::kOutputTab,
                              t::kScenesTab,
                              t::kDetailsTab,
                              t::kSaveTo,
                              t::kDefault,
                              "씬 일괄 내보내기 · {count}개",
                              t::kExportSegment,
                              t::kDownload,
                              t::kRunning,
                              t::kCancel,
                              t::kComplete,
                              t::kOpenResult,
                              t::kDownloadQuality,
                              t::kOutputFormat,
                              t::kWidth,
                              t::kHeight,
                              t::kProresProfile,
                              t::kScenesTitle,
                              t::kPrepareFirst,
                              t::kBatchExport,
                              t::kResolution,
                              t::kTimecodeFps,
                              t::kStartFrame,
                              t::kTimecode,
                              t::kFrameNumber,
                              t::kChooseFile,
                              t::kAutoFile,
                              "MP4 영상+음악",
                              "영상만 (MP4)",
                              "음악만 (MP3)"});
  ReferenceFixture f;
  f.s().settings.language = UiLanguage::En;
  f.ready();
  // With the segment ready, this tab makes the action the scene batch. No scenes were added, so
  // the count is 0.
  f.s().nav.reference_panel_section = 1;
  const Element panel = reference_panel(f.s());
  EXPECT_NE(shell::find_text(panel, "Export Scenes · 0"), nullptr);
}

}  // namespace
}  // namespace velk::views
