/*
 * Matches a route name byte for byte and answers it. The health and version texts are written once
 * and reused, while the root and update answers are built on each call. Work that looks for tools
 * or empties the cache is wrapped as a job body and goes through run_query_job, which turns the
 * job's outcome into a response. The functions those bodies call take their resolver or cache
 * clearer as an argument and know nothing of routes or slots.
 */
#include "http/api_queries.hpp"

#include <array>
#include <optional>
#include <string>

#include "base/identity.hpp"
#include "downloads/reference_cache.hpp"
#include "http/api_jobs.hpp"
#include "http/api_operations.hpp"
#include "http/api_paths.hpp"
#include "http/api_router.hpp"
#include "records/date.hpp"

namespace velk::http {

namespace {

// The health answer's app name is not the root's, on purpose.
constexpr std::string_view kHealthApp = "Halvorix Media Suite";
constexpr std::string_view kServerMode = "web-app-server";
constexpr std::string_view kHealthPath = "/api/health";
constexpr std::string_view kRootUi = "Use the native desktop app";
constexpr std::string_view kPreviewCacheRequest = "output/youtube-preview-cache";
constexpr int kJobFailureStatus = 400;

// One row of the tool check: `key` is the member name in the answer, `tool` the name given to the
// resolver.
struct ToolKey {
  std::string_view key;
  std::string_view tool;
};

constexpr std::array<ToolKey, 4> kCheckedTools{{
    {"ffmpeg", "ffmpeg"},
    {"ocio", "ocioconvert"},
    {"oiio", "oiiotool"},
    {"ytdlp", "yt-dlp"},
}};

// The answers asked for most often are fixed for a port: each is written
// once per thread and port, not built again for every request.
const std::string& health_text(std::uint16_t port) {
  // Thread-local storage needs no lock, but the text behind the returned reference is rewritten
  // when the same thread asks for another port. The optional starts empty and so differs from
  // every port, even 0, which makes a thread's first call write the text.
  thread_local std::optional<std::uint16_t> written_for;
  thread_local std::string text;
  if (written_for != port) {
    text = api_json_text({{"app", kHealthApp},
                          {"mode", kServerMode},
                          {"ok", true},
                          {"port", port},
                          {"runtime", identity::kRuntime}});
    written_for = port;
  }
  return text;
}

const std::string& version_text() {
  static const std::string text = api_json_text({{"sourceVersion", identity::kFormerVersion},
                                                 {"updateCheckEnabled", false},
                                                 {"version", identity::kVersion}});
  return text;
}

ApiResponse run_query_job(const ApiState& state, const ApiJobBody& body) {
  // An empty optional means that no slot was free and the body did not run; a job that ran and
  // failed comes back as a response of its own.
  std::optional<ApiResponse> answer = run_media_job(state, body, kJobFailureStatus);
  if (!answer) return api_error_response(503, msg::kMediaSlotsBusy);
  return std::move(*answer);
}

}  // namespace

ApiQueryServices default_api_query_services() {
  ApiQueryServices services;
  services.clear_reference_cache = [](const fs::path& cache_root,
                                      const CancelFlag& cancel) -> Result<nlohmann::json> {
    Result<downloads::ReferenceCacheCleanup> cleanup =
        downloads::clear_reference_cache(cache_root, cancel);
    if (!cleanup) return fail(cleanup.error());
    return downloads::reference_cache_cleanup_to_json(*cleanup);
  };
  return services;
}

ApiResponse handle_api_root() {
  return api_json_response({{"app", identity::kFullName},
                            {"health", kHealthPath},
                            {"mode", kServerMode},
                            {"ui", kRootUi}});
}

nlohmann::json server_update_answer(std::uint64_t now) {
  return {{"checkedAt", date::format_iso_utc(now)},
          {"enabled", false},
          {"reason", msg::kNoServerUpdateCheck},
          {"updateAvailable", false}};
}

ApiResponse handle_api_get(const ApiState& state, std::string_view name) {
  if (name == "health") {
    return ApiResponse{200, std::string(kJsonContentType), health_text(state.port)};
  }
  if (name == "app-version") {
    return ApiResponse{200, std::string(kJsonContentType), version_text()};
  }
  if (name == "check-binaries") {
    // The tool check takes no cancel flag, so setting one does not shorten its loop over the
    // tools.
    return run_query_job(state, [](const CancelFlag&, const ProgressSender&) -> ApiJobResult {
      return api_check_binaries_job();
    });
  }
  if (name == "check-for-update") return api_json_response(server_update_answer(unix_now_secs()));
  return api_error_response(404, msg::kUnknownApiRoute);
}

ApiResponse handle_api_delete(const ApiState& state, std::string_view name,
                              const ApiQueryServices& services) {
  if (name != "youtube-preview-cache") return api_error_response(404, msg::kUnknownApiRoute);
  // `services` and `state` are captured by reference, so the job body must not outlive this call.
  return run_query_job(state, [&](const CancelFlag& cancel, const ProgressSender&) -> ApiJobResult {
    Result<nlohmann::json> cleared =
        api_preview_cache_job(state, cancel, services.clear_reference_cache);
    if (!cleared) return std::move(cleared).error();
    return std::move(*cleared);
  });
}

nlohmann::json api_check_binaries_job(const tools::ToolResolver& resolve) {
  nlohmann::json answer = nlohmann::json::object();
  for (const ToolKey& entry : kCheckedTools) {
    // Only success or failure is kept, so each key is present: when ffmpeg alone resolves,
    // "ffmpeg" is true and "ocio", "oiio" and "ytdlp" are false.
    answer[std::string(entry.key)] = static_cast<bool>(resolve(entry.tool));
  }
  return answer;
}

Result<nlohmann::json> api_preview_cache_job(const ApiState& state, const CancelFlag& cancel,
                                             const ClearReferenceCache& clear) {
  // The path guard runs first, so `clear` gets the canonical folder and is not called when the
  // path is refused.
  Result<fs::path> root = api_output_dir(state, std::string(kPreviewCacheRequest));
  if (!root) return fail(root.error());
  return clear(*root, cancel);
}

}  // namespace velk::http
