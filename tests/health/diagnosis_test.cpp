// The diagnosis: every rule's thresholds, its exact texts in both
// languages, the order of the findings, and the text helpers.
#include "health/diagnosis.h"

#include <gtest/gtest.h>

namespace clarn {
namespace {

// Binary units: the expected texts call 2^30 bytes "GB", so 16 * kGiB is shown as "16.0 GB".
constexpr uint64_t kGiB = 1073741824ull;
// Likewise 2^20 bytes is "MB": 512 * kMiB shows as "512.0 MB", and 1536 * kMiB crosses into GB as
// "1.5 GB".
constexpr uint64_t kMiB = 1048576ull;

// Builds one top-list entry whose key is "key:" plus the name. Findings carry keys in their apps
// lists, so tests compare keys, not names. The defaults give no CPU, one process and a non-system
// app.
AppUsage app(std::string name, uint64_t memory, float cpu = 0, float sustained = 0, uint64_t processes = 1,
             bool system = false) {
  AppUsage a;
  // The key must be built before the name is moved from on the next line; swapping the two would
  // read a moved-from string.
  a.key = "key:" + name;
  a.name = std::move(name);
  a.memory = memory;
  a.cpu = cpu;
  a.cpu_sustained = sustained;
  a.processes = processes;
  a.system = system;
  return a;
}

// A machine with nothing wrong: plenty of memory and disk, little CPU.
HealthFacts calm() {
  // Every figure sits clear of every rule: half the RAM free, no swap, 12.4% CPU, 40% of the disk
  // free, one hour of uptime and no startup items. Each test then changes only the fields it is
  // about.
  HealthFacts f;
  f.cpu_count = 8;
  f.mem_total = 16 * kGiB;
  f.mem_available = 8 * kGiB;
  f.mem_used = 8 * kGiB;
  f.cpu_usage = 12.4f;
  f.uptime_secs = 3600;
  // The three disk figures are total, free and used, in that order, as the Disk test's own triple
  // shows; free is what the texts report.
  f.disk = {500 * kGiB, 200 * kGiB, 300 * kGiB};
  return f;
}

// Keeps the findings' ids in their order and with repeats, so a test can compare the whole
// sequence, such as two "cpu-hog" entries in a row.
std::vector<std::string> ids(const std::vector<HealthFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.id);
  return out;
}

// Returns the first finding with the id, or nullptr when there is none; the pointer points into
// the caller's vector and is only valid while that vector lives.
const HealthFinding* find(const std::vector<HealthFinding>& findings, std::string_view id) {
  for (const auto& f : findings)
    if (f.id == id) return &f;
  return nullptr;
}

// When no rule fires, the result is a single "ok" finding that sums up RAM, CPU and free disk,
// with no apps and no action.
TEST(DiagnosisTest, ACalmMachineIsAllClear) {
  const auto findings = diagnose_health(calm());
  ASSERT_EQ(findings.size(), 1u);
  const HealthFinding& ok = findings[0];
  EXPECT_EQ(ok.id, "ok");
  EXPECT_EQ(ok.severity, Severity::Ok);
  EXPECT_EQ(ok.title, (LocalizedText{"Nothing obviously wrong right now", "Hiện không thấy vấn đề rõ ràng"}));
  // The figures come from calm(): 8 GiB used of 16 GiB, CPU 12.4 rounded to 12, and the disk's
  // second figure, 200 GiB free.
  EXPECT_EQ(ok.evidence, (LocalizedText{"8.0 GB of 16.0 GB RAM in use, CPU 12%, 200.0 GB free on disk.",
                                        "Đang dùng 8.0 GB / 16.0 GB RAM, CPU 12%, ổ đĩa còn trống 200.0 GB."}));
  EXPECT_EQ(ok.suggestion,
            (LocalizedText{"If it still feels slow, check again while it happens: the slowdown may come and go.",
                           "Nếu vẫn thấy chậm, hãy kiểm tra lại đúng lúc máy chậm: hiện tượng có thể lúc có lúc "
                           "không."}));
  EXPECT_TRUE(ok.apps.empty());
  EXPECT_FALSE(ok.action);

  // Whole percentages round ties to the even number.
  struct Case {
    float cpu;
    const char* shown;
  } cases[] = {{12.5f, "CPU 12%"}, {13.5f, "CPU 14%"}, {0.4f, "CPU 0%"}, {84.6f, "CPU 85%"}};
  for (const auto& c : cases) {
    HealthFacts f = calm();
    f.cpu_usage = c.cpu;
    // Only the English evidence is searched; streaming the expected text names the failing case.
    EXPECT_NE(diagnose_health(f)[0].evidence.en.find(c.shown), std::string::npos) << c.shown;
  }
}

TEST(DiagnosisTest, MemorySeverity) {
  // An empty pressure means no reading was given, so the free-ratio rule applies; an empty
  // severity means no "memory" finding at all is expected.
  struct Case {
    const char* name;
    std::optional<MemoryPressure> pressure;
    uint64_t total, available, swap;
    std::optional<Severity> severity;
  } cases[] = {
      {"free 10% with 4 GiB swapped", std::nullopt, 10 * kGiB, kGiB, 4 * kGiB, Severity::Warning},
      {"free 10% with just under 4 GiB swapped", std::nullopt, 10 * kGiB, kGiB, 4 * kGiB - 1, std::nullopt},
      {"free 9.99%", std::nullopt, 10000, 999, 0, Severity::Warning},
      {"free 4.99%", std::nullopt, 10000, 499, 0, Severity::Critical},
      {"free 5%", std::nullopt, 10000, 500, 0, Severity::Warning},
      {"no total, 4 GiB swapped", std::nullopt, 0, 0, 4 * kGiB, Severity::Warning},
      {"no total, little swap", std::nullopt, 0, 0, kGiB, std::nullopt},
      {"pressure critical", MemoryPressure::Critical, 10 * kGiB, 9 * kGiB, 0, Severity::Critical},
      {"pressure warning, 10 GiB swapped", MemoryPressure::Warning, 10 * kGiB, 9 * kGiB, 10 * kGiB,
       Severity::Critical},
      {"pressure warning, less swapped", MemoryPressure::Warning, 10 * kGiB, 9 * kGiB, 10 * kGiB - 1,
       Severity::Warning},
      {"pressure normal, 4 GiB swapped", MemoryPressure::Normal, 10 * kGiB, 0, 4 * kGiB, Severity::Warning},
      {"pressure normal, free 0%", MemoryPressure::Normal, 10 * kGiB, 0, 0, std::nullopt},
  };
  // Without a pressure reading, free below 10% warns and below 5% is critical: 999 of 10000 warns,
  // 499 is critical and 500 warns. Any reading replaces the free-ratio rule, so "normal" with
  // nothing free gives no finding. A critical reading is critical, and a warning reading becomes
  // critical with at least 10 GiB swapped. At least 4 GiB swapped raises at least a warning
  // whatever the reading, even with a total of zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HealthFacts f = calm();
    f.pressure = c.pressure;
    f.mem_total = c.total;
    f.mem_available = c.available;
    // Used is kept as total minus available; in the zero-total cases both are zero, so nothing
    // wraps.
    f.mem_used = c.total - c.available;
    f.swap_used = c.swap;
    const auto findings = diagnose_health(f);
    const HealthFinding* memory = find(findings, "memory");
    // Presence is checked before the dereference below; being an ASSERT, a mismatch ends the whole
    // test, not only this case.
    ASSERT_EQ(memory != nullptr, c.severity.has_value());
    if (!memory) continue;
    EXPECT_EQ(memory->severity, *c.severity);
    // The titles depend only on severity, not on which rule raised it.
    EXPECT_EQ(memory->title.en, *c.severity == Severity::Critical ? "Memory is running out" : "Memory is tight");
    EXPECT_EQ(memory->title.vi,
              *c.severity == Severity::Critical ? "Bộ nhớ (RAM) sắp cạn" : "Bộ nhớ (RAM) đang chật");
  }
}

TEST(DiagnosisTest, MemoryTexts) {
  HealthFacts f = calm();
  f.pressure = MemoryPressure::Warning;
  f.swap_used = 5 * kGiB;
  f.compressed = 2 * kGiB;
  f.top_memory = {app("kernel_task", 4 * kGiB, 0, 0, 1, true), app("Chrome", 3 * kGiB),
                  app("proj (node)", 1536 * kMiB, 0, 0, 2, true), app("Slack", 512 * kMiB), app("Code", 256 * kMiB)};
  const auto findings = diagnose_health(f);
  // Only "memory" comes out: the warning reading with 5 GiB swapped raises it, nothing else in
  // calm() fires, and "ok" is not added once any finding exists.
  ASSERT_EQ(ids(findings), std::vector<std::string>{"memory"});
  const HealthFinding& m = findings[0];
  EXPECT_EQ(m.severity, Severity::Warning);
  // The evidence joins used and total, swap, compressed memory and the pressure word, then up to
  // three of the biggest entries. The first entry is left out, while the next one, also marked
  // system, is kept.
  EXPECT_EQ(m.evidence.en,
            "8.0 GB of 16.0 GB RAM in use, 5.0 GB swapped to disk, 2.0 GB compressed; memory pressure: warning. "
            "Biggest: Chrome 3.0 GB, proj (node) 1.5 GB, Slack 512.0 MB.");
  EXPECT_EQ(m.evidence.vi,
            "Đang dùng 8.0 GB / 16.0 GB RAM, 5.0 GB đã đẩy xuống ổ đĩa (swap), 2.0 GB bị nén; áp lực bộ nhớ: cảnh "
            "báo. Dùng nhiều nhất: Chrome 3.0 GB, proj (node) 1.5 GB, Slack 512.0 MB.");
  // The quit advice draws only on the non-system entries, so it skips the second listed name and
  // reaches the fifth entry, which the Biggest clause cut off.
  EXPECT_EQ(m.suggestion.en,
            "Quit what you don't need right now, starting with Chrome, Slack and Code. Close browser tabs you don't "
            "use. A restart clears the swap.");
  EXPECT_EQ(m.suggestion.vi,
            "Thoát những gì chưa cần, bắt đầu với Chrome, Slack và Code. Đóng bớt tab trình duyệt không dùng. Khởi "
            "động lại sẽ xoá swap.");
  // The apps list holds the keys of the entries shown under Biggest, in their order, not those
  // named in the advice.
  EXPECT_EQ(m.apps, (std::vector<std::string>{"key:Chrome", "key:proj (node)", "key:Slack"}));
  EXPECT_EQ(m.action, "activityMonitor");

  // Pressure words, and a compressed figure of exactly 1 GiB left out.
  f.pressure = MemoryPressure::Critical;
  // Compressed memory of exactly 1 GiB is left out of the evidence, like zero swap, so the text
  // runs straight into the pressure clause.
  f.compressed = kGiB;
  f.swap_used = 0;
  const auto critical = diagnose_health(f);
  EXPECT_EQ(critical[0].evidence.en,
            "8.0 GB of 16.0 GB RAM in use; memory pressure: critical. Biggest: Chrome 3.0 GB, proj (node) 1.5 GB, "
            "Slack 512.0 MB.");
  EXPECT_NE(critical[0].evidence.vi.find("; áp lực bộ nhớ: nghiêm trọng. "), std::string::npos);
  // With a normal reading, 4 GiB swapped still raises the finding on its own, and the pressure
  // clause then says normal.
  f.pressure = MemoryPressure::Normal;
  f.swap_used = 4 * kGiB;
  EXPECT_NE(diagnose_health(f)[0].evidence.vi.find("; áp lực bộ nhớ: bình thường. "), std::string::npos);
}

// When the list holds only kernel_task entries, the finding has no Biggest clause, gives general
// advice and names no apps, yet it keeps its action.
TEST(DiagnosisTest, MemoryWithOnlyTheKernelInTheList) {
  HealthFacts f = calm();
  // Half a GiB free of 16 GiB is 3.125%, under the 5% line, so the finding is critical; used shows
  // as 15.5 GB.
  f.mem_available = kGiB / 2;  // about 3% free
  f.mem_used = f.mem_total - f.mem_available;
  f.top_memory = {app("kernel_task", 4 * kGiB, 0, 0, 1, true), app("kernel_task", 2 * kGiB, 0, 0, 1, true)};
  const auto findings = diagnose_health(f);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].severity, Severity::Critical);
  EXPECT_EQ(findings[0].evidence.en, "15.5 GB of 16.0 GB RAM in use.");
  EXPECT_EQ(findings[0].evidence.vi, "Đang dùng 15.5 GB / 16.0 GB RAM.");
  EXPECT_EQ(findings[0].suggestion,
            (LocalizedText{"Quit apps you aren't using, then restart if it stays slow.",
                           "Thoát các app không dùng, rồi khởi động lại nếu vẫn chậm."}));
  EXPECT_TRUE(findings[0].apps.empty());
  EXPECT_EQ(findings[0].action, "activityMonitor");
}

TEST(DiagnosisTest, Disk) {
  struct Case {
    uint64_t total, free;
    // An empty severity means no "disk" finding is expected.
    std::optional<Severity> severity;
    const char* en;
    const char* vi;
  } cases[] = {
      {100 * kGiB, 5 * kGiB, Severity::Warning, "5.0 GB free of 100.0 GB (5%).", "Còn trống 5.0 GB / 100.0 GB (5%)."},
      {100 * kGiB, 5 * kGiB - 1, Severity::Critical, "5.0 GB free of 100.0 GB (5%).", nullptr},
      {100 * kGiB, 15 * kGiB, std::nullopt, nullptr, nullptr},
      {100 * kGiB, 15 * kGiB - 1, Severity::Warning, nullptr, nullptr},
      {1000 * kGiB, 49 * kGiB, Severity::Critical, "49.0 GB free of 1000.0 GB (5%).", nullptr},  // 4.9%
      {600 * kGiB, 50 * kGiB, Severity::Warning, "50.0 GB free of 600.0 GB (8%).", nullptr},
      {2000 * kGiB, 200 * kGiB, std::nullopt, nullptr, nullptr},  // exactly 10%
      {0, 0, std::nullopt, nullptr, nullptr},                    // no volume known
  };
  // Free below 5% of the total is critical: 49 of 1000 GiB is 4.9%. Free below 10%, or below 15
  // GiB on any size, warns, as with 50 of 600 GiB or 15 GiB less one byte of 100 GiB. Exactly 10%
  // of 2000 GiB and exactly 15 GiB of 100 GiB raise nothing, and neither does a total of zero. The
  // shown percentage is whole, so 4.9% and 5 GiB less a byte both show as 5%.
  for (const auto& c : cases) {
    // The cases carry no names, so the trace shows total and free in bytes.
    SCOPED_TRACE(testing::Message() << c.total << " " << c.free);
    HealthFacts f = calm();
    // Used is kept consistent as total minus free.
    f.disk = {c.total, c.free, c.total - c.free};
    const auto findings = diagnose_health(f);
    const HealthFinding* disk = find(findings, "disk");
    ASSERT_EQ(disk != nullptr, c.severity.has_value());
    if (!disk) continue;
    EXPECT_EQ(disk->severity, *c.severity);
    EXPECT_EQ(disk->title, (LocalizedText{"The disk is almost full", "Ổ đĩa gần đầy"}));
    // A null text means the case checks only its severity and the fixed texts.
    if (c.en) {
      EXPECT_EQ(disk->evidence.en, c.en);
    }
    if (c.vi) {
      EXPECT_EQ(disk->evidence.vi, c.vi);
    }
    EXPECT_EQ(disk->suggestion,
              (LocalizedText{"The system needs free space for swap, updates and caches. Scan and clean, and empty the "
                             "Trash.",
                             "Hệ thống cần chỗ trống cho swap, cập nhật và bộ đệm. Hãy quét và dọn, rồi dọn Thùng "
                             "rác."}));
    EXPECT_TRUE(disk->apps.empty());
    EXPECT_EQ(disk->action, "clean");
  }
}

// A hog needs at least 80% sustained: 80.0 qualifies and 79.9 does not. At most two hog findings
// come out, and the user's apps are taken before system ones.
TEST(DiagnosisTest, ProcessesThatHogACore) {
  HealthFacts f = calm();
  // CPU at 90% would raise "cpu-busy" on its own, but a hog finding keeps it out.
  f.cpu_usage = 90.0f;  // no "cpu-busy" beside hogs
  f.top_cpu = {app("kernel_task", 0, 99, 95, 1, true), app("Build", 0, 87.5f, 80.0f, 1, false),
               app("mds_stores", 0, 90, 90, 1, true), app("Indexer", 0, 150.5f, 85.0f, 3, true),
               app("Third", 0, 95, 90, 1, false), app("Almost", 0, 95, 79.9f, 1, false)};
  const auto findings = diagnose_health(f);
  // Only Build and Third, the user's qualifying apps, get findings; kernel_task, the system
  // entries and the 79.9 one get none here.
  EXPECT_EQ(ids(findings), (std::vector<std::string>{"cpu-hog", "cpu-hog"}));
  const HealthFinding& build = findings[0];
  EXPECT_EQ(build.severity, Severity::Warning);
  EXPECT_EQ(build.title, (LocalizedText{"Build is using a lot of CPU", "Build đang dùng nhiều CPU"}));
  // The figure shown is the instant CPU, 87.5, rounded tie-to-even to 88; one process takes the
  // singular.
  EXPECT_EQ(build.evidence, (LocalizedText{"Build: 88% CPU the whole time it was measured (1 process).",
                                           "Build: 88% CPU suốt lúc đo (1 tiến trình)."}));
  EXPECT_EQ(build.suggestion,
            (LocalizedText{"If you aren't using Build for something heavy right now, quit it or check it in Activity "
                           "Monitor.",
                           "Nếu bạn không đang dùng Build cho việc nặng, hãy thoát nó hoặc xem trong Activity "
                           "Monitor."}));
  EXPECT_EQ(build.apps, std::vector<std::string>{"key:Build"});
  EXPECT_EQ(build.action, "activityMonitor");
  // The user's two apps take both slots, ahead of the system's busier one.
  EXPECT_EQ(findings[1].apps, std::vector<std::string>{"key:Third"});

  // With one app of the user's hogging, the system's fills the other slot.
  f.top_cpu.erase(f.top_cpu.begin() + 4);
  // With Third gone, one user slot is left, and the system entry Indexer, not the earlier
  // kernel_task or mds_stores, fills the second.
  const auto with_system = diagnose_health(f);
  ASSERT_EQ(ids(with_system), (std::vector<std::string>{"cpu-hog", "cpu-hog"}));
  EXPECT_EQ(with_system[0].apps, std::vector<std::string>{"key:Build"});
  const HealthFinding& indexer = with_system[1];
  // 150.5 rounds to the even 150, and three processes take the plural.
  EXPECT_EQ(indexer.evidence, (LocalizedText{"Indexer: 150% CPU the whole time it was measured (3 processes).",
                                             "Indexer: 150% CPU suốt lúc đo (3 tiến trình)."}));
  // System entries get the advice to wait or restart instead of the advice to quit.
  EXPECT_EQ(indexer.suggestion,
            (LocalizedText{"It's part of the system; it usually calms down by itself. If it doesn't, restart.",
                           "Đây là thành phần hệ thống; thường tự hạ xuống. Nếu không, hãy khởi động lại."}));
  EXPECT_EQ(indexer.apps, std::vector<std::string>{"key:Indexer"});
}

// The program itself stays in the top lists but is never advised about
// from its own window: no hog finding for it, and it is not among the apps
// to quit.
TEST(DiagnosisTest, TheProgramItselfIsNeverAdvisedAbout) {
  // Marks an entry as the program's own.
  auto own = [](AppUsage a) {
    a.own = true;
    return a;
  };
  HealthFacts f = calm();
  // Half a GiB free gives a critical memory finding, while CPU at 50% stays under the busy line.
  f.mem_available = kGiB / 2;
  f.mem_used = f.mem_total - f.mem_available;
  f.cpu_usage = 50.0f;
  f.top_memory = {own(app("clarn-desktop", 3 * kGiB)), app("Chrome", 2 * kGiB), app("Slack", kGiB)};
  f.top_cpu = {own(app("clarn-desktop", 0, 240, 230, 4)), app("Build", 0, 90, 85), app("Editor", 0, 80, 80)};
  const auto findings = diagnose_health(f);
  EXPECT_EQ(ids(findings), (std::vector<std::string>{"memory", "cpu-hog", "cpu-hog"}));
  // The program's entry still heads the Biggest clause, but the quit advice starts with the next
  // app.
  EXPECT_EQ(findings[0].evidence.en,
            "15.5 GB of 16.0 GB RAM in use. Biggest: clarn-desktop 3.0 GB, Chrome 2.0 GB, Slack 1.0 GB.");
  EXPECT_EQ(findings[0].suggestion.en,
            "Quit what you don't need right now, starting with Chrome and Slack. Close browser tabs you don't use. A "
            "restart clears the swap.");
  // The program, at 230% sustained, gets no hog finding, so both slots go to the other apps at 85%
  // and 80%.
  EXPECT_EQ(findings[1].apps, std::vector<std::string>{"key:Build"});
  EXPECT_EQ(findings[2].apps, std::vector<std::string>{"key:Editor"});

  // Busy alone: no hog finding; the busy processor is still told, with the
  // program among the busiest.
  f.top_cpu = {own(app("clarn-desktop", 0, 240, 230, 4)), app("Build", 0, 20, 10)};
  // At 90%, with only the program over the hog line, no hog is reported, so the busy finding
  // appears and names the program among the busiest.
  f.cpu_usage = 90.0f;
  const auto busy = diagnose_health(f);
  EXPECT_EQ(ids(busy), (std::vector<std::string>{"memory", "cpu-busy"}));
  EXPECT_EQ(busy[1].evidence.en, "90% of all 8 cores in use. Busiest: clarn-desktop and Build.");
}

// The user's app and root's of one name: each finding says which it is
// about (root's named with its owner), and the user's gets the advice to
// quit it whatever root's gets.
TEST(DiagnosisTest, TwoAppsOfOneNameAreToldApart) {
  // Makes the root-owned twin: a different key, marked system, with an owner that the texts add in
  // brackets after the name.
  auto roots = [](AppUsage a) {
    a.key = "@0:" + a.name;
    a.system = true;
    a.user = "root";
    return a;
  };
  HealthFacts f = calm();
  f.mem_available = kGiB / 2;
  f.mem_used = f.mem_total - f.mem_available;
  f.cpu_usage = 90.0f;
  f.top_memory = {roots(app("yes", 3 * kGiB)), app("yes", 2 * kGiB)};
  // Root's entry is listed first in both lists; at 100% and 290% sustained, both entries qualify
  // as hogs.
  f.top_cpu = {roots(app("yes", 0, 100, 100, 1)), app("yes", 0, 300, 290, 3)};
  const auto findings = diagnose_health(f);
  ASSERT_EQ(ids(findings), (std::vector<std::string>{"memory", "cpu-hog", "cpu-hog"}));
  EXPECT_EQ(findings[0].evidence.en, "15.5 GB of 16.0 GB RAM in use. Biggest: yes (root) 3.0 GB, yes 2.0 GB.");
  // The quit advice names only the user's entry, because root's is marked system.
  EXPECT_EQ(findings[0].suggestion.en,
            "Quit what you don't need right now, starting with yes. Close browser tabs you don't use. A restart "
            "clears the swap.");
  // The memory apps list keeps both keys in list order.
  EXPECT_EQ(findings[0].apps, (std::vector<std::string>{"@0:yes", "key:yes"}));
  // The user's own app first, though root's is listed ahead of it.
  const HealthFinding& root = findings[2];
  // Root's finding comes second: the user's hog takes the first slot, although root's entry is
  // listed first.
  EXPECT_EQ(root.title, (LocalizedText{"yes (root) is using a lot of CPU", "yes (root) đang dùng nhiều CPU"}));
  EXPECT_EQ(root.evidence, (LocalizedText{"yes (root): 100% CPU the whole time it was measured (1 process).",
                                          "yes (root): 100% CPU suốt lúc đo (1 tiến trình)."}));
  EXPECT_EQ(root.suggestion.en, "It's part of the system; it usually calms down by itself. If it doesn't, restart.");
  EXPECT_EQ(root.apps, std::vector<std::string>{"@0:yes"});
  const HealthFinding& mine = findings[1];
  EXPECT_EQ(mine.title.en, "yes is using a lot of CPU");
  EXPECT_EQ(mine.suggestion.en,
            "If you aren't using yes for something heavy right now, quit it or check it in Activity Monitor.");
  EXPECT_EQ(mine.apps, std::vector<std::string>{"key:yes"});

  // Busy without a hog: the busiest are told apart too.
  f.top_cpu = {roots(app("yes", 0, 60, 50)), app("yes", 0, 40, 30)};
  // At 50% and 30% sustained neither entry is a hog, so the busy finding lists both, root's with
  // its owner.
  const auto busy = diagnose_health(f);
  ASSERT_EQ(ids(busy), (std::vector<std::string>{"memory", "cpu-busy"}));
  EXPECT_EQ(busy[1].evidence, (LocalizedText{"90% of all 8 cores in use. Busiest: yes (root) and yes.",
                                             "Đang dùng 90% của cả 8 nhân. Bận nhất: yes (root) và yes."}));
  EXPECT_EQ(busy[1].apps, (std::vector<std::string>{"@0:yes", "key:yes"}));
}

// CPU at or above 85% with no hog gives "cpu-busy", and Busiest takes the first three entries in
// list order. W, at 79% sustained, is not a hog.
TEST(DiagnosisTest, ABusyProcessor) {
  HealthFacts f = calm();
  f.cpu_usage = 85.0f;
  f.top_cpu = {app("W", 0, 50, 79), app("X", 0, 40, 40), app("Y", 0, 30, 30), app("Z", 0, 20, 20)};
  const auto findings = diagnose_health(f);
  ASSERT_EQ(ids(findings), std::vector<std::string>{"cpu-busy"});
  const HealthFinding& busy = findings[0];
  EXPECT_EQ(busy.severity, Severity::Warning);
  EXPECT_EQ(busy.title, (LocalizedText{"The processor is busy", "Bộ xử lý đang bận"}));
  EXPECT_EQ(busy.evidence, (LocalizedText{"85% of all 8 cores in use. Busiest: W, X and Y.",
                                          "Đang dùng 85% của cả 8 nhân. Bận nhất: W, X và Y."}));
  EXPECT_EQ(busy.suggestion, (LocalizedText{"Wait for heavy work to finish, or quit what you don't need.",
                                            "Chờ việc nặng chạy xong, hoặc thoát những gì không cần."}));
  // The apps list holds the keys of the same three entries; Z is dropped.
  EXPECT_EQ(busy.apps, (std::vector<std::string>{"key:W", "key:X", "key:Y"}));
  EXPECT_EQ(busy.action, "activityMonitor");

  // Just under 85% raises nothing, so the result is back to "ok".
  f.cpu_usage = 84.9f;
  EXPECT_EQ(ids(diagnose_health(f)), std::vector<std::string>{"ok"});
  f.cpu_usage = 99.0f;
  // Solo's 100% sustained makes it a hog, which keeps the busy finding out although W stays below
  // the line.
  f.top_cpu = {app("Solo", 0, 100, 100), app("W", 0, 50, 79)};
  EXPECT_EQ(ids(diagnose_health(f)), std::vector<std::string>{"cpu-hog"});  // a hog, so no busy finding
  f.top_cpu.clear();
  // With an empty list the busy finding still appears, and its Busiest clause is then empty.
  EXPECT_EQ(diagnose_health(f)[0].evidence.en, "99% of all 8 cores in use. Busiest: .");
}

TEST(DiagnosisTest, SignsThisPlatformNeverSets) {
  struct Case {
    std::optional<float> kernel_task;
    std::optional<uint32_t> limit;
    const char* en;
    const char* vi;
  } cases[] = {
      {50.0f, std::nullopt, "kernel_task at 50% CPU.", "kernel_task dùng 50% CPU."},
      {62.5f, 70, "kernel_task at 62% CPU, CPU speed limited to 70%.",
       "kernel_task dùng 62% CPU, tốc độ CPU bị giới hạn 70%."},
      {std::nullopt, 70, "CPU speed limited to 70%.", "tốc độ CPU bị giới hạn 70%."},
      {49.9f, std::nullopt, nullptr, nullptr},
  };
  // kernel_task at 50% or more, or any CPU speed limit, raises one warning. When both are given,
  // they share one sentence with kernel_task first. 62.5 rounds tie-to-even to 62, and 49.9 alone
  // gives nothing.
  for (const auto& c : cases) {
    HealthFacts f = calm();
    f.signs.kernel_task_cpu = c.kernel_task;
    f.signs.cpu_speed_limit = c.limit;
    const auto findings = diagnose_health(f);
    const HealthFinding* thermal = find(findings, "thermal");
    ASSERT_EQ(thermal != nullptr, c.en != nullptr);
    if (!thermal) continue;
    EXPECT_EQ(thermal->evidence, (LocalizedText{c.en, c.vi}));
    EXPECT_EQ(thermal->severity, Severity::Warning);
    EXPECT_EQ(thermal->title, (LocalizedText{"The computer is slowing itself down to cool off",
                                             "Máy đang tự giảm tốc để hạ nhiệt"}));
    EXPECT_EQ(thermal->suggestion.en,
              "Give it air (hard surface, nothing blocking the vents), unplug hot accessories, and quit heavy apps.");
    EXPECT_EQ(thermal->suggestion.vi,
              "Để máy thoáng (mặt phẳng cứng, không che khe gió), rút phụ kiện nóng, và thoát app nặng.");
    // The thermal finding has no action attached.
    EXPECT_FALSE(thermal->action);
  }

  HealthFacts f = calm();
  // The indexing sign needs at least 25% CPU, so 24.9 leaves the result at "ok".
  f.signs.spotlight_cpu = 24.9f;
  EXPECT_EQ(ids(diagnose_health(f)), std::vector<std::string>{"ok"});
  f.signs.spotlight_cpu = 25.0f;
  f.signs.time_machine_running = true;
  const auto findings = diagnose_health(f);
  // Both findings are Info, and they come out in this order.
  ASSERT_EQ(ids(findings), (std::vector<std::string>{"spotlight", "time-machine"}));
  EXPECT_EQ(findings[0].severity, Severity::Info);
  EXPECT_EQ(findings[0].title, (LocalizedText{"Spotlight is indexing", "Spotlight đang lập chỉ mục"}));
  EXPECT_EQ(findings[0].evidence, (LocalizedText{"Spotlight processes (mds_stores, mdworker) use 25% CPU.",
                                                 "Các tiến trình Spotlight (mds_stores, mdworker) dùng 25% CPU."}));
  EXPECT_EQ(findings[0].suggestion,
            (LocalizedText{"Temporary: it happens after updates or when many files change. Leave the computer on and "
                           "plugged in; it finishes by itself.",
                           "Tạm thời: xảy ra sau khi cập nhật hoặc khi nhiều file thay đổi. Cứ để máy bật và cắm sạc; "
                           "nó sẽ tự xong."}));
  EXPECT_EQ(findings[1].title, (LocalizedText{"Time Machine is backing up", "Time Machine đang sao lưu"}));
  EXPECT_EQ(findings[1].evidence, (LocalizedText{"A backup is running right now.", "Một bản sao lưu đang chạy."}));
  EXPECT_EQ(findings[1].suggestion, (LocalizedText{"Temporary: it slows the disk down a little until it's done.",
                                                   "Tạm thời: ổ đĩa chậm hơn một chút cho tới khi xong."}));
  EXPECT_FALSE(findings[1].action);
}

TEST(DiagnosisTest, UptimeAndStartupItems) {
  HealthFacts f = calm();
  // 1209599 seconds is one second short of 14 days, and 14 startup items is one short of the line,
  // so nothing fires.
  f.uptime_secs = 1209599;
  f.startup_items.resize(14);
  EXPECT_EQ(ids(diagnose_health(f)), std::vector<std::string>{"ok"});

  // 1209600 seconds is exactly 14 days (14 × 86400), reported in whole days; 15 items is the first
  // count that raises "startup".
  f.uptime_secs = 1209600;
  f.startup_items.resize(15);
  const auto findings = diagnose_health(f);
  ASSERT_EQ(ids(findings), (std::vector<std::string>{"uptime", "startup"}));
  EXPECT_EQ(findings[0].severity, Severity::Info);
  EXPECT_EQ(findings[0].title, (LocalizedText{"It hasn't restarted in a while", "Lâu rồi máy chưa khởi động lại"}));
  EXPECT_EQ(findings[0].evidence, (LocalizedText{"Running for 14 days without a restart.",
                                                 "Đã chạy 14 ngày liền không khởi động lại."}));
  EXPECT_EQ(findings[0].suggestion,
            (LocalizedText{"Restart once: it clears swap, stuck background processes and pending updates.",
                           "Khởi động lại một lần: sẽ xoá swap, tiến trình nền bị kẹt và hoàn tất các bản cập nhật."}));
  EXPECT_EQ(findings[1].title, (LocalizedText{"Many things start with the computer", "Nhiều thứ tự chạy cùng máy"}));
  EXPECT_EQ(findings[1].evidence,
            (LocalizedText{"15 third-party startup items.", "15 mục khởi động của bên thứ ba."}));
  EXPECT_EQ(findings[1].suggestion,
            (LocalizedText{"Remove the ones you don't need in System Settings › General › Login Items & Extensions, "
                           "or in each app's settings.",
                           "Gỡ những mục không cần trong Cài đặt hệ thống › Cài đặt chung › Mục đăng nhập & tiện ích "
                           "mở rộng, hoặc trong cài đặt của từng app."}));
  EXPECT_TRUE(findings[1].apps.empty());
  EXPECT_FALSE(findings[1].action);
}

TEST(DiagnosisTest, MostSeriousFirstInTheOrderMade) {
  HealthFacts f = calm();
  // 1 GiB free of 16 GiB is 6.25%, between the 5% and 10% lines, so memory warns.
  f.mem_available = kGiB;  // 6.25% free: a warning
  f.mem_used = f.mem_total - f.mem_available;
  // 1 GiB free of 100 GiB is 1%, under 5%, so the disk is critical and comes first.
  f.disk = {100 * kGiB, kGiB, 99 * kGiB};  // critical
  f.top_cpu = {app("First", 0, 100, 100), app("Second", 0, 90, 90)};
  f.signs.kernel_task_cpu = 60.0f;
  f.signs.spotlight_cpu = 30.0f;
  f.signs.time_machine_running = true;
  f.uptime_secs = 30 * 86400;
  f.startup_items.resize(20);
  const auto findings = diagnose_health(f);
  // Critical comes first, then warnings, then info; within each severity the findings keep the
  // order the rules make them in.
  EXPECT_EQ(ids(findings), (std::vector<std::string>{"disk", "memory", "cpu-hog", "cpu-hog", "thermal", "spotlight",
                                                     "time-machine", "uptime", "startup"}));
  EXPECT_EQ(findings[2].apps, std::vector<std::string>{"key:First"});
  EXPECT_EQ(findings[3].apps, std::vector<std::string>{"key:Second"});
  // Each severity is no greater than the next, so the enum must rank more serious levels lower;
  // reordering its values would break this check.
  for (std::size_t i = 1; i < findings.size(); ++i) EXPECT_LE(findings[i - 1].severity, findings[i].severity);
}

TEST(HealthTextTest, HumanSize) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {2560, "3 KB"},           // a half goes away from zero in KB
      {1048575, "1024 KB"},     // rounded after the unit is chosen
      {1048576, "1.0 MB"},
      {1310720, "1.2 MB"},      // 1.25: one decimal, the tie to the even digit
      {1610612736, "1.5 GB"},
      {1099511627776, "1.0 TB"},
      {1125899906842624, "1024.0 TB"},
      {UINT64_MAX, "16777216.0 TB"},
  };
  // Below 1024 bytes the text shows whole bytes. KB is whole and rounds halves away from zero:
  // 1536 gives 2 and 2560 gives 3. The unit is chosen from the raw count before rounding, so
  // 1048575, which is 1023.999 KB, shows as "1024 KB". From MB up, one decimal is shown with ties
  // to even, so 1.25 MB gives 1.2. TB is the largest unit, so UINT64_MAX shows as 2^24 TB.
  for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;
}

TEST(HealthTextTest, JoiningNames) {
  // Both helpers take pointers to entries; c has zero memory.
  const AppUsage a = app("A", 1024), b = app("B", 2048), c = app("C", 0);
  // No names give empty text in both languages. Two names are joined with the conjunction; three
  // put a comma between the first two and the conjunction before the last.
  EXPECT_EQ(join_words({}), (LocalizedText{"", ""}));
  EXPECT_EQ(join_words({&a}), (LocalizedText{"A", "A"}));
  EXPECT_EQ(join_words({&a, &b}), (LocalizedText{"A and B", "A và B"}));
  EXPECT_EQ(join_words({&a, &b, &c}), (LocalizedText{"A, B and C", "A, B và C"}));
  EXPECT_EQ(format_app_list({}), "");
  // Each entry is its name followed by human_size of its memory, and the entries are joined by ",
  // ".
  EXPECT_EQ(format_app_list({&a, &b, &c}), "A 1 KB, B 2 KB, C 0 B");
}

}  // namespace
}  // namespace clarn
