/*
 * Converts batch records to JSON and back, and checks the queue's two settings. Writing goes
 * through one pair of templates, so the report file and the embedded value trees share their
 * members and differ in key order alone. Reading opens each value through a StructView with its
 * field list, takes the members in turn and then checks that the required ones were there; the
 * report reader calls the outcome reader for each job. The first failure ends either direction and
 * is handed to the caller, with no partial result.
 */
#include "records/batch_report.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/json_writer.hpp"
#include "base/text.hpp"

namespace velk::batch {

namespace {

using ojson = nlohmann::ordered_json;

// The order is part of the format: in the positional array form, element i is read as field i of
// these lists. So ["a.mov", "a.gif", null] is an outcome with that source, that output and no
// error.
constexpr std::array<std::string_view, 2> kReportFields = {"jobs", "cancelled"};
constexpr std::array<std::string_view, 3> kOutcomeFields = {"source", "output", "error"};

// Sets dst only once the value has proved to be a string, so a failed read leaves it as it was.
Result<void> read_path(fs::path& dst, const json::Value& v) {
  auto s = json::get_string(v);
  if (!s) return fail(std::move(s).error());
  dst = fs::path(std::move(*s));
  return ok();
}

// Builds an outcome object of either JSON type, members in declared order.
template <class J>
Result<J> outcome_tree(const Outcome& o) {
  // Both paths are converted before the object is started; either one can fail, and then no
  // half-filled object exists.
  auto source = json_writer::path_text(o.source);
  if (!source) return fail(std::move(source).error());
  auto output = json_writer::path_text(o.output);
  if (!output) return fail(std::move(output).error());
  J j = J::object();
  j["source"] = std::move(*source);
  j["output"] = std::move(*output);
  // A message is text; stray invalid bytes (from a tool's output) become U+FFFD.
  j["error"] = o.error ? J(text::lossy_utf8(*o.error)) : J(nullptr);
  return j;
}

// One outcome that cannot be written fails the whole report, so a caller does not get a list with
// jobs silently left out. J decides the key order: ordered_json keeps the order of insertion,
// nlohmann::json sorts its keys.
template <class J>
Result<J> report_tree(const BatchReport& report) {
  J jobs = J::array();
  for (const auto& o : report.jobs) {
    auto j = outcome_tree<J>(o);
    if (!j) return fail(std::move(j).error());
    jobs.push_back(std::move(*j));
  }
  J j = J::object();
  j["jobs"] = std::move(jobs);
  j["cancelled"] = report.cancelled;
  return j;
}

}  // namespace

// Uses the ordered JSON type because the insertion order in the templates is what puts "jobs"
// ahead of "cancelled" in the text.
Result<std::string> write_batch_report(const BatchReport& report) {
  auto tree = report_tree<ojson>(report);
  if (!tree) return fail(std::move(tree).error());
  return json_writer::dump_indented(*tree);
}

Result<nlohmann::json> outcome_to_json(const Outcome& outcome) {
  return outcome_tree<nlohmann::json>(outcome);
}

Result<nlohmann::json> batch_report_to_json(const BatchReport& report) {
  return report_tree<nlohmann::json>(report);
}

Result<Outcome> read_outcome(const json::Value& value) {
  auto view = json::StructView::open(value, "Outcome", kOutcomeFields);
  if (!view) return fail(std::move(view).error());
  Outcome out;
  // Takes a field by name for both forms. Whatever is not "source" or "output" is handled as
  // "error", which holds because the loops below pass names from kOutcomeFields and nothing else.
  auto read_field = [&](std::string_view key, const json::Value& v) -> Result<void> {
    if (key == "source") return read_path(out.source, v);
    if (key == "output") return read_path(out.output, v);
    if (v.is_null()) {
      out.error.reset();
      return ok();
    }
    auto s = json::get_string(v);
    if (!s) return fail(std::move(s).error());
    out.error = std::move(*s);
    return ok();
  };
  // Values are taken in document order, so the first bad one is reported.
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.items().size(); ++i) {
      if (auto r = read_field(kOutcomeFields[i], value.items()[i]); !r) return fail(r.error());
    }
    // Checked after the elements were read, so a short array with a bad element is reported for
    // that element and not for its length.
    if (value.items().size() < kOutcomeFields.size()) return view->invalid_length();
  } else {
    for (const auto& m : value.members()) {
      const auto* known = std::find(kOutcomeFields.begin(), kOutcomeFields.end(), m.key());
      // An unknown member is skipped without looking at its value, so a report with extra members
      // still reads.
      if (known == kOutcomeFields.end()) continue;
      if (auto r = read_field(*known, m.value); !r) return fail(r.error());
    }
    // "error" is left out on purpose: when it is missing, out.error keeps its empty default, which
    // means the job succeeded.
    for (const auto key : {kOutcomeFields[0], kOutcomeFields[1]}) {
      if (!view->field(key)) return view->missing(key);
    }
  }
  return out;
}

Result<BatchReport> read_batch_report(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return fail(std::move(tree).error());
  // A reference into the parsed tree, which has to stay alive until the last field has been read.
  const json::Value& value = *tree;
  auto view = json::StructView::open(value, "BatchReport", kReportFields);
  if (!view) return fail(std::move(view).error());
  BatchReport out;
  auto read_field = [&](std::string_view key, const json::Value& v) -> Result<void> {
    if (key == "cancelled") {
      auto b = json::get_bool(v);
      if (!b) return fail(std::move(b).error());
      out.cancelled = *b;
      return ok();
    }
    // Reached for "jobs" alone, the one other name in kReportFields. The type is checked before
    // items() is used.
    if (!v.is_array()) return json::invalid_type(v, "a sequence");
    out.jobs.reserve(v.items().size());
    for (const auto& item : v.items()) {
      // An outcome's own failure is passed up unchanged, so one bad job refuses the whole report.
      auto o = read_outcome(item);
      if (!o) return fail(std::move(o).error());
      out.jobs.push_back(std::move(*o));
    }
    return ok();
  };
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.items().size(); ++i) {
      if (auto r = read_field(kReportFields[i], value.items()[i]); !r) return fail(r.error());
    }
    if (value.items().size() < kReportFields.size()) return view->invalid_length();
  } else {
    for (const auto& m : value.members()) {
      const auto* known = std::find(kReportFields.begin(), kReportFields.end(), m.key());
      if (known == kReportFields.end()) continue;
      if (auto r = read_field(*known, m.value); !r) return fail(r.error());
    }
    // Unlike in an outcome, each field is required here: a missing "cancelled" is an error and is
    // not taken as false.
    for (const auto key : kReportFields) {
      if (!view->field(key)) return view->missing(key);
    }
  }
  return out;
}

std::size_t count_failed_outcomes(std::span<const Outcome> jobs) {
  return static_cast<std::size_t>(std::count_if(
      jobs.begin(), jobs.end(), [](const Outcome& o) { return o.error.has_value(); }));
}

std::size_t count_succeeded_outcomes(std::span<const Outcome> jobs) {
  // Cannot wrap below zero, since the failed jobs are counted from the same span. With 5 jobs and
  // 2 errors it gives 3.
  return jobs.size() - count_failed_outcomes(jobs);
}

// Both limits are inclusive: 16 workers with 3 retries pass, while 0 or 17 workers or 4 retries
// fail. Retries need no lower test because they are unsigned.
Result<void> check_queue_settings(std::uint32_t workers, std::uint32_t retries) {
  if (workers < 1 || workers > kMaxWorkers || retries > kMaxRetries) {
    return fail(std::string(runner_text::kBadSettings));
  }
  return ok();
}

}  // namespace velk::batch
