#pragma once
// yt-dlp: the resolved tool with what its version understands, the first
// arguments of every run, the user messages of its failures, and the
// metadata query of one reference link.
//
// Every yt-dlp run begins with "--ignore-config" and, when the resolved
// yt-dlp lists "--js-runtimes" in its "--help" and the tool search finds
// deno, "--js-runtimes" "deno:<path>"; the link is always the last
// argument, after "--". Whether a yt-dlp lists the option is learnt once
// per executable path and version text and kept for the process's life.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "engine/process.hpp"
#include "records/metadata.hpp"

namespace velk::downloads {

namespace ytdlp_text {
inline constexpr std::string_view kMetadataStage = "레퍼런스 정보 확인";
inline constexpr std::string_view kMetadataErrorPrefix = "영상 메타데이터 오류: ";
inline constexpr std::string_view kLoginNeeded =
    "로그인이 필요하거나 접근이 제한된 영상입니다. 공개 영상 링크인지 확인해주세요.";
inline constexpr std::string_view kNoVideoFound =
    "이 링크에서 다운로드할 수 있는 영상을 찾지 못했습니다. 지원되는 공개 영상 게시물인지 "
    "확인해주세요.";
inline constexpr std::string_view kDefaultTitle = "Reference";
}  // namespace ytdlp_text

// The option that names a JavaScript runtime to newer yt-dlp releases.
inline constexpr std::string_view kJsRuntimesOption = "--js-runtimes";

// A resolved yt-dlp: its absolute path, the version line it answered, and
// whether its "--help" lists kJsRuntimesOption.
struct YtDlpTool {
  std::filesystem::path path;
  std::string version;
  bool lists_js_runtimes = false;
};

// Resolves yt-dlp through the tool search (each candidate answers its
// version command) and learns whether it lists kJsRuntimesOption: one
// "--help" run (20 s, 4 MiB) the first time a path and version are seen,
// kept in memory afterwards (a failed run is not kept, so it is tried
// again). Failures: the tool search's messages, "취소됨" when `cancel` is set.
// Any thread; concurrent first uses of one tool wait for one "--help" run.
Result<YtDlpTool> resolve_ytdlp(const CancelFlag& cancel);

// Whether a "--help" text lists `option` as an option of its own (a whole
// word, not a part of a longer name such as "--no-js-runtimes").
bool help_lists_option(std::string_view help, std::string_view option);

// The first arguments of a run of `tool`, built anew for each run:
// "--ignore-config", then "--js-runtimes" and "deno:<path>" when the tool
// lists the option and deno resolves (a deno failure is dropped silently;
// deno is not looked for when the option is not listed).
std::vector<std::string> ytdlp_base_args(const YtDlpTool& tool, const CancelFlag& cancel);

// The user message of a failed yt-dlp run: the login message (any of
// "login", "log in", "sign in", "private", "cookies", "authentication",
// "429", ASCII letters compared without case) or the not-found message
// ("unsupported url", "no video formats", "no video could be found"), each
// followed by a line feed and `text`; otherwise `text` unchanged.
std::string classify_ytdlp_error(std::string_view text);

// The record of a yt-dlp JSON document: the fields of the first element of
// a non-empty "entries" array, else of the document itself; `id` is the
// reference id, and `link` (as the caller gave it) is the page address when
// the document names none. Missing or mistyped fields take their defaults.
metadata::Metadata metadata_from_ytdlp_json(const json::Value& document, std::string id,
                                            std::string_view link);

// Reads the metadata of one link: vets it (its message when refused; no
// tool is started), sends the stage "레퍼런스 정보 확인", resolves yt-dlp
// and runs it once with "--playlist-items" N, the base arguments,
// "--dump-single-json", "--skip-download", "--no-playlist",
// "--no-warnings", "--socket-timeout", "20", "--" and the link exactly as
// given. A failed run (cancel: "취소됨") is classify_ytdlp_error of the
// runner's message; output that is not JSON is "영상 메타데이터 오류: "
// and the reader's message. Blocks the calling thread; writes no file.
Result<metadata::Metadata> fetch_reference_metadata(std::string_view link, const CancelFlag& cancel,
                                                    const ProgressSender& progress);

}  // namespace velk::downloads
