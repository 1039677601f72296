// Test helper preloaded (LD_PRELOAD) into the window's program: it notes
// every change to the process's environment (setenv, unsetenv, putenv,
// clearenv, whoever calls them: our code, GDK, GLib, WebKit) with the
// number of threads the process has at that moment, then makes the change.
// A window test reads the notes: a change while a second thread runs is one
// that a thread reading the environment may meet halfway.
//
// Only the window's program writes notes (its web processes and the
// driver, which inherit the preload, do not), one line per call,
// "<threads> <call> <name> <effect>", appended to the file
// CLARN_TEST_ENV_LOG names. The effect is "change", or "none" for a call
// that leaves the environment as it is and so only reads it (unsetenv of a
// variable that is not set, which GDK makes at every start; setenv that
// keeps a value already set). It writes with system calls only.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

char g_log[4096];
bool g_logging = false;

// Decided once, before main and so before any thread: the log's path, and
// whether this process is the window's program.
__attribute__((constructor)) void decide() {
  const char* log = std::getenv("CLARN_TEST_ENV_LOG");
  if (log == nullptr || std::strlen(log) >= sizeof g_log) return;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  const char* base = std::strrchr(exe, '/');
  if (std::strcmp(base ? base + 1 : exe, "clarn-desktop") != 0) return;
  std::strcpy(g_log, log);
  g_logging = true;
}

// The thread count from /proc/self/stat (its 20th field, the 18th after the
// name in parentheses); 0 when it cannot be read.
long thread_count() {
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return 0;
  for (int field = 2; field < 20 && p != nullptr; ++field) p = std::strchr(p + 1, ' ');
  return p ? std::strtol(p + 1, nullptr, 10) : 0;
}

void append(char* out, size_t& used, size_t room, const char* text, size_t length) {
  for (size_t i = 0; i < length && used + 1 < room; ++i) out[used++] = text[i] == '\n' ? ' ' : text[i];
}

void note(const char* call, const char* name, size_t name_length, bool changes) {
  if (!g_logging) return;
  const int saved = errno;
  char line[512];
  size_t used = 0;
  char number[24];
  size_t digits = 0;
  for (long v = thread_count(); digits == 0 || v > 0; v /= 10) number[digits++] = static_cast<char>('0' + v % 10);
  while (digits > 0) line[used++] = number[--digits];
  append(line, used, sizeof line, " ", 1);
  append(line, used, sizeof line, call, std::strlen(call));
  append(line, used, sizeof line, " ", 1);
  append(line, used, sizeof line, name, name_length);
  const char* effect = changes ? " change" : " none";
  append(line, used, sizeof line, effect, std::strlen(effect));
  line[used++] = '\n';
  const int fd = ::open(g_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, line, used);
    ::close(fd);
  }
  errno = saved;
}

template <typename F>
F next(const char* symbol) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) {
  note("setenv", name, name ? std::strlen(name) : 0, overwrite != 0 || name == nullptr || std::getenv(name) == nullptr);
  static const auto real = next<int (*)(const char*, const char*, int)>("setenv");
  return real(name, value, overwrite);
}

// The C library declares the name of unsetenv and the entry of putenv
// never null.
int unsetenv(const char* name) {
  note("unsetenv", name, std::strlen(name), std::getenv(name) != nullptr);
  static const auto real = next<int (*)(const char*)>("unsetenv");
  return real(name);
}

int putenv(char* entry) {
  const char* equals = std::strchr(entry, '=');
  note("putenv", entry, equals ? static_cast<size_t>(equals - entry) : std::strlen(entry), true);
  static const auto real = next<int (*)(char*)>("putenv");
  return real(entry);
}

int clearenv() {
  note("clearenv", "", 0, true);
  static const auto real = next<int (*)()>("clearenv");
  return real();
}

}  // extern "C"
