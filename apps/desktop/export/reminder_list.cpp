/*
 * Builds the Markdown list of reminders and the wording of due times and repeat rules. The
 * reminders are sorted into groups of pointers, each group is put in its own order, and the output
 * grows as a vector of lines that is joined at the end. An item's line is put together from the
 * due text or the rule in words, the title and a suffix, with its detail lines below it while it
 * is not in the done group. Rule texts take a field of the rule first, then the due date, then 1,
 * since 0 in a rule means "not set".
 */
#include "export/reminder_list.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "recur/lunar.h"
#include "reminders/minute_time.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

namespace chr = std::chrono;

// Indexed by ISO weekday, 1 to 7; the empty first entry makes day 0 print as nothing.
constexpr const char* kDayNames[] = {"", "一", "二", "三", "四", "五", "六", "日"};
constexpr const char* kLunarMonths[] = {"正月", "二月", "三月", "四月", "五月", "六月",
                                        "七月", "八月", "九月", "十月", "冬月", "腊月"};

bool undated(const Reminder& r) { return r.due_at.starts_with("9999-"); }
// An empty kind and "none" both mean a one-time reminder.
bool repeats(const Reminder& r) { return !r.repeat.kind.empty() && r.repeat.kind != "none"; }

bool is_dated_one_time_open(const Reminder& r) {
  return !repeats(r) && !r.done && (r.due_at.size() < 5 || !undated(r));
}

// Days above 7 would read past the table, so they give an empty name.
std::string day_name(std::uint32_t day) { return day <= 7 ? kDayNames[day] : ""; }

struct Ymd {
  int year;
  unsigned month, day, weekday;  // weekday 1 = Monday … 7 = Sunday
  chr::local_days days;
};

// Empty when the due text cannot be parsed; the rule texts then fall back to 1 or leave the date
// out.
std::optional<Ymd> due_date(const Reminder& r) {
  auto at = parse_minute_time(r.due_at);
  if (!at) return std::nullopt;
  auto days = chr::floor<chr::days>(*at);
  chr::year_month_day ymd{days};
  return Ymd{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
             chr::weekday{days}.iso_encoding(), days};
}

// Days 1 to 31 are numbers, 32 stands for the last day of the month, and other values are dropped.
// For {5, 1, 2, 3, 32} the sorted numbers 1, 2, 3, 5 give "1–3" and "5", and the result is "每月 1–3
// 号、5 号、最后一天".
std::string monthly_days_text(const Repeat& rule) {
  std::vector<std::uint32_t> days;
  for (auto d : rule.monthdays)
    if (d >= 1 && d <= 31) days.push_back(d);
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  std::vector<std::string> pieces;
  bool ranged = false;
  for (std::size_t i = 0; i < days.size();) {
    std::size_t j = i;
    while (j + 1 < days.size() && days[j + 1] == days[j] + 1) ++j;
    // A range needs three days in a row: 1, 2 stays "1、2 号", since a dash would save nothing.
    if (j - i + 1 >= 3) {
      pieces.push_back(fmt::format("{}–{}", days[i], days[j]));
      ranged = true;
    } else {
      for (std::size_t k = i; k <= j; ++k) pieces.push_back(std::to_string(days[k]));
    }
    i = j + 1;
  }
  std::string numbers;
  if (!pieces.empty()) {
    // With a range among them each piece carries its own "号"; plain numbers share one at the end,
    // as in "1、5 号".
    if (ranged) {
      for (auto& piece : pieces) piece += " 号";
      numbers = fmt::format("{}", fmt::join(pieces, "、"));
    } else {
      numbers = fmt::format("{} 号", fmt::join(pieces, "、"));
    }
  }
  // Looked up in the rule itself, because the filter above has already dropped 32 from `days`.
  bool last = std::find(rule.monthdays.begin(), rule.monthdays.end(), 32u) != rule.monthdays.end();
  std::vector<std::string> parts;
  if (!numbers.empty()) parts.push_back(numbers);
  if (last) parts.push_back("最后一天");
  return fmt::format("每月 {}", fmt::join(parts, "、"));
}

std::string weekly_text(const Repeat& rule, const std::optional<Ymd>& d) {
  std::vector<std::uint32_t> days = rule.days;
  // std::unique drops adjacent repeats only, so the sort has to come first. {3, 1, 3} with `every`
  // 3 ends as "每 3 周的周一、三".
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  // A rule without days repeats on the weekday of its due date.
  if (days.empty() && d) days.push_back(d->weekday);
  std::uint32_t every = rule.every <= 1 ? 1 : rule.every;
  if (days.size() == 7 && every == 1) return "每天";
  std::vector<std::string> names;
  for (auto day : days)
    if (day <= 7) names.push_back(day_name(day));
  std::string joined = fmt::format("{}", fmt::join(names, "、"));
  if (every == 1) return "每周" + joined;
  if (every == 2) return "每两周的周" + joined;
  return fmt::format("每 {} 周的周{}", every, joined);
}

// The rule's own month and day win; a 0 is filled from the due date's lunar date, or with 1 when
// there is no due date or it has no lunar form. The solar date at the end comes from the due date,
// so it is the coming occurrence, not part of the rule.
std::string lunar_text(const Repeat& rule, const std::optional<Ymd>& d) {
  std::uint32_t month = 0, day = 0;
  if (d) {
    auto lunar = lunar_date(d->days);
    std::uint32_t lunar_month = lunar ? lunar->month : 1;
    std::uint32_t lunar_day = lunar ? lunar->day : 1;
    month = rule.month != 0 ? rule.month : lunar_month;
    day = rule.monthday != 0 ? rule.monthday : lunar_day;
  } else {
    month = rule.month != 0 ? rule.month : 1;
    day = rule.monthday != 0 ? rule.monthday : 1;
  }
  std::string month_text = month >= 1 && month <= 12 ? kLunarMonths[month - 1] : "";
  std::string out = "每年农历" + month_text + lunar_day_text(day);
  if (d) out += fmt::format(" · {}月{}日", d->month, d->day);
  return out;
}

std::string suffix(const Reminder& r, const std::vector<TagDef>& categories, const std::vector<DeviceName>& devices) {
  std::string out;
  // A tag whose category is not in the list adds nothing.
  if (r.tag) {
    for (const auto& c : categories)
      if (c.id == *r.tag) {
        out += " · " + c.name;
        break;
      }
  }
  if (r.urgent) out += " · 紧急";
  if (!r.only_on.empty()) {
    std::vector<std::string> names;
    for (const auto& uid : r.only_on) {
      auto it = std::find_if(devices.begin(), devices.end(), [&](const DeviceName& d) { return d.uid == uid; });
      // A device that is not in the list is shown by its id, so the restriction stays visible.
      names.push_back(it != devices.end() ? it->name : uid);
    }
    out += fmt::format(" · 只在：{}", fmt::join(names, "、"));
  }
  return out;
}

// The two-space indent keeps the lines inside the list item above them in Markdown. Blank lines
// are dropped, as they would break up the item.
void detail_lines(const Reminder& r, std::vector<std::string>& lines) {
  std::string_view rest = r.detail;
  while (true) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!trim_unicode_space(line).empty()) {
      // Only the end is trimmed: the indentation stays.
      std::string_view trimmed = trim_unicode_space(line);
      // `trimmed` is a view into `line`, so the pointer difference is the length of the
      // indentation. For four spaces, "a" and two spaces, that is 4 + 1 = 5, which keeps the
      // indentation and cuts the tail.
      std::size_t end = static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size();
      lines.push_back("  " + std::string(line.substr(0, end)));
    }
    // Has to come before the step forward: npos + 1 wraps to 0, and the same line would be read
    // forever.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  for (const auto& pic : r.pics) lines.push_back(fmt::format("  ![]({}/images/{})", "附件", pic));
}

}  // namespace

std::string due_text(const Reminder& reminder) {
  // Tested before `allday`, or an all-day reminder without a date would print its "9999-"
  // placeholder.
  if (undated(reminder)) return "待办";
  if (reminder.allday) return reminder.due_at.substr(0, std::min<std::size_t>(10, reminder.due_at.size()));
  return reminder.due_at;
}

std::string lunar_day_text(unsigned n) {
  // The full tens are named apart because the tables would make 10 into "十十" and 20 into "廿十".
  // Other days combine both tables: 29 has tens 2 and digit index 28 % 10 = 8, which is "廿九".
  if (n == 10) return "初十";
  if (n == 20) return "二十";
  if (n == 30) return "三十";
  static constexpr const char* kPrefix[] = {"初", "十", "廿", "三"};
  static constexpr const char* kDigit[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
  // Capped at the last prefix, so a day of 40 or more cannot read past the table; 0 comes out as
  // "初一".
  unsigned tens = std::min(n / 10, 3u);
  unsigned digit = n == 0 ? 0 : (n - 1) % 10;
  return std::string(kPrefix[tens]) + kDigit[digit];
}

std::string repeat_text(const Reminder& reminder) {
  const Repeat& rule = reminder.repeat;
  auto d = due_date(reminder);
  const std::string& kind = rule.kind;
  if (kind == "daily") return "每天";
  if (kind == "weekly") return weekly_text(rule, d);
  if (kind == "monthly") {
    // A list of days takes precedence over the single `monthday`.
    if (!rule.monthdays.empty()) return monthly_days_text(rule);
    return fmt::format("每月 {} 号", rule.monthday != 0 ? rule.monthday : d ? d->day : 1);
  }
  if (kind == "yearly")
    return fmt::format("每年 {} 月 {} 号", rule.month != 0 ? rule.month : d ? d->month : 1,
                       rule.monthday != 0 ? rule.monthday : d ? d->day : 1);
  if (kind == "weekdays") return "每个工作日";
  if (kind == "interval") return fmt::format("每 {} 天", rule.every == 0 ? 1 : rule.every);
  if (kind == "month_nth") {
    // Without an nth in the rule, the due day tells which one it is: day 14 gives 20 / 7 = 2, day
    // 15 gives 21 / 7 = 3. Any negative nth means the last one, and one above 5 leaves the ordinal
    // out.
    std::int64_t nth = rule.nth != 0 ? std::int64_t{rule.nth} : d ? std::int64_t{(d->day + 6) / 7} : 1;
    static constexpr const char* kOrdinals[] = {"第一个", "第二个", "第三个", "第四个", "第五个"};
    std::string ordinal = nth < 0 ? "最后一个" : nth >= 1 && nth <= 5 ? kOrdinals[nth - 1] : "";
    std::uint32_t weekday = !rule.days.empty() ? rule.days.front() : d ? d->weekday : 1;
    return "每月" + ordinal + "周" + day_name(weekday);
  }
  if (kind == "month_last") return "每月最后一天";
  if (kind == "lunar_yearly") return lunar_text(rule, d);
  return "";
}

std::string reminder_list_text(const std::vector<Reminder>& reminders, const std::vector<TagDef>& categories,
                               const std::vector<DeviceName>& devices) {
  // The groups hold pointers into `reminders`, which must stay unchanged until the text is built.
  std::vector<const Reminder*> dated, todo, repeating, done;
  for (const auto& r : reminders) {
    if (is_dated_one_time_open(r)) dated.push_back(&r);
    if (undated(r) && !r.done) todo.push_back(&r);
    if (repeats(r)) repeating.push_back(&r);
    if (!repeats(r) && r.done) done.push_back(&r);
  }
  // Due times are stored year first with fixed widths, so comparing the text orders them by time.
  auto by_due = [](const Reminder* a, const Reminder* b) { return a->due_at < b->due_at; };
  std::stable_sort(dated.begin(), dated.end(), by_due);
  std::stable_sort(todo.begin(), todo.end(), [](auto* a, auto* b) { return a->created_at < b->created_at; });
  std::stable_sort(repeating.begin(), repeating.end(), by_due);
  // Latest completion first, and those without a completion time after all the others. Two without
  // one compare as equal, which the sort's ordering rule requires and which keeps them in their
  // incoming order.
  std::stable_sort(done.begin(), done.end(), [](const Reminder* a, const Reminder* b) {
    if (a->completed_at && b->completed_at) return *a->completed_at > *b->completed_at;
    return a->completed_at.has_value() && !b->completed_at.has_value();
  });

  std::vector<std::string> lines = {"# 提醒", "", "## 还没做的"};
  for (const auto* r : dated) {
    lines.push_back(fmt::format("- [ ] {} {}{}", due_text(*r), r->title, suffix(*r, categories, devices)));
    detail_lines(*r, lines);
  }
  if (dated.empty()) lines.push_back("（没有）");
  // This heading goes away when the group is empty, whereas the other three stay and say "（没有）".
  if (!todo.empty()) {
    lines.push_back("");
    lines.push_back("## 待办");
    for (const auto* r : todo) {
      lines.push_back(fmt::format("- [ ] {}{}", r->title, suffix(*r, categories, devices)));
      detail_lines(*r, lines);
    }
  }
  lines.push_back("");
  lines.push_back("## 周期提醒");
  for (const auto* r : repeating) {
    // The clock time of "2024-09-17 08:30" is the 5 characters from position 11. The length test
    // matters, as substr throws when the start lies past the end.
    std::string time = r->due_at.size() >= 16 ? r->due_at.substr(11, 5) : "";
    lines.push_back(fmt::format("- {} {} {}{}", repeat_text(*r), time, r->title, suffix(*r, categories, devices)));
    detail_lines(*r, lines);
  }
  if (repeating.empty()) lines.push_back("（没有）");
  lines.push_back("");
  lines.push_back("## 做完的");
  for (const auto* r : done) {
    // A finished reminder without a date gets no prefix, since due_text would call it "待办".
    std::string when = undated(*r) ? "" : due_text(*r) + " ";
    std::string finished;
    // Cuts the year off: "2024-09-17 08:30" becomes "09-17 08:30". A missing or shorter time
    // leaves the note out.
    if (r->completed_at && r->completed_at->size() >= 16)
      finished = fmt::format("（{} 做完）", r->completed_at->substr(5, 11));
    lines.push_back(fmt::format("- [x] {}{}{}{}", when, r->title, suffix(*r, categories, devices), finished));
  }
  if (done.empty()) lines.push_back("（没有）");
  return fmt::format("{}\n", fmt::join(lines, "\n"));
}

}  // namespace quibra
