// Which embedded file answers a request, with which MIME type and policy.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page/web_assets.h"

namespace clarn {
namespace {

// One byte gives each lookup entry a data pointer; both sizes are zero and the entry is not
// compressed, so its contents are never read.
const unsigned char kByte[] = {0};
// Builds a table entry that carries only a path, since the lookup tests compare paths alone.
EmbeddedFile file(const char* path) { return {path, kByte, 0, 0, false}; }

// Both "/docs.html" and "/docs/index.html" are present so the cases can show which of the two a
// bare "/docs" reaches; "/a b.png" is the target of a decoded "%20".
const std::vector<EmbeddedFile> kTable = {
    file("/index.html"), file("/assets/index-AbC123.js"), file("/assets/index-x.css"), file("/icon.png"),
    file("/about.html"), file("/docs/index.html"), file("/docs.html"), file("/a b.png"),
};

// A request as the view sends it, and the table path expected to answer it.
struct LookupCase {
  const char* request;
  const char* served;
};

TEST(FindAsset, FollowsTheLookupOrder) {
  const LookupCase cases[] = {
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},  // the window's own URL, without a slash
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/index-AbC123.js", "/assets/index-AbC123.js"},
      {"/icon.png", "/icon.png"},
      {"/about", "/about.html"},        // then ".html"
      {"/docs", "/docs.html"},          // ".html" comes before "/index.html"
      {"/docs/", "/docs/index.html"},   // a folder's page
      {"/docs/index", "/docs/index.html"},
      {"/missing.js", "/index.html"},   // otherwise the page
      {"/settings/trash", "/index.html"},
      {"/a%20b.png", "/a b.png"},       // escapes decoded
      {"/icon%2epng", "/icon.png"},
      {"/bad%zz", "/index.html"},       // a malformed escape stays as it is
      {"/ICON.PNG", "/index.html"},     // names match exactly
  };
  // The table holds "/index.html", so every request here must resolve to some entry, never null.
  for (const auto& c : cases) {
    const EmbeddedFile* f = find_asset(kTable, c.request);
    ASSERT_NE(f, nullptr) << c.request;
    EXPECT_STREQ(f->path, c.served) << c.request;
  }
}

// Without "/index.html" there is no fallback: an unmatched request gets null, and an empty table
// gives null even for "/".
TEST(FindAsset, NothingWithoutAPage) {
  const std::vector<EmbeddedFile> no_page = {file("/icon.png")};
  EXPECT_EQ(find_asset(no_page, "/elsewhere"), nullptr);
  EXPECT_STREQ(find_asset(no_page, "/icon.png")->path, "/icon.png");
  EXPECT_EQ(find_asset({}, "/"), nullptr);
}

// The ".JPG" case shows extensions match regardless of case. Only the last extension counts, so
// ".tar.zst" gets the generic type and ".js.map" gets JSON. A dot in a folder name, or a leading
// dot, gives no type.
TEST(MimeTypeFor, NamesEachKindTheWayTheViewNeedsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-AbC123.js", "text/javascript"},  // module scripts are refused otherwise
      {"/assets/chunk.mjs", "text/javascript"},
      {"/assets/index-x.css", "text/css"},
      {"/icon.png", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/photo.JPG", "image/jpeg"},
      {"/fonts/inter.woff2", "font/woff2"},
      {"/assets/index.js.map", "application/json"},
      {"/favicon.ico", "image/x-icon"},
      {"/README", "application/octet-stream"},
      {"/archive.tar.zst", "application/octet-stream"},
      {"/.hidden/file", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
  EXPECT_TRUE(is_html_path("/docs/index.html"));
  // The check reads the end of the path, so ".html" in the middle does not count.
  EXPECT_FALSE(is_html_path("/index.html.js"));
}

// Checks use substrings; the trailing semicolon after "script-src 'self'" shows that no other
// source is added to the script directive.
TEST(ContentSecurityPolicy, KeepsScriptsToTheEmbeddedFiles) {
  const std::string csp = content_security_policy();
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' data:"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(IsOwnPageUri, OnlyOurSchemeAndHost) {
  EXPECT_TRUE(is_own_page_uri("clarn://localhost/index.html"));
  EXPECT_TRUE(is_own_page_uri("clarn://localhost/"));
  // Each of these is refused: a missing path slash, a host that only begins with "localhost",
  // another scheme, or a scheme that merely ends in "clarn".
  for (const char* other : {"clarn://localhost", "clarn://localhost.evil.org/", "clarn://evil/index.html",
                            "https://localhost/index.html", "about:blank", "file:///index.html",
                            "data:text/html,x", "", "xclarn://localhost/"})
    EXPECT_FALSE(is_own_page_uri(other)) << other;
}

// A file stored the way the build stores the page: Brotli-compressed.
struct StoredFile {
  std::string raw;
  std::string stored;
  // Marks the entry compressed and gives it both the stored length and the decoded length.
  EmbeddedFile entry(const char* path) const {
    return {path, reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), raw.size(), true};
  }
};

StoredFile compressed(std::string raw) {
  // The buffer is the encoder's worst-case bound plus slack. The call writes the real length back
  // into size, and the resize trims to it.
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return {std::move(raw), std::move(out)};
}

TEST(PageFiles, ServesEachFileAsItWasAndDecompressesItOnce) {
  std::string script;
  // Roughly half a megabyte of text, so decoding must handle a stream well beyond a few kilobytes.
  for (int i = 0; i < 20000; ++i) script += "export const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  const StoredFile page = compressed("<!doctype html><title>Clarn</title>");
  const StoredFile code = compressed(script);
  // An empty text still yields a short Brotli stream, and that stream must decode to zero bytes.
  const StoredFile empty = compressed("");
  // The length is given explicitly so the embedded NUL byte stays part of the icon. The icon is
  // stored uncompressed.
  const std::string icon("\x89PNG\r\n\0\x1a", 8);
  const std::vector<EmbeddedFile> table = {
      page.entry("/index.html"), code.entry("/assets/index-Q1.js"), empty.entry("/empty.txt"),
      {"/icon.png", reinterpret_cast<const unsigned char*>(icon.data()), icon.size(), icon.size(), false}};
  PageFiles files(table);

  const struct {
    const char* request;
    const char* path;
    const std::string& contents;
  } cases[] = {
      {"/index.html", "/index.html", page.raw},          {"/assets/index-Q1.js", "/assets/index-Q1.js", code.raw},
      {"/empty.txt", "/empty.txt", empty.raw},           {"/icon.png", "/icon.png", icon},
      {"/settings/trash", "/index.html", page.raw},  // the page answers what is not a file
  };
  // Records where each served buffer lives, so a later serve can be checked for reusing those kept
  // bytes rather than decoding again.
  std::vector<const char*> first_bytes;
  for (const auto& c : cases) {
    const auto served = files.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_STREQ(served->file->path, c.path) << c.request;
    EXPECT_EQ(served->contents, c.contents) << c.request;
    first_bytes.push_back(served->contents.data());
  }
  // Asked again, under its own name, after every other file was added, the
  // same kept bytes answer: nothing was decompressed a second time.
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Asks by the served path, so the fallback case asks for "/index.html" and must get the same
    // buffer as the first case.
    const auto again = files.serve(cases[i].path);
    ASSERT_TRUE(again) << cases[i].request;
    EXPECT_EQ(again->contents.data(), first_bytes[i]) << cases[i].request;
    EXPECT_EQ(again->contents, cases[i].contents) << cases[i].request;
  }
}

TEST(PageFiles, ACorruptFileIsNotServedAndSpoilsNoOther) {
  const StoredFile page = compressed("<!doctype html><p>page</p>");
  StoredFile broken = compressed("body { color: red; }");
  // Halving the stream cuts it short, so decoding must fail.
  broken.stored.resize(broken.stored.size() / 2);  // a truncated stream
  const std::vector<EmbeddedFile> table = {page.entry("/index.html"), broken.entry("/assets/style.css")};
  PageFiles files(table);
  // Asking twice shows that a failed decode is refused again, not served as empty contents.
  EXPECT_FALSE(files.serve("/assets/style.css"));
  EXPECT_FALSE(files.serve("/assets/style.css"));
  const auto served = files.serve("/index.html");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->contents, page.raw);
  // A page table with no entries serves nothing, not even the page.
  EXPECT_FALSE(PageFiles({}).serve("/index.html"));
}

}  // namespace
}  // namespace clarn
