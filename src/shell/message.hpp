/*
 * Turns one X-macro table into a closed message type and the lookup arrays that describe it. Each
 * pass over the table defines a small macro, expands every row through it and undefines it again,
 * so the structs, the variant's alternatives and the arrays share one row order. A message's
 * index() is therefore also its subscript in the arrays. The gate sets are bitsets over the same
 * numbers, filled from the gate array on first use. Adding a row means renumbering the rows after
 * it and raising kMessageCount, which the static assertions enforce.
 */
#pragma once
// The desktop's messages: every user action, mapped key, periodic tick and
// task result reaches the dispatcher as one Message. The 152 variants come
// from one table below (index, name, family, gate flags, payload); the
// structs, the std::variant, the names, the families and the gate bitsets are
// all generated from it, and every row's position is checked at compile time.
//
// Gate flags: U passes the update gate (while the app update lock is held),
// J passes the job gate (while a job runs), B skips both gates.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "shell/shell_types.hpp"

namespace velk::shell {

namespace fs = std::filesystem;

// The families of the message table.
enum class MessageFamily : std::uint8_t {
  // Gates are set per row, not per family: here FileDropped passes the job gate, while
  // PickInputFiles passes neither gate.
  files,
  // No row of this family has a gate flag, so form edits pass neither the update gate nor the job
  // gate.
  form,
  editor,
  // CancelJob is the one row here with gate flags (UJ), so a job can be cancelled while it runs
  // but the messages that start one do not pass.
  jobs,
  reference,
  navigation,
  library,
  clipboard,
  logs,
  diagnostics,
  // Every row of this family carries B, and no row outside it does.
  feedback,
  settings,
  app_update,
  tools,
  // Holds only Tick, which passes both gates so that periodic work goes on during a job or an
  // update.
  timer,
  // Holds only Ignored, which has no payload and passes no gate.
  frame,
  presets,
};

// The content of a multi-line text editor after one edit action.
struct TextEditorAction {
  std::string text;
  bool operator==(const TextEditorAction&) const = default;
};

// What loading a background image gave: an image, nothing to load (absent),
// or a failure text.
using BackgroundImageLoadResult = Result<std::optional<ImageHandle>>;

// Shares no bit with any flag, so a row with this value lands in none of the three gate sets.
inline constexpr std::uint8_t kGateNone = 0;
// The flags are separate bits so that one row can carry several: U and J together give 1 | 2 = 3,
// and a test with & finds either one.
inline constexpr std::uint8_t kGateUpdate = 1;  // U
inline constexpr std::uint8_t kGateJob = 2;     // J
// A bit of its own, not a shorthand for U and J: a row marked B has the value 4 and is absent from
// both the update set and the job set.
inline constexpr std::uint8_t kGateBypass = 4;  // B

// Removes the parentheses around a payload. They keep the member list one macro argument even if
// it contains a comma; written directly before the payload, this macro becomes a call that yields
// the bare members, and for () it yields nothing.
#define VELK_MSG_STRIP(...) __VA_ARGS__
// The name ends in the underscore on purpose: pasting an empty gates column onto VELK_G_ gives
// exactly this macro, so a row without flags still has a value.
#define VELK_G_ kGateNone
#define VELK_G_U kGateUpdate
#define VELK_G_J kGateJob
// A combination needs its own macro because the column is pasted as one token. Only UJ exists, so
// a row written JU would not compile.
#define VELK_G_UJ (kGateUpdate | kGateJob)
#define VELK_G_B kGateBypass

// clang-format off
#define VELK_MESSAGE_TABLE(X) \
  X(0, LibraryDragStarted, files, , (fs::path path; float press_x = 0; float press_y = 0;)) \
  X(1, DragOutFinished, files, UJ, (std::optional<std::string> error; bool handed_over = false;)) \
  X(2, FileDropped, files, J, (fs::path path;)) \
  X(3, PickInputFiles, files, , ()) \
  X(4, InputsPicked, files, , (std::optional<std::vector<fs::path>> paths;)) \
  X(5, InputSelected, form, , (std::size_t index = 0;)) \
  X(6, InputMoved, form, , (std::int32_t step = 0;)) \
  X(7, InputRemoved, form, , ()) \
  X(8, GridPageChanged, form, , (std::int32_t step = 0;)) \
  X(9, GridAutoArrange, form, , ()) \
  X(10, GridOutputSizeSelected, form, , (std::string text;)) \
  X(11, ReferenceEditDownload, jobs, , ()) \
  X(12, ReferenceSegmentExport, jobs, , ()) \
  X(13, ReferenceEditAssets, jobs, , ()) \
  X(14, TimelineDragged, editor, , (double time = 0; std::uint8_t part = 0;)) \
  X(15, FocusMove, navigation, , (bool backwards = false;)) \
  X(16, EditorLabelModeToggled, form, , (bool on = false;)) \
  X(17, SceneStripPressed, editor, , (std::uint64_t scene = 0;)) \
  X(18, SplitSceneAtPlayhead, editor, , ()) \
  X(19, MergeSelectedScene, editor, , ()) \
  X(20, SnapToggled, form, , (bool on = false;)) \
  X(21, ClipSaveRequested, editor, , ()) \
  X(22, OutputFilePicked, form, , (std::optional<fs::path> path;)) \
  X(23, ScrubThumbnailsRequested, form, , ()) \
  X(24, PlayPause, editor, , ()) \
  X(25, StepFrame, editor, , (std::int32_t step = 0;)) \
  X(26, SetInPoint, editor, , ()) \
  X(27, SetOutPoint, editor, , ()) \
  X(28, TrimStartEdited, editor, , (std::string text;)) \
  X(29, TrimEndEdited, editor, , (std::string text;)) \
  X(30, CodecSelected, form, , (std::uint8_t value = 0;)) \
  X(31, CrfChanged, form, , (std::uint8_t value = 0;)) \
  X(32, WidthChanged, form, , (std::string text;)) \
  X(33, HeightChanged, form, , (std::string text;)) \
  X(34, ResizePresetSelected, form, , (std::string text;)) \
  X(35, TimecodeToggled, form, , (bool on = false;)) \
  X(36, FrameNumberToggled, form, , (bool on = false;)) \
  X(37, GifFpsChanged, form, , (std::string text;)) \
  X(38, GifLoopToggled, form, , (bool on = false;)) \
  X(39, GifQualitySelected, form, , (std::uint8_t value = 0;)) \
  X(40, ProresProfileSelected, form, , (std::uint8_t value = 0;)) \
  X(41, WorkersChanged, form, , (std::string text;)) \
  X(42, RetriesChanged, form, , (std::string text;)) \
  X(43, StartClipEncode, jobs, , ()) \
  X(44, CancelJob, jobs, UJ, ()) \
  X(45, RevealOutput, files, J, ()) \
  X(46, Tick, timer, UJ, ()) \
  X(47, TabSelected, navigation, UJ, (std::uint8_t tab = 0;)) \
  X(48, ConversionKindSelected, form, , (std::uint8_t kind = 0;)) \
  X(49, OpenMediaDialog, files, , ()) \
  X(50, MediaPicked, files, , (std::optional<std::vector<fs::path>> paths;)) \
  X(51, PickOutputFolder, form, , ()) \
  X(52, ResetOutputFolder, form, , ()) \
  X(53, ClearOutputFile, form, , ()) \
  X(54, OutputFolderPicked, form, , (std::optional<fs::path> path;)) \
  X(55, FpsChanged, form, , (std::string text;)) \
  X(56, FirstFrameChanged, form, , (std::string text;)) \
  X(57, ImageFormatSelected, form, , (std::uint8_t value = 0;)) \
  X(58, JpegQualityChanged, form, , (std::string text;)) \
  X(59, ColumnsChanged, form, , (std::string text;)) \
  X(60, RowsChanged, form, , (std::string text;)) \
  X(61, GridBackgroundChanged, form, , (std::string text;)) \
  X(62, GridFilenameToggled, form, , (bool on = false;)) \
  X(63, CellWidthChanged, form, , (std::string text;)) \
  X(64, CellHeightChanged, form, , (std::string text;)) \
  X(65, ColorPurposeSelected, form, , (std::uint8_t value = 0;)) \
  X(66, ColorSpaceSearchChanged, form, , (std::string text;)) \
  X(67, ResetOcioConfig, form, , ()) \
  X(68, PickOcioConfig, form, , ()) \
  X(69, OcioConfigPicked, form, , (std::optional<fs::path> path;)) \
  X(70, InputSpaceSelected, form, , (std::string text;)) \
  X(71, OutputSpaceSelected, form, , (std::string text;)) \
  X(72, ThresholdChanged, form, , (std::string text;)) \
  X(73, MinimumChanged, form, , (std::string text;)) \
  X(74, AnalyzeScenes, jobs, , ()) \
  X(75, ExportScenes, jobs, , ()) \
  X(76, SceneExportScopeSelected, form, , (std::string text;)) \
  X(77, SceneChecked, form, , (std::size_t index = 0; bool checked = false;)) \
  X(78, SceneBatchFormatSelected, form, , (std::uint8_t choice = 0;)) \
  X(79, StartConversion, jobs, , ()) \
  X(80, PlaneChanged, form, , (std::string text;)) \
  X(81, AllPlanesToggled, form, , (bool on = false;)) \
  X(82, ReferenceLinkEdited, reference, , (std::string text;)) \
  X(83, QualityChanged, form, , (std::string text;)) \
  X(84, RefreshReferenceLink, reference, , ()) \
  X(85, ReferenceOutputModeSelected, form, , (std::uint8_t choice = 0;)) \
  X(86, ReferencePanelSectionSelected, navigation, J, (std::uint8_t section = 0;)) \
  X(87, WorkflowSettingsSectionSelected, navigation, J, (std::uint8_t section = 0;)) \
  X(88, SettingsSectionSelected, navigation, J, (std::uint8_t section = 0;)) \
  X(89, LogsViewSelected, navigation, J, (std::uint8_t view = 0;)) \
  X(90, StartDownload, jobs, , ()) \
  X(91, LibraryItemActivated, library, , (fs::path path;)) \
  X(92, OpenOutputFolder, files, , (fs::path path;)) \
  X(93, LibraryMenuToggled, library, , (fs::path path;)) \
  X(94, LibraryMenuClosed, library, , ()) \
  X(95, LibraryMenuAction, library, , (fs::path path; std::string action;)) \
  X(96, LibraryPreviewToggled, library, , (fs::path path; std::uint8_t value = 0;)) \
  X(97, WindowFocusChanged, navigation, UJ, (bool focused = false;)) \
  X(98, LibraryShowMissingToggled, library, , (std::uint8_t value = 0;)) \
  X(99, RemoveLibraryItem, library, , (fs::path path;)) \
  X(100, ClearLibrary, library, , ()) \
  X(101, UndoLibraryChange, library, , ()) \
  X(102, LibraryTypeFilterChanged, library, , (std::string text;)) \
  X(103, LibraryViewToggled, library, , (std::uint8_t value = 0;)) \
  X(104, LibraryPageStep, library, , (std::int32_t step = 0;)) \
  X(105, CopyText, clipboard, J, (std::string text;)) \
  X(106, CopyGif, clipboard, , (fs::path path;)) \
  X(107, RevealPath, files, , (fs::path path;)) \
  X(108, ClearLog, logs, , ()) \
  X(109, SaveDiagnosticReport, diagnostics, , ()) \
  X(110, PreviewFeedback, feedback, B, ()) \
  X(111, EditFeedbackAgain, feedback, B, ()) \
  X(112, SetFeedbackDescription, feedback, B, (std::string text;)) \
  X(113, FeedbackDescriptionEdited, feedback, B, (TextEditorAction action;)) \
  X(114, FeedbackStepsEdited, feedback, B, (TextEditorAction action;)) \
  X(115, FeedbackCategorySelected, feedback, B, (std::string key;)) \
  X(116, FeedbackAreaSelected, feedback, B, (std::string key;)) \
  X(117, FeedbackContactChanged, feedback, B, (std::string text;)) \
  X(118, FeedbackDiagnosticsToggled, feedback, B, (bool on = false;)) \
  X(119, SetFeedbackSteps, feedback, B, (std::string text;)) \
  X(120, ErrorReportingToggled, settings, , (bool on = false;)) \
  X(121, FeedbackConfirmToggled, feedback, B, (bool on = false;)) \
  X(122, SendFeedback, feedback, B, ()) \
  X(123, CancelFeedbackSend, feedback, B, ()) \
  X(124, CleanUpdateCache, app_update, , ()) \
  X(125, DiagnosticSaved, diagnostics, UJ, (std::optional<fs::path> path; std::string text;)) \
  X(126, RepairTools, tools, , (std::string target;)) \
  X(127, RollbackTools, tools, , ()) \
  X(128, CheckTools, tools, , ()) \
  X(129, CheckUpdate, app_update, J, ()) \
  X(130, DownloadUpdate, app_update, J, ()) \
  X(131, Ignored, frame, , ()) \
  X(132, UpdateContinue, app_update, , (std::uint64_t job_id = 0;)) \
  X(133, PrepareInstall, app_update, , ()) \
  X(134, PrepareRestore, app_update, , ()) \
  X(135, CancelUpdate, app_update, UJ, ()) \
  X(136, CancelToolJob, tools, J, ()) \
  X(137, ToolPathDetailsToggled, settings, , (bool on = false;)) \
  X(138, AutoCopyGifToggled, settings, , (bool on = false;)) \
  X(139, ThemeChosen, settings, , (std::uint8_t theme = 0;)) \
  X(140, OpenBackgroundImageDialog, settings, , ()) \
  X(141, BackgroundImagePicked, settings, UJ, (std::optional<fs::path> path;)) \
  X(142, BackgroundImageLoaded, settings, UJ, (BackgroundImageLoadResult result; fs::path path; std::uint64_t id = 0;)) \
  X(143, BackgroundImageReset, settings, , ()) \
  X(144, LanguageChosen, settings, , (std::uint8_t language = 0;)) \
  X(145, LibrarySearchChanged, library, , (std::string text;)) \
  X(146, PresetNameChanged, presets, , (std::string text;)) \
  X(147, PresetPanelToggled, presets, , (bool open = false;)) \
  X(148, ApplyBuiltinPreset, presets, , (std::string name;)) \
  X(149, SavePreset, presets, , ()) \
  X(150, ApplySavedPreset, presets, , (std::string name;)) \
  X(151, SaveDefaults, settings, , ())
// clang-format on

inline constexpr std::size_t kMessageCount = 152;

namespace msg {
// Each row becomes an aggregate whose only non-static members are the payload, so it can be
// brace-initialised in column order. kIndex is static: it takes no room in the object and gives
// the message number from the type alone.
#define VELK_MSG_STRUCT(idx, Name, family, gates, payload) \
  struct Name {                                            \
    static constexpr std::size_t kIndex = idx;             \
    VELK_MSG_STRIP payload                                 \
  };
// Expanded inside `msg` so that the short row names, such as Tick or Ignored, stay out of the
// enclosing namespace.
VELK_MESSAGE_TABLE(VELK_MSG_STRUCT)
#undef VELK_MSG_STRUCT
}  // namespace msg

// Drops everything up to the first comma. Each row of the alternatives pass expands to a comma
// followed by a type, so the list starts with an empty argument: ", msg::A, msg::B" becomes
// "msg::A, msg::B".
#define VELK_MSG_DROP_FIRST_I(first, ...) __VA_ARGS__
// The extra step is needed because the table arrives as a single argument. It is expanded here
// first, and only on the second call do its commas separate arguments.
#define VELK_MSG_DROP_FIRST(...) VELK_MSG_DROP_FIRST_I(__VA_ARGS__)
// The comma leads because a row cannot tell whether it is the last one, and a trailing comma would
// be harder to remove.
#define VELK_MSG_ALT(idx, Name, family, gates, payload) , msg::Name
// One alternative per table row; the alternative's index is the message number.
using MessageVariant = std::variant<VELK_MSG_DROP_FIRST(VELK_MESSAGE_TABLE(VELK_MSG_ALT))>;
#undef VELK_MSG_ALT

// The variant with its copy, move and destruction compiled once, in
// message.cpp: instantiated inline they cost every file that copies an element
// tree about two minutes of compiling. std::get, std::get_if,
// std::holds_alternative and std::visit take it as the variant it is.
class Message : public MessageVariant {
 public:
  // Holds alternative 0, a LibraryDragStarted with an empty path and zero coordinates. There is no
  // neutral empty state, so a default message must be overwritten before it is dispatched.
  Message();
  // Takes whatever the variant itself could be built from. Message is excluded because this
  // forwarding constructor would otherwise be a better match than the copy constructor for a
  // non-const Message.
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Message> &&
             std::is_constructible_v<MessageVariant, T &&>)
  Message(T&& alt) : MessageVariant(std::forward<T>(alt)) {}  // NOLINT: implicit like the variant's
  // Copies the payload into a local and then moves it into place, so a failed allocation happens
  // before the emplace. A source without a value matches no case and gives the default message 0.
  Message(const Message& other);
  // The source keeps its alternative and index, with a moved-from payload. Being noexcept lets a
  // std::vector move its messages when it grows instead of copying them.
  Message(Message&& other) noexcept;
  // Makes a full copy first and then moves it in, so the target keeps its old message if copying
  // throws.
  Message& operator=(const Message& other);
  // Destroys this object and constructs it again in the same place. That relies on the move
  // constructor never throwing, and on the self-assignment test, without which the source would be
  // destroyed before it is read.
  Message& operator=(Message&& other) noexcept;
  // Assigning an alternative goes through a new message, so no file but
  // message.cpp instantiates the variant's own assignments.
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Message> &&
             std::is_constructible_v<MessageVariant, T &&>)
  Message& operator=(T&& alt) {
    // The temporary is complete before the old alternative is destroyed, so assigning a payload
    // taken from this very message works.
    return *this = Message(std::forward<T>(alt));
  }
  // Not virtual, so a heap-allocated Message must be deleted as a Message and not through a
  // pointer to MessageVariant.
  ~Message();
};

// Rows run from 0 to 151, so the count is one more than the last number. Adding or removing a row
// without changing kMessageCount stops the build here.
static_assert(std::variant_size_v<MessageVariant> == kMessageCount);
// Compares the written number with the row's real position. If a row were inserted before
// ClearLibrary without renumbering, ClearLibrary would sit at position 101 while still saying 100,
// and the build would stop.
#define VELK_MSG_CHECK(idx, Name, family, gates, payload)                                     \
  static_assert(std::is_same_v<std::variant_alternative_t<idx, MessageVariant>, msg::Name> && \
                msg::Name::kIndex == idx);
// The arrays below are filled in row order without looking at idx, so this check is also what
// makes the written numbers valid subscripts into them.
VELK_MESSAGE_TABLE(VELK_MSG_CHECK)
#undef VELK_MSG_CHECK

// The variant's name ("TabSelected"), family and gate flags, by message number.
#define VELK_MSG_NAME(idx, Name, family, gates, payload) std::string_view{#Name},
inline constexpr std::array<std::string_view, kMessageCount> kMessageNames = {
    VELK_MESSAGE_TABLE(VELK_MSG_NAME)};
#undef VELK_MSG_NAME
// The family column is used as an enumerator name, so a misspelt family is a compile error.
#define VELK_MSG_FAMILY(idx, Name, family, gates, payload) MessageFamily::family,
inline constexpr std::array<MessageFamily, kMessageCount> kMessageFamilies = {
    VELK_MESSAGE_TABLE(VELK_MSG_FAMILY)};
#undef VELK_MSG_FAMILY
// Pastes the gates column onto VELK_G_: Tick's UJ becomes VELK_G_UJ, the value 3, and an empty
// column becomes VELK_G_, the value 0. The | yields an int, which the braces accept because the
// constant fits in a byte.
#define VELK_MSG_GATES(idx, Name, family, gates, payload) std::uint8_t{VELK_G_##gates},
inline constexpr std::array<std::uint8_t, kMessageCount> kMessageGates = {
    VELK_MESSAGE_TABLE(VELK_MSG_GATES)};
#undef VELK_MSG_GATES

using MessageSet = std::bitset<kMessageCount>;
// The variants that pass the update gate, the job gate, and that skip both.
const MessageSet& update_gate_passes();
// Tests only the J bit, so UJ rows are in this set and in the update set. The set is built on the
// first call and the reference stays valid until the program ends.
const MessageSet& job_gate_passes();
// Has to be consulted besides the other two: SendFeedback has the value 4, and 4 & 1 and 4 & 2 are
// both 0, so neither of those sets contains it.
const MessageSet& gate_bypass();

// The message must hold a value, because a valueless variant's index lies far outside the array.
// The view points to a string literal and outlives the message.
inline std::string_view message_name(const Message& m) { return kMessageNames[m.index()]; }

// A copy field by field (texts, paths and lists copied; image handles shared).
Message clone_message(const Message& m);

}  // namespace velk::shell
