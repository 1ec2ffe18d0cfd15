/*
 * Lays out the feedback form in two stages chosen by whether a draft exists. Without one the form
 * ends in the review button; with one, add_preview_stage puts the draft's text, the confirmation
 * box and the send row there instead. A running send withholds the handlers of the text fields and
 * check boxes, on top of the dispatcher's gate that gated and gated_ctor apply.
 */
#include "views/feedback.hpp"

#include "base/identity.hpp"
#include "base/text.hpp"
#include "views/busy.hpp"
#include "views/controls.hpp"
#include "views/option_items.hpp"

namespace velk::views {

using shell::Length;
namespace msg = shell::msg;

namespace {

Element caption(const AppState& s, std::string_view source) {
  return sized_text(tr(s, source), 13);
}

// A key the table does not hold gives nothing, so the picker shows no selection instead of a value
// it cannot offer.
std::optional<std::string> selected_key(std::span<const shell::FeedbackEntry> table,
                                        const std::string& key) {
  for (const shell::FeedbackEntry& e : table)
    if (e.first == key) return key;
  return std::nullopt;
}

// M needs a default constructor and a string member `key`. Unlike the editors, this takes no
// `locked` flag: during a send only the dispatcher's gate decides whether the picker stays live.
template <class M>
Element option_picker(const AppState& s, std::span<const shell::FeedbackEntry> table,
                      const std::string& key) {
  // Declared as std::function because gated_ctor returns Fn{} for a refused message. For this type
  // that is an empty function, whereas a plain lambda type has no empty state.
  std::function<Message(std::string)> on_select = [](std::string k) {
    M m;
    m.key = std::move(k);
    return Message(std::move(m));
  };
  Element e = shell::pick_list(feedback_option_labels(table, s), selected_key(table, key), {},
                               gated_ctor<M>(s, std::move(on_select)));
  e.padding = {5, 10, 5, 10};
  e.line_height = kLineHeight;
  e.style_role = "pick_list";
  return e;
}

template <class M>
Element editor(const AppState& s, const std::string& value, std::string_view placeholder,
               float height, bool locked) {
  // Left empty when `locked` is set, whatever the gate says; otherwise gated_ctor decides. Both
  // must agree before the text can be edited.
  std::function<Message(std::string)> on_text;
  if (!locked)
    on_text = gated_ctor<M>(s, std::function<Message(std::string)>([](std::string text) {
                              M m;
                              m.action = shell::TextEditorAction{std::move(text)};
                              return Message(std::move(m));
                            }));
  Element e = shell::text_editor(value, std::move(on_text));
  e.placeholder = tr(s, placeholder);
  e.font_size = 14;
  e.line_height = kLineHeight;
  e.width = Length::fill();
  e.height = Length::fixed(height);
  e.padding = shell::Padding::all(12);
  e.style_role = "text_editor";
  return e;
}

// Follows the editor's scheme with a bool member `on`: a lock or a closed gate leaves the toggle
// handler empty, while the box still shows its current value.
template <class M>
Element check(const AppState& s, std::string_view label, bool checked, bool locked) {
  std::function<Message(bool)> on_toggle;
  if (!locked)
    on_toggle = gated_ctor<M>(s, std::function<Message(bool)>([](bool on) {
                                M m;
                                m.on = on;
                                return Message(m);
                              }));
  Element e = shell::check_box(tr(s, label), checked, std::move(on_toggle));
  e.spacing = 8;
  e.line_height = kLineHeight;
  return e;
}

Element action_button(const AppState& s, std::string_view label, std::optional<Message> press,
                      std::string role) {
  return small_button(tr(s, label), std::move(press), std::move(role), 13);
}

// Expects a draft to exist; without one the preview would be empty. It appends to the caller's
// rows, so the elements take the spacing of the surrounding column.
void add_preview_stage(const AppState& s, std::vector<Element>& out, bool sending) {
  namespace t = feedback_text;
  out.push_back(sized_text(tr(s, t::kPreviewHeading), 16, shell::FontWeight::Medium));
  const std::string& preview = feedback_preview_text(s);
  // One Korean letter is enough to switch the entire preview from the monospace font to the normal
  // one. Pure ASCII is already valid UTF-8, so only the other case passes through the repair.
  const bool mono = is_ascii(preview);
  Element text = sized_text(mono ? preview : text::lossy_utf8(preview), 12);
  text.monospace = mono;
  text.width = Length::fill();
  text.wrap = shell::Wrap::WordOrGlyph;
  Element scroll = shell::scrollable({}, std::move(text));
  scroll.width = Length::fill();
  scroll.height = Length::fixed(200);
  out.push_back(std::move(scroll));
  out.push_back(
      check<msg::FeedbackConfirmToggled>(s, t::kConfirm, s.feedback.feedback_confirmed, sending));

  // Sending needs three things at once: no send under way, the confirmation ticked, and the
  // message admitted. If one is missing the button has no message.
  std::optional<Message> send;
  if (!sending && s.feedback.feedback_confirmed) send = gated(s, msg::SendFeedback{});
  msg::CopyText copy;
  // The copy message takes the draft's own bytes, not the repaired text drawn above, so the two
  // differ when the draft holds invalid UTF-8.
  copy.text = preview;
  // The third button changes role with the send: cancel while it runs, back to editing otherwise.
  // Each message is gated on its own, and cancel must not be held back by `sending`, or a running
  // send could not be stopped from here.
  std::optional<Message> third =
      sending ? gated(s, msg::CancelFeedbackSend{}) : gated(s, msg::EditFeedbackAgain{});
  out.push_back(shell::row(
      {action_button(s, sending ? t::kSending : t::kSend, std::move(send), "accent_button"),
       action_button(s, t::kCopy, gated(s, std::move(copy)), "segment"),
       action_button(s, sending ? t::kCancelSend : t::kEdit, std::move(third), "segment")},
      10));
}

}  // namespace

std::vector<shell::LabeledOption> feedback_option_labels(
    std::span<const shell::FeedbackEntry> table, const AppState& s) {
  std::vector<shell::LabeledOption> out;
  // One option per table entry, in table order.
  out.reserve(table.size());
  for (const shell::FeedbackEntry& e : table) out.push_back(localize_option_label(e, s));
  return out;
}

std::string feedback_identity_line() {
  return std::string(identity::kDisplayName) + " " + std::string(identity::kVersion) + " · " +
         std::string(identity::kPlatform) + " · " + std::string(feedback_text::kMachine);
}

const std::string& feedback_preview_text(const AppState& s) {
  // Gives the returned reference something lasting to bind to when there is no draft; a temporary
  // empty string would dangle. With a draft, the reference is valid only while that draft stays in
  // the state.
  static const std::string kNone;
  return s.feedback.feedback_draft ? s.feedback.feedback_draft->text : kNone;
}

Element feedback_view(const AppState& s) {
  namespace t = feedback_text;
  const shell::FeedbackRecord& f = s.feedback;
  const bool sending = s.jobs.feedback.running;
  std::vector<Element> rows;
  rows.push_back(caption(s, t::kAreaCaption));
  rows.push_back(
      option_picker<msg::FeedbackAreaSelected>(s, shell::kFeedbackAreas, f.feedback_area));
  rows.push_back(muted_text(tr(s, shell::feedback_area_label(s)), 12));
  rows.push_back(caption(s, t::kKindCaption));
  rows.push_back(
      option_picker<msg::FeedbackCategorySelected>(s, shell::kFeedbackKinds, f.feedback_kind));
  rows.push_back(caption(s, t::kMessageCaption));
  rows.push_back(editor<msg::FeedbackDescriptionEdited>(s, f.feedback_description,
                                                        t::kMessagePlaceholder, 140, sending));
  rows.push_back(caption(s, t::kStepsCaption));
  rows.push_back(
      editor<msg::FeedbackStepsEdited>(s, f.feedback_steps, t::kStepsPlaceholder, 96, sending));
  rows.push_back(caption(s, t::kEmailCaption));
  // The email field obeys the same two conditions as the editors, the send lock first and then the
  // gate.
  std::function<Message(std::string)> on_email;
  if (!sending)
    on_email = gated_ctor<msg::FeedbackContactChanged>(
        s, std::function<Message(std::string)>([](std::string text) {
          msg::FeedbackContactChanged m;
          m.text = std::move(text);
          return Message(std::move(m));
        }));
  Element email = shell::text_input(f.feedback_contact, tr(s, t::kEmailPlaceholder), on_email);
  email.padding = shell::Padding::all(10);
  email.width = Length::fill();
  email.style_role = "text_input";
  rows.push_back(std::move(email));
  rows.push_back(check<msg::FeedbackDiagnosticsToggled>(s, t::kDiagnostics,
                                                        f.feedback_include_diagnostics, sending));
  rows.push_back(muted_text(feedback_identity_line(), 12));
  rows.push_back(muted_text(tr(s, t::kNoMedia), 12));

  if (!f.feedback_draft) {
    std::optional<Message> review;
    // A description of only spaces or line breaks counts as empty, so "  " leaves the review
    // button without a message.
    if (!sending && !text::trim(f.feedback_description).empty())
      review = gated(s, msg::PreviewFeedback{});
    rows.push_back(action_button(s, t::kReview, std::move(review), "accent_button"));
  } else {
    add_preview_stage(s, rows, sending);
  }

  // Shown below either stage, so a status stays visible whether or not a draft exists.
  if (!f.feedback_status.empty()) {
    Element status = sized_text(tr(s, f.feedback_status), 14);
    status.wrap = shell::Wrap::WordOrGlyph;
    rows.push_back(std::move(status));
  }
  Element col = shell::column(std::move(rows), 12);
  // The column fills the card, and the limit set on the card below keeps the form from stretching
  // across a wide window.
  col.width = Length::fill();
  Element box = card(std::move(col));
  box.max_width = kFeedbackMaxWidth;
  return box;
}

}  // namespace velk::views
