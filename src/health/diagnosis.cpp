/*
 * Turns one HealthFacts snapshot into findings, each with English and Vietnamese text.
 * diagnose_health picks two short lists from the memory ranking: the biggest apps, and the apps
 * worth quitting. It then runs the rules in a fixed order, and each rule appends to the same
 * vector. The CPU-busy rule runs only when the hog rule added nothing, and an all-clear finding
 * stands in when no rule fired. The result is stable-sorted by severity. The text helpers fill,
 * human_size, format_whole, shown_name, join_words and format_app_list build every sentence, and
 * those past the anonymous namespace are visible outside this file too.
 */
#include "health/diagnosis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace clarn {

namespace {

// 2^30 bytes; every memory, swap and disk threshold below compares raw byte counts against
// multiples of it.
constexpr uint64_t kGiB = 1073741824ull;

// Fills "{}" placeholders in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

LocalizedText both(std::string_view en, std::string_view vi) { return {std::string(en), std::string(vi)}; }

// Arguments are moved into HealthFinding's fields in declaration order.
HealthFinding finding(std::string id, Severity severity, LocalizedText title, LocalizedText evidence,
                      LocalizedText suggestion, std::vector<std::string> apps, std::optional<std::string> action) {
  return {std::move(id), severity, std::move(title), std::move(evidence), std::move(suggestion), std::move(apps),
          std::move(action)};
}

// The finding's apps list: row keys in the order the rows were picked.
std::vector<std::string> keys_of(const std::vector<const AppUsage*>& rows) {
  std::vector<std::string> keys;
  for (const auto* row : rows) keys.push_back(row->key);
  return keys;
}

// The first `count` rows of `rows` that `keep` accepts.
template <typename F>
std::vector<const AppUsage*> first_rows(const std::vector<AppUsage>& rows, std::size_t count, F&& keep) {
  // The pointers point into `rows` and stay usable only while that vector is neither changed nor
  // destroyed. With a count of 0 the loop breaks at once and returns an empty list.
  std::vector<const AppUsage*> picked;
  for (const auto& row : rows) {
    if (picked.size() == count) break;
    if (keep(row)) picked.push_back(&row);
  }
  return picked;
}

std::string_view pressure_word_vi(MemoryPressure pressure) {
  switch (pressure) {
    case MemoryPressure::Normal: return "bình thường";
    case MemoryPressure::Warning: return "cảnh báo";
    case MemoryPressure::Critical: return "nghiêm trọng";
  }
  // Reached only for a value outside the three enumerators.
  return "bình thường";
}

// Critical pressure is always Critical. Warning pressure becomes Critical once swap reaches 10
// GiB. Without a pressure reading, the share of available memory decides. Example with 16 GiB
// total: 0.6 GiB available (3.75%) is Critical; 2 GiB (12.5%) with 1 GiB swap gives nothing; the
// same with 5 GiB swap gives Warning; 1.3 GiB (about 8%) gives Warning.
std::optional<Severity> memory_severity(const HealthFacts& f) {
  if (f.pressure == MemoryPressure::Critical) return Severity::Critical;
  if (f.pressure == MemoryPressure::Warning) return f.swap_used >= 10 * kGiB ? Severity::Critical : Severity::Warning;
  if (!f.pressure && f.mem_total != 0) {
    const double free_percent = static_cast<double>(f.mem_available) * 100.0 / static_cast<double>(f.mem_total);
    if (free_percent < 5) return Severity::Critical;
    if (free_percent >= 10 && f.swap_used < 4 * kGiB) return std::nullopt;
    return Severity::Warning;
  }
  // Reached with Normal pressure, or with no pressure and a zero total; here only 4 GiB or more of
  // swap raises a warning.
  if (f.swap_used >= 4 * kGiB) return Severity::Warning;
  return std::nullopt;
}

// The evidence sentence grows clause by clause, in the same order for both languages. The
// finding's apps are the biggest rows, while the suggestion names the quit rows, so the two lists
// can differ.
void memory_rule(const HealthFacts& f, const std::vector<const AppUsage*>& biggest,
                 const std::vector<const AppUsage*>& quit, std::vector<HealthFinding>& out) {
  const auto severity = memory_severity(f);
  if (!severity) return;
  const bool critical = *severity == Severity::Critical;
  LocalizedText title = critical ? both("Memory is running out", "Bộ nhớ (RAM) sắp cạn")
                                 : both("Memory is tight", "Bộ nhớ (RAM) đang chật");
  const std::string used = human_size(f.mem_used);
  const std::string total = human_size(f.mem_total);
  LocalizedText evidence{fill("{} of {} RAM in use", {used, total}), fill("Đang dùng {} / {} RAM", {used, total})};
  if (f.swap_used != 0) {
    const std::string swap = human_size(f.swap_used);
    evidence.en += fill(", {} swapped to disk", {swap});
    evidence.vi += fill(", {} đã đẩy xuống ổ đĩa (swap)", {swap});
  }
  // Compressed memory is mentioned only above 1 GiB.
  if (f.compressed && *f.compressed > kGiB) {
    const std::string compressed = human_size(*f.compressed);
    evidence.en += fill(", {} compressed", {compressed});
    evidence.vi += fill(", {} bị nén", {compressed});
  }
  if (f.pressure) {
    evidence.en += fill("; memory pressure: {}", {memory_pressure_name(*f.pressure)});
    evidence.vi += fill("; áp lực bộ nhớ: {}", {pressure_word_vi(*f.pressure)});
  }
  // The last clause closes the sentence, either with a bare "." or with the biggest apps and their
  // sizes.
  if (biggest.empty()) {
    evidence.en += ".";
    evidence.vi += ".";
  } else {
    const std::string list = format_app_list(biggest);
    evidence.en += fill(". Biggest: {}.", {list});
    evidence.vi += fill(". Dùng nhiều nhất: {}.", {list});
  }
  LocalizedText suggestion;
  if (quit.empty()) {
    suggestion = both("Quit apps you aren't using, then restart if it stays slow.",
                      "Thoát các app không dùng, rồi khởi động lại nếu vẫn chậm.");
  } else {
    const LocalizedText names = join_words(quit);
    suggestion.en = fill(
        "Quit what you don't need right now, starting with {}. Close browser tabs you don't use. A restart clears "
        "the swap.",
        {names.en});
    suggestion.vi = fill(
        "Thoát những gì chưa cần, bắt đầu với {}. Đóng bớt tab trình duyệt không dùng. Khởi động lại sẽ xoá swap.",
        {names.vi});
  }
  out.push_back(finding("memory", *severity, std::move(title), std::move(evidence), std::move(suggestion),
                        keys_of(biggest), "activityMonitor"));
}

void disk_rule(const HealthFacts& f, std::vector<HealthFinding>& out) {
  // A zero total means no volume was measured; returning here also avoids dividing by zero.
  if (f.disk.total == 0) return;
  const double free_percent = static_cast<double>(f.disk.free) * 100.0 / static_cast<double>(f.disk.total);
  Severity severity;
  // Either the absolute or the percentage threshold is enough. Example: 40 GiB free of 1024 GiB is
  // about 3.9%, so Critical despite being over 5 GiB. 12 GiB free of 100 GiB is 12%, but under 15
  // GiB, so Warning.
  if (f.disk.free < 5 * kGiB || free_percent < 5) severity = Severity::Critical;
  else if (f.disk.free < 15 * kGiB || free_percent < 10) severity = Severity::Warning;
  else return;
  const std::string free = human_size(f.disk.free);
  const std::string total = human_size(f.disk.total);
  const std::string percent = format_whole(free_percent);
  out.push_back(finding(
      "disk", severity, both("The disk is almost full", "Ổ đĩa gần đầy"),
      {fill("{} free of {} ({}%).", {free, total, percent}), fill("Còn trống {} / {} ({}%).", {free, total, percent})},
      both("The system needs free space for swap, updates and caches. Scan and clean, and empty the Trash.",
           "Hệ thống cần chỗ trống cho swap, cập nhật và bộ đệm. Hãy quét và dọn, rồi dọn Thùng rác."),
      {}, "clean"));
}

// Compared with the row's whole name; a label carrying a friendly prefix does not match.
bool is_system_busy_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "mds", "mdsync", "backupd", "mdworker", "mds_stores", "kernel_task", "mdbulkimport", "corespotlightd",
      "mdworker_shared"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// Returns whether any process hogged a core.
bool cpu_hog_rule(const HealthFacts& f, std::vector<HealthFinding>& out) {
  // The program's own use (its window drawing while the check runs) is no
  // other app's: it gets no advice to quit it.
  const auto hogging = [](const AppUsage& row) {
    // Needs 80% of one core in both measured intervals, because the sustained figure is the
    // smaller of the two sums.
    return row.cpu_sustained >= 80.0f && !is_system_busy_name(row.name) && !row.own;
  };
  // The two slots go first to the user's own apps, the ones the user can
  // quit: every other user's process counts as the system's, and root's
  // daemons busier than the user's burner would otherwise take both slots
  // and leave the user without a word about what they can act on. A system
  // app fills only the slots the user's own apps leave.
  auto hogs = first_rows(f.top_cpu, 2, [&](const AppUsage& row) { return hogging(row) && !row.system; });
  // System rows fill only the slots left over, so there are at most two hog findings, each its own
  // finding.
  if (hogs.size() < 2) {
    const auto system =
        first_rows(f.top_cpu, 2 - hogs.size(), [&](const AppUsage& row) { return hogging(row) && row.system; });
    hogs.insert(hogs.end(), system.begin(), system.end());
  }
  for (const auto* row : hogs) {
    const std::string name = shown_name(*row);
    const std::string cpu = format_whole(row->cpu);
    // The count feeds the English plural ending; the Vietnamese sentence needs none.
    const std::string count = std::to_string(row->processes);
    LocalizedText suggestion =
        row->system ? both("It's part of the system; it usually calms down by itself. If it doesn't, restart.",
                           "Đây là thành phần hệ thống; thường tự hạ xuống. Nếu không, hãy khởi động lại.")
                    : LocalizedText{fill("If you aren't using {} for something heavy right now, quit it or check it in "
                                         "Activity Monitor.",
                                         {name}),
                                    fill("Nếu bạn không đang dùng {} cho việc nặng, hãy thoát nó hoặc xem trong "
                                         "Activity Monitor.",
                                         {name})};
    out.push_back(finding(
        "cpu-hog", Severity::Warning,
        {fill("{} is using a lot of CPU", {name}), fill("{} đang dùng nhiều CPU", {name})},
        {fill("{}: {}% CPU the whole time it was measured ({} process{}).",
              {name, cpu, count, row->processes == 1 ? "" : "es"}),
         fill("{}: {}% CPU suốt lúc đo ({} tiến trình).", {name, cpu, count})},
        std::move(suggestion), {row->key}, "activityMonitor"));
  }
  // True when at least one hog finding was added; the caller then skips the overall busy rule.
  return !hogs.empty();
}

void cpu_busy_rule(const HealthFacts& f, std::vector<HealthFinding>& out) {
  // Whole-machine usage below 85% adds nothing.
  if (f.cpu_usage < 85.0f) return;
  // The three busiest rows of top_cpu in its order, system and own apps included.
  const auto busiest = first_rows(f.top_cpu, 3, [](const AppUsage&) { return true; });
  const LocalizedText names = join_words(busiest);
  const std::string usage = format_whole(f.cpu_usage);
  const std::string cores = std::to_string(f.cpu_count);
  out.push_back(finding("cpu-busy", Severity::Warning, both("The processor is busy", "Bộ xử lý đang bận"),
                        {fill("{}% of all {} cores in use. Busiest: {}.", {usage, cores, names.en}),
                         fill("Đang dùng {}% của cả {} nhân. Bận nhất: {}.", {usage, cores, names.vi})},
                        both("Wait for heavy work to finish, or quit what you don't need.",
                             "Chờ việc nặng chạy xong, hoặc thoát những gì không cần."),
                        keys_of(busiest), "activityMonitor"));
}

void thermal_rule(const HealthFacts& f, std::vector<HealthFinding>& out) {
  // A missing kernel_task reading counts as 0%. A speed-limit reading triggers the finding
  // whatever its number.
  const float kernel_task = f.signs.kernel_task_cpu.value_or(0.0f);
  const bool hot = kernel_task >= 50.0f;
  if (!hot && !f.signs.cpu_speed_limit) return;
  std::vector<std::string> en, vi;
  if (hot) {
    en.push_back(fill("kernel_task at {}% CPU", {format_whole(kernel_task)}));
    vi.push_back(fill("kernel_task dùng {}% CPU", {format_whole(kernel_task)}));
  }
  if (f.signs.cpu_speed_limit) {
    const std::string limit = std::to_string(*f.signs.cpu_speed_limit);
    en.push_back(fill("CPU speed limited to {}%", {limit}));
    vi.push_back(fill("tốc độ CPU bị giới hạn {}%", {limit}));
  }
  // Joins the clauses with commas and ends with a period, as in "kernel_task at 60% CPU, CPU speed
  // limited to 70%."
  auto join = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text + ".";
  };
  out.push_back(finding("thermal", Severity::Warning,
                        both("The computer is slowing itself down to cool off", "Máy đang tự giảm tốc để hạ nhiệt"),
                        {join(en), join(vi)},
                        both("Give it air (hard surface, nothing blocking the vents), unplug hot accessories, and quit "
                             "heavy apps.",
                             "Để máy thoáng (mặt phẳng cứng, không che khe gió), rút phụ kiện nóng, và thoát app nặng."),
                        {}, std::nullopt));
}

// Four independent Info findings; several can be added in one run.
void info_rules(const HealthFacts& f, std::vector<HealthFinding>& out) {
  if (f.signs.spotlight_cpu >= 25.0f) {
    const std::string cpu = format_whole(f.signs.spotlight_cpu);
    out.push_back(finding(
        "spotlight", Severity::Info, both("Spotlight is indexing", "Spotlight đang lập chỉ mục"),
        {fill("Spotlight processes (mds_stores, mdworker) use {}% CPU.", {cpu}),
         fill("Các tiến trình Spotlight (mds_stores, mdworker) dùng {}% CPU.", {cpu})},
        both("Temporary: it happens after updates or when many files change. Leave the computer on and plugged in; "
             "it finishes by itself.",
             "Tạm thời: xảy ra sau khi cập nhật hoặc khi nhiều file thay đổi. Cứ để máy bật và cắm sạc; nó sẽ tự xong."),
        {}, std::nullopt));
  }
  if (f.signs.time_machine_running) {
    out.push_back(finding("time-machine", Severity::Info, both("Time Machine is backing up", "Time Machine đang sao lưu"),
                          both("A backup is running right now.", "Một bản sao lưu đang chạy."),
                          both("Temporary: it slows the disk down a little until it's done.",
                               "Tạm thời: ổ đĩa chậm hơn một chút cho tới khi xong."),
                          {}, std::nullopt));
  }
  // 1209600 seconds is 14 days. The shown day count is rounded down: 1,300,000 s shows as 15 days.
  if (f.uptime_secs >= 1209600) {
    const std::string days = std::to_string(f.uptime_secs / 86400);
    out.push_back(finding(
        "uptime", Severity::Info, both("It hasn't restarted in a while", "Lâu rồi máy chưa khởi động lại"),
        {fill("Running for {} days without a restart.", {days}),
         fill("Đã chạy {} ngày liền không khởi động lại.", {days})},
        both("Restart once: it clears swap, stuck background processes and pending updates.",
             "Khởi động lại một lần: sẽ xoá swap, tiến trình nền bị kẹt và hoàn tất các bản cập nhật."),
        {}, std::nullopt));
  }
  // Fifteen or more startup items trigger the finding.
  if (f.startup_items.size() >= 15) {
    const std::string count = std::to_string(f.startup_items.size());
    out.push_back(finding(
        "startup", Severity::Info, both("Many things start with the computer", "Nhiều thứ tự chạy cùng máy"),
        {fill("{} third-party startup items.", {count}), fill("{} mục khởi động của bên thứ ba.", {count})},
        both("Remove the ones you don't need in System Settings › General › Login Items & Extensions, or in each "
             "app's settings.",
             "Gỡ những mục không cần trong Cài đặt hệ thống › Cài đặt chung › Mục đăng nhập & tiện ích mở rộng, hoặc "
             "trong cài đặt của từng app."),
        {}, std::nullopt));
  }
}

// Added only when no rule produced anything; it restates memory, CPU and free disk as reassurance.
HealthFinding all_clear(const HealthFacts& f) {
  const std::string used = human_size(f.mem_used);
  const std::string total = human_size(f.mem_total);
  const std::string cpu = format_whole(f.cpu_usage);
  const std::string free = human_size(f.disk.free);
  return finding("ok", Severity::Ok, both("Nothing obviously wrong right now", "Hiện không thấy vấn đề rõ ràng"),
                 {fill("{} of {} RAM in use, CPU {}%, {} free on disk.", {used, total, cpu, free}),
                  fill("Đang dùng {} / {} RAM, CPU {}%, ổ đĩa còn trống {}.", {used, total, cpu, free})},
                 both("If it still feels slow, check again while it happens: the slowdown may come and go.",
                      "Nếu vẫn thấy chậm, hãy kiểm tra lại đúng lúc máy chậm: hiện tượng có thể lúc có lúc không."),
                 {}, std::nullopt);
}

}  // namespace

// "%.0f" rounds to the nearest whole number: 84.6 becomes "85".
std::string format_whole(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return buffer;
}

// Below 1024 bytes the exact count is shown. Otherwise the value is divided by 1024 until it drops
// under 1024 or reaches TB. KB are shown whole, larger units with one decimal. Example: 1536 bytes
// gives 1.5 KB, rounded to "2 KB". 3221225472 bytes goes 3145728 KB, then 3072 MB, then "3.0 GB".
std::string human_size(uint64_t bytes) {
  static constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 1;
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  char buffer[64];
  if (unit == 1) std::snprintf(buffer, sizeof buffer, "%.0f %s", std::round(value), kUnits[unit]);
  else std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
  return buffer;
}

// The owner's account name is appended only when set, which for these rows means the app belongs
// to another user.
std::string shown_name(const AppUsage& row) { return row.user ? row.name + " (" + *row.user + ")" : row.name; }

// Gives "A, B and C" in English and "A, B và C" in Vietnamese, with no comma before the last name.
// One row gives its name in both languages; no rows gives two empty texts.
LocalizedText join_words(const std::vector<const AppUsage*>& rows) {
  if (rows.empty()) return {};
  if (rows.size() == 1) return {shown_name(*rows[0]), shown_name(*rows[0])};
  std::string head;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) head += (i == 0 ? "" : ", ") + shown_name(*rows[i]);
  const std::string last = shown_name(*rows.back());
  return {head + " and " + last, head + " và " + last};
}

// For example "Safari 1.2 GB, Mail 800.0 MB", in row order.
std::string format_app_list(const std::vector<const AppUsage*>& rows) {
  std::string text;
  for (const auto* row : rows) {
    if (!text.empty()) text += ", ";
    text += shown_name(*row) + " " + human_size(row->memory);
  }
  return text;
}

std::vector<HealthFinding> diagnose_health(const HealthFacts& facts) {
  // kernel_task is left out of the biggest list by name. The quit list skips system apps and the
  // program's own. Both lists are taken in top_memory's order.
  const auto biggest = first_rows(facts.top_memory, 3, [](const AppUsage& row) { return row.name != "kernel_task"; });
  // The program itself is never offered as an app to quit from its own
  // window.
  const auto quit = first_rows(facts.top_memory, 3, [](const AppUsage& row) { return !row.system && !row.own; });

  std::vector<HealthFinding> findings;
  memory_rule(facts, biggest, quit, findings);
  disk_rule(facts, findings);
  // At most one kind of CPU finding appears: specific hogs take the place of the general busy
  // warning.
  if (!cpu_hog_rule(facts, findings)) cpu_busy_rule(facts, findings);
  thermal_rule(facts, findings);
  info_rules(facts, findings);
  if (findings.empty()) findings.push_back(all_clear(facts));
  // Ordered by Severity's own `<`. The stable sort keeps findings of equal severity in the order
  // the rules ran.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const HealthFinding& a, const HealthFinding& b) { return a.severity < b.severity; });
  return findings;
}

}  // namespace clarn
