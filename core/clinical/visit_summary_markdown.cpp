/*
 * Turns a filled-in VisitSummary into Markdown text. One small function per kind of entry makes a
 * single bullet from its optional parts, each() maps such a function over a list, and section()
 * sets the bullets under a heading. markdown() calls them in a fixed order, gathers separate lines
 * and joins them at the end, so an empty string in the list becomes a blank line. Entries are not
 * sorted or filtered here: they appear in the order in which the summary holds them.
 */
#include "core/clinical/visit_summary.h"
#include "core/text/strings.h"

namespace orvane {

namespace {

// " — _Title, p.2_", or nothing for a source without a title.
std::string src(const std::optional<Clinical::Source>& source) {
  if (!source || source->title.empty()) return "";
  std::string out = " \u2014 _" + source->title;
  if (source->page) out += ", p." + std::to_string(*source->page);
  return out + "_";
}

std::string orUndated(const std::optional<std::string>& date) {
  return date.value_or("undated");
}

// With its parts present this gives, for example, "- **Name** 5 mg (dose as of 2024-01-05)
// (status, 2024-03-01) — _Title, p.2_". detailDate is looked at only when there is a detail, so a
// dose date cannot appear beside "dose not stated".
std::string medicationLine(const Clinical::Medication& m) {
  std::string line = "- **" + m.name + "**";
  if (!m.detail.empty()) {
    line += " " + m.detail;
    if (m.detailDate) line += " (dose as of " + *m.detailDate + ")";
  } else {
    line += " \u2014 dose not stated in the document";
  }
  return line + " (" + m.status + ", " + orUndated(m.lastDate) + ")" + src(m.source);
}

std::string conditionLine(const Clinical::Condition& c) {
  std::string line = "- **" + c.name + "**";
  if (c.icd10) line += " [" + *c.icd10 + "]";
  line += " (" + c.status + ", ";
  // A stated onset wins over the first mention. The dates are compared as text, which follows time
  // only for year-first dates of one form. A missing lastDate compares as "", which no text
  // precedes, so "first noted" is left out then, and also when both dates are equal.
  if (c.onset)
    line += "onset stated " + *c.onset + ", ";
  else if (c.firstMentioned && *c.firstMentioned < c.lastDate.value_or(""))
    line += "first noted " + *c.firstMentioned + ", ";
  line += "last " + orUndated(c.lastDate);
  if (c.mentions >= 2) line += ", " + std::to_string(c.mentions) + " mentions";
  return line + ")" + src(c.source);
}

std::string resultLine(const VisitSummary::Result& r) {
  std::string line = "- **" + r.name + "** " + r.value + " " + r.unit;
  // An empty flag equals none of these words, so the dereference is reached only with a value;
  // other flags are not shown.
  if (r.flag == "high" || r.flag == "low" || r.flag == "abnormal") line += " \u2691 " + *r.flag;
  line += " on " + r.date.value_or("?");
  if (r.previous) line += " (previous " + *r.previous + " on " + r.previousDate.value_or("?") + ")";
  return line + src(r.source);
}

std::string imagingLine(const VisitSummary::Imaging& i) {
  std::string line = "- **" + i.title + "** (" + orUndated(i.date) + ")";
  if (const auto excerpt = i.focusedDetail(900)) line += ": " + *excerpt;
  return line + src(i.source);
}

std::string datedLine(const VisitSummary::Dated& d) {
  return "- " + d.date + ": " + d.title + src(d.source);
}

// A heading with its lines, or the one line that stands for none.
void section(std::vector<std::string>& lines, std::string heading, std::vector<std::string> items,
             std::string_view none) {
  lines.push_back("");
  lines.push_back(std::move(heading));
  if (items.empty()) lines.emplace_back(none);
  for (std::string& item : items) lines.push_back(std::move(item));
}

template <class T, class F>
std::vector<std::string> each(const std::vector<T>& values, F line) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const T& value : values) out.push_back(line(value));
  return out;
}

}  // namespace

std::string VisitSummary::markdown() const {
  std::vector<std::string> lines{"# Health summary", ""};
  // The sentence ends with a full stop only without a profile; otherwise the profile parts follow,
  // each after a middle dot.
  lines.push_back("Generated " + generatedOn + " from the owner's own documents" +
                  (profile.empty() ? "." : " \u00B7 " + text::joined(profile, " \u00B7 ")));
  lines.push_back("");
  lines.push_back("## Medications (as last mentioned, past 24 months)");
  if (medications.empty()) lines.push_back("- none found");
  for (const Clinical::Medication& m : medications) lines.push_back(medicationLine(m));
  // Without the blank line Markdown would take this sentence as a continuation of the last
  // medication bullet. The entries share one line, parted by "; ", and the whole group is left out
  // when empty.
  if (!stopped.empty()) {
    lines.push_back("");
    lines.push_back("Stopped in the past 12 months: " +
                    text::joined(each(stopped,
                                      [](const Clinical::Medication& m) {
                                        return m.name + (m.detail.empty() ? "" : " " + m.detail) +
                                               " \u2014 stopped " + orUndated(m.lastDate) + src(m.source);
                                      }),
                                 "; "));
  }
  if (!supplies.empty()) {
    lines.push_back("");
    lines.push_back("Supplies and supplements: " +
                    text::joined(each(supplies,
                                      [](const Clinical::Medication& m) {
                                        return m.name + (m.detail.empty() ? "" : " \u2014 " + m.detail);
                                      }),
                                 "; "));
  }
  section(lines,
          "## Conditions (active or suspected at last mention, past 36 months; similar wordings merged)",
          each(conditions, conditionLine), "- none found");
  section(lines, "## Latest key results", each(results, resultLine), "- none found");
  section(lines, "## Imaging", each(imaging, imagingLine), "- none found");
  // The text for no entries is "" here, which section() would add as a bare blank line under the
  // heading, so the list is tested first and the heading left out with it.
  if (!raised.empty()) {
    section(lines, "## Raised in messages in the past 12 months (reported in e-mails, not diagnoses)",
            each(raised,
                 [](const Clinical::Condition& c) {
                   return "- " + c.name + " (" + orUndated(c.lastDate) + ")" + src(c.source);
                 }),
            "");
  }
  section(lines, "## Encounters in the past 12 months", each(encounters, datedLine), "- none found");
  section(lines, "## Planned", each(upcoming, datedLine), "- nothing scheduled in the documents");
  lines.push_back("");
  lines.push_back(
      "_Machine-extracted from scanned documents and Apple Health; similar entries are merged. Check the "
      "original "
      "documents before relying on any value._");
  return text::joined(lines, "\n");
}

}  // namespace orvane
