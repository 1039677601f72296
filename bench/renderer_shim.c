// For bench/renderer-bench.sh only: loaded with LD_PRELOAD into the window
// program, it gives every WebKitSettings the hardware acceleration policy
// named by CLARN_BENCH_ACCELERATION ("never", "always" or "on-demand"), so
// that the settings API's choice can be measured beside the environment's
// without a build of its own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

// The window module loads WebKit privately (RTLD_LOCAL), so the real
// functions are looked up in WebKit's own library, not by RTLD_NEXT.
static void* webkit_symbol(const char* name) {
  void* library = dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_NOLOAD);
  return library != NULL ? dlsym(library, name) : NULL;
}

static void apply_policy(WebKitSettings* settings) {
  const char* wanted = getenv("CLARN_BENCH_ACCELERATION");
  if (settings == NULL || wanted == NULL) return;
  WebKitHardwareAccelerationPolicy policy;
  if (strcmp(wanted, "never") == 0)
    policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  else if (strcmp(wanted, "always") == 0)
    policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  else
    policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  void (*set)(WebKitSettings*, WebKitHardwareAccelerationPolicy) =
      (void (*)(WebKitSettings*, WebKitHardwareAccelerationPolicy))webkit_symbol(
          "webkit_settings_set_hardware_acceleration_policy");
  if (set != NULL) set(settings, policy);
}

WebKitSettings* webkit_settings_new(void) {
  WebKitSettings* (*real)(void) = (WebKitSettings * (*)(void)) webkit_symbol("webkit_settings_new");
  WebKitSettings* settings = real != NULL ? real() : NULL;
  apply_policy(settings);
  return settings;
}
