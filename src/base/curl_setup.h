#pragma once
// What every libcurl client of the program shares: the library set up once,
// and sockets opened close-on-exec like every other descriptor, so a child
// started while a request is under way never inherits one.
#include <curl/curl.h>

namespace clarn {

// Sets the library up on first use; safe from any thread.
void ensure_curl_ready();

// For CURLOPT_OPENSOCKETFUNCTION.
curl_socket_t open_cloexec_socket(void* data, curlsocktype purpose, curl_sockaddr* address);

}  // namespace clarn
