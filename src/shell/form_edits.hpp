#pragma once
// The form-edit messages of the Convert, Grid Maker and 레퍼런스 screens:
// each stores its raw value in the form (nothing is validated here; a start
// checks the form) and a few do a small follow-up: input thumbnails
// restarted, the chosen output file forgotten, colour spaces re-picked, a
// dialog opened, the settings saved. The folder messages of the output
// folder live with the output names (shell/output_paths.hpp).
//
// Threads: GUI thread only. Preview work starts through ShellServices.

#include <array>
#include <cstddef>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace form_edits_text {
inline constexpr std::string_view kGridHd = "HD · 1280×720";
inline constexpr std::string_view kGridFullHd = "Full HD · 1920×1080";
inline constexpr std::string_view kGrid4k = "4K · 3840×2160";
// The count of colour spaces of a newly set configuration.
inline constexpr std::string_view kOcioSpaces = "OCIO · {} 색공간";
}  // namespace form_edits_text

// The messages handled here, in message-table order.
inline constexpr std::array<std::size_t, 56> kFormEditMessages = {
    msg::InputSelected::kIndex,
    msg::InputMoved::kIndex,
    msg::InputRemoved::kIndex,
    msg::GridPageChanged::kIndex,
    msg::GridAutoArrange::kIndex,
    msg::GridOutputSizeSelected::kIndex,
    msg::EditorLabelModeToggled::kIndex,
    msg::SnapToggled::kIndex,
    msg::ScrubThumbnailsRequested::kIndex,
    msg::CodecSelected::kIndex,
    msg::CrfChanged::kIndex,
    msg::WidthChanged::kIndex,
    msg::HeightChanged::kIndex,
    msg::ResizePresetSelected::kIndex,
    msg::TimecodeToggled::kIndex,
    msg::FrameNumberToggled::kIndex,
    msg::GifFpsChanged::kIndex,
    msg::GifLoopToggled::kIndex,
    msg::GifQualitySelected::kIndex,
    msg::ProresProfileSelected::kIndex,
    msg::WorkersChanged::kIndex,
    msg::RetriesChanged::kIndex,
    msg::ConversionKindSelected::kIndex,
    msg::FpsChanged::kIndex,
    msg::FirstFrameChanged::kIndex,
    msg::ImageFormatSelected::kIndex,
    msg::JpegQualityChanged::kIndex,
    msg::ColumnsChanged::kIndex,
    msg::RowsChanged::kIndex,
    msg::GridBackgroundChanged::kIndex,
    msg::GridFilenameToggled::kIndex,
    msg::CellWidthChanged::kIndex,
    msg::CellHeightChanged::kIndex,
    msg::ColorPurposeSelected::kIndex,
    msg::ColorSpaceSearchChanged::kIndex,
    msg::ResetOcioConfig::kIndex,
    msg::PickOcioConfig::kIndex,
    msg::OcioConfigPicked::kIndex,
    msg::InputSpaceSelected::kIndex,
    msg::OutputSpaceSelected::kIndex,
    msg::ThresholdChanged::kIndex,
    msg::MinimumChanged::kIndex,
    msg::SceneExportScopeSelected::kIndex,
    msg::SceneChecked::kIndex,
    msg::SceneBatchFormatSelected::kIndex,
    msg::PlaneChanged::kIndex,
    msg::AllPlanesToggled::kIndex,
    msg::QualityChanged::kIndex,
    msg::ReferenceOutputModeSelected::kIndex,
    msg::ToolPathDetailsToggled::kIndex,
    msg::AutoCopyGifToggled::kIndex,
    msg::PresetNameChanged::kIndex,
    msg::PresetPanelToggled::kIndex,
    msg::ApplyBuiltinPreset::kIndex,
    msg::SavePreset::kIndex,
    msg::ApplySavedPreset::kIndex,
};

// Handles one message of kFormEditMessages (the gates already passed); a
// failure text is for the status line. Any other message: no effect.
Result<Task> form_edit_update(AppState& s, Message& m);

// Reads the configuration's colour spaces; on success keeps the current
// input and output spaces when the new list names them, else moves each to
// the first non-data space (the first space when all are data), stores the
// path, the list and an empty search text, runs the purpose step and, with
// no OpenColorIO error left, shows "OCIO · <n> 색공간". A read failure becomes
// the OpenColorIO error and the status; nothing else changes.
void set_ocio_config(AppState& s, const fs::path& path);

// Whether a scene-export scope can be chosen: "selected_range" always, the
// others only with detected scenes.
bool scene_scope_available(const AppState& s, std::string_view scope);

}  // namespace velk::shell
