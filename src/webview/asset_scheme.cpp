/*
 * Serves the embedded interface files to WebKit under the page scheme. register_asset_scheme puts
 * the files and the content security policy into a heap AssetSource handed to the scheme
 * registration, which deletes it with its destroy callback, and marks the scheme secure.
 * on_request answers each request from that source: a URI that is not an own page, or a path with
 * no file, fails as not found; anything else gets the file's bytes with its content type, nosniff,
 * and the policy on HTML pages only.
 */
#include "webview/asset_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "page/web_assets.h"

namespace clarn::webview {
namespace {

// Lives as long as the scheme registration and is shared by every request.
struct AssetSource {
  PageFiles files;
  std::string csp;
};

// The finish call does not take the error, so it is freed here.
void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* source = static_cast<AssetSource*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_own_page_uri(uri)) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, "not one of Clarn's pages");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as "/".
  const auto served = source->files.serve(path != nullptr ? path : "/");
  if (!served) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, "the interface files are missing");
    return;
  }
  const EmbeddedFile* file = served->file;

  const auto size = static_cast<gint64>(served->contents.size());
  // g_bytes_new copies the contents, so the body does not depend on `served` after this call.
  GBytes* body = g_bytes_new(served->contents.data(), served->contents.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // Kept in a string so that one pointer stays valid for both the response type and the header.
  const std::string mime(mime_type_for(file->path));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // Only HTML pages carry the content security policy.
  if (is_html_path(file->path)) soup_message_headers_append(headers, "Content-Security-Policy", source->csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The local references are dropped once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files, std::string csp) {
  const std::string scheme(kPageScheme);
  auto* source = new AssetSource{PageFiles(files), std::move(csp)};
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_request, source, +[](gpointer p) { delete static_cast<AssetSource*>(p); });
  // Marked secure so that WebKit treats pages of this scheme as secure.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

}  // namespace clarn::webview
