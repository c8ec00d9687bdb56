/*
 * Runs one table of URLs through DUZI::SplitUrl and compares the host and object path it hands
 * back with each row's expected pair. The rows settle how the two parts are divided at the first
 * slash after the host, and what happens to empty, short and scheme-less input.
 */
#include <gtest/gtest.h>

#include "web/web_access.h"

namespace {

TEST(SplitUrl, Table) {
  struct Case {
    const char* name;
    std::string url, host, objectPath;
  } cases[] = {
      {"result page", "http://search.example.com/company/k-%CA%D6_p-3_n-y.html", "search.example.com",
       "company/k-%CA%D6_p-3_n-y.html"},
      {"host alone", "http://search.example.com", "search.example.com", ""},
      {"host and slash", "http://search.example.com/", "search.example.com", ""},
      {"host with port", "http://127.0.0.1:8080/company/detail/x.html", "127.0.0.1:8080",
       "company/detail/x.html"},
      {"query stays in the path", "http://h.example/a/b?c=http://d/e", "h.example", "a/b?c=http://d/e"},
      // "http" further on still cuts the first seven characters.
      {"http later in the url", "abcdefghost.example/page/http.html", "host.example", "page/http.html"},
      {"http later, no slash after host", "1234567hosthttp", "hosthttp", ""},
      // No "http" anywhere: nothing is cut.
      {"no scheme", "host.example/x/y", "host.example", "x/y"},
      {"empty", "", "", ""},
      // The search is case-sensitive.
      {"upper-case scheme", "HTTP://host.example/x", "HTTP:", "/host.example/x"},
      {"shorter than the cut", "xhttp", "", ""},
      // An https URL keeps its whole host.
      {"https", "https://secure.example/company/x.html", "secure.example", "company/x.html"},
      {"https with port", "https://secure.example:8443", "secure.example:8443", ""},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since the rows share the same two expectations.
    SCOPED_TRACE(c.name);
    // Both outputs start with stale text, so a row that expects an empty part, such as the path of
    // "host alone", fails if the call leaves that string untouched.
    std::string host = "old host", objectPath = "old path";
    DUZI::SplitUrl(c.url, host, objectPath);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(objectPath, c.objectPath);
  }
}

}  // namespace
