/*
 * Runs libcurl's global set-up once per process through call_once, and opens each libcurl socket
 * with SOCK_CLOEXEC added to its type.
 */
#include "base/curl_setup.h"

#include <sys/socket.h>

#include <mutex>

namespace clarn {

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace clarn
