/*
 * Keeps a bounded log of a run and writes bug reports as JSON files. append_log_ring maintains the
 * byte count along with the entries. write_bug_bundle gathers the environment, lets bug_bundle
 * build the JSON, redacts it, and writes it to a temporary file that is published under the final
 * name only once complete.
 */
#include "updates/diagnostics.hpp"

#include <utility>

#include "base/file_ops.hpp"
#include "base/identity.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/redaction.hpp"
#include "engine/file_publish.hpp"
#include "records/date.hpp"

namespace velk::updates {

namespace fs = std::filesystem;
using nlohmann::json;

void append_log_ring(LogRing& ring, std::string entry) {
  if (entry.size() > kLogRingEntryLimit) {
    // Keeps the last 65,536 bytes, then moves forward past continuation bytes. For 65,540 bytes
    // the cut starts at 4; if a three-byte character covers bytes 3 to 5, it moves on to 6.
    std::size_t cut = entry.size() - kLogRingEntryLimit;
    while (cut < entry.size() && (static_cast<unsigned char>(entry[cut]) & 0xC0) == 0x80) ++cut;
    entry.erase(0, cut);
    ring.truncated = true;
  }
  ring.total += entry.size();
  ring.entries.push_back(std::move(entry));
  // The newest entry alone always fits, so the loop ends before the ring is empty. At 65,000
  // bytes, adding 1,000 gives 66,000, and the oldest go until at most 65,536 remain.
  while (ring.entries.size() > kLogRingEntries || ring.total > kLogRingTotalLimit) {
    ring.total -= ring.entries.front().size();
    ring.entries.pop_front();
    ring.truncated = true;
  }
}

json bug_bundle(const std::string& executable_name, const std::vector<std::string>& arguments,
                const json& payload, const std::string& cwd_text, std::uint64_t unix_seconds) {
  // The command text is joined without quoting, so an argument with a space is only recognisable
  // in the "arguments" array. Without arguments the trailing space stays.
  std::string command = executable_name + " ";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) command += ' ';
    command += arguments[i];
  }
  json bundle = json::object();
  bundle["arguments"] = arguments;
  bundle["cliVersion"] = std::string(identity::kVersion);
  bundle["command"] = std::move(command);
  bundle["environment"] = {{"arch", std::string(identity::kArch)},
                           {"cwd", cwd_text},
                           {"platform", std::string(identity::kPlatform)},
                           {"runtime", std::string(identity::kRuntime)}};
  bundle["generatedAt"] = date::format_iso_utc(unix_seconds);
  bundle["payload"] = payload;
  bundle["schema"] = std::string(kBugBundleSchema);
  return bundle;
}

Result<json> write_bug_bundle(const fs::path& report_path,
                              const std::vector<std::string>& arguments, const json& payload) {
  auto absolute = paths::absolute_cli_path(report_path);
  if (!absolute) return fail(absolute.error());
  const fs::path executable = platform::executable_path();
  if (executable.empty()) return fail(platform::last_os_error_text());
  auto cwd = platform::current_dir();
  // An unknown current folder does not stop the report; the error text takes its place.
  const std::string cwd_text = cwd ? paths::to_text(*cwd) : cwd.error();
  json bundle = bug_bundle(paths::file_name(executable), arguments, payload, cwd_text,
                           platform::unix_seconds_now());
  // Nothing secret leaves in a bundle: links with their credentials, header
  // values and the home folder's path are redacted before anything is written.
  redaction::redact_json_strings(bundle, platform::env("HOME").value_or(""));

  // A path without a parent, or whose parent folder is missing, has nowhere to go.
  const fs::path folder = absolute->parent_path();
  std::error_code ec;
  if (folder.empty() || !absolute->has_filename() || !fs::is_directory(folder, ec)) {
    return fail(std::string(diagnostics_text::kNoParentFolder));
  }
  const fs::path tmp_path = file_ops::random_sibling(folder, ".tmp");
  const int fd = platform::create_exclusive(tmp_path);
  if (fd < 0) return fail(platform::os_error_text(-fd));
  // Takes charge of the path only after exclusive creation succeeded, so a file that was already
  // there is not removed.
  TempFile temporary(tmp_path);  // removed on every way out unless published
  {
    // The inner block closes the descriptor before the file is published.
    platform::UniqueFd file(fd);
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    const std::string text = bundle.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (int err = platform::write_all(file.get(), text); err != 0) {
      return fail(platform::os_error_text(err));
    }
  }
  if (auto published = publish_file(std::move(temporary), *absolute, CancelFlag()); !published) {
    return fail(published.error());
  }
  // The caller gets the redacted bundle, the same one that was written.
  return json{{"report", bundle}, {"reportFile", paths::to_text(*absolute)}};
}

}  // namespace velk::updates
