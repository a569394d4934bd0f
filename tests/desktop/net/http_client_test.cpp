/*
 * Runs http_fetch against a local server and checks both the request that arrives and the way the
 * response is delivered. The head goes to the first callback, then the body goes piece by piece to
 * the second; either may be left empty, and either ends the transfer by returning false. A failure
 * comes back as an error with a kind that separates a deliberate stop from a transport problem.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include "support/test_server.h"

namespace quibra {
namespace {

using testing::TestServer;

TEST(HttpClient, HandsTheHeadThenTheBodyAndSendsTheRequestAsGiven) {
  TestServer server;
  server.route("/x", 200, std::string(3 << 20, 'b'), {{"X-Thing", "v"}});
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/x?q=1");
  request.headers = {{"Authorization", "Bearer k"}};
  request.body = "{}";
  request.user_agent = "Quibra/1.0.15";
  std::size_t got = 0;
  // Becomes true only if no body byte was counted yet and the status is 200. The same value is
  // returned to the fetch, so a head that came late would also stop it.
  bool head_first = false;
  auto head = http_fetch(
      request, [&](const HttpHead& h) { return head_first = (got == 0 && h.status == 200); },
      [&](std::string_view piece) {
        got += piece.size();
        return true;
      });
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_TRUE(head_first);
  EXPECT_EQ(got, 3u << 20);
  // The server sent X-Thing; the lookup uses lower case.
  EXPECT_EQ(head->headers["x-thing"], "v");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/x?q=1");
  EXPECT_EQ(req.body, "{}");
  EXPECT_EQ(req.headers["authorization"], "Bearer k");
  EXPECT_EQ(req.headers["user-agent"], "Quibra/1.0.15");
  // An Expect header could make the client wait for an interim reply before it sends the body.
  EXPECT_FALSE(req.headers.contains("expect"));
}

TEST(HttpClient, StopsWhenASinkSaysSoAndReportsTransportFailures) {
  TestServer server;
  server.route("/x", 200, std::string(1 << 20, 'b'));
  HttpRequest request;
  request.url = server.url("/x");
  auto stopped = http_fetch(request, {}, [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpFailure::Stopped);
  auto refused_by_head = http_fetch(request, [](const HttpHead&) { return false; }, {});
  ASSERT_FALSE(refused_by_head);
  EXPECT_EQ(refused_by_head.error().kind, HttpFailure::Stopped);

  request.url = "http://127.0.0.1:1/";  // nothing listens
  auto refused = http_fetch(request, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpFailure::Transport);
  EXPECT_FALSE(refused.error().text.empty());
  // Only web addresses are fetched: a file URL fails even where the file exists.
  request.url = "file:///etc/passwd";
  EXPECT_FALSE(http_fetch(request, {}, {}));
}

TEST(HttpClient, RedirectsFollowOnlyWhereAllowed) {
  TestServer server;
  server.route("/from", 302, "", {{"Location", server.url("/to")}});
  server.route("/to", 200, "here");
  HttpRequest request;
  request.url = server.url("/from");
  std::string body;
  auto sink = [&](std::string_view piece) {
    body += piece;
    return true;
  };
  auto followed = http_fetch(request, {}, sink);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(body, "here");

  request.redirect_to_http = false;  // a redirect may lead only to https: this one leads to http
  // The sink appends, so the text of the first fetch has to go before the empty body can prove
  // anything.
  body.clear();
  EXPECT_FALSE(http_fetch(request, {}, sink));
  EXPECT_EQ(body, "");
}

TEST(HttpClient, HttpDates) {
  // The result is in seconds since the start of 1970, UTC.
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_FALSE(parse_http_date("not a date"));
}

}  // namespace
}  // namespace quibra
