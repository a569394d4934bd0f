// Reading and writing the handshake records and the message catalogue: the shapes on the wire and each reading
// rule with its error text.
#include "sync/conn/messages.h"

#include <gtest/gtest.h>

namespace quibra::sync {
namespace {

// Picks one message type out of a parse result. The result must hold a message, as dereferencing
// an error is undefined; a message of another type makes std::get throw.
template <class T>
const T& as(const std::expected<Msg, std::string>& m) {
  return std::get<T>(*m);
}

// A hello writes its absent parts as null and leaves no key out, unlike the welcome below, which
// drops absent parts.
TEST(Hello, IsWrittenWithEveryKeyInOrder) {
  Hello hello;
  hello.name = "电脑A";
  EXPECT_EQ(serialize_hello(hello),
            R"({"version":7,"name":"电脑A","invite":null,"recovery":null,"terms":null,"email":null,)"
            R"("join_ask":null,"join":null,"phone_ask":null,"phone_poll":null})");
  Hello join;
  join.join = JoinProof{"12345678", "proof"};
  // An empty code is a value, so it is written as an empty string and not as null.
  join.phone_ask = PhoneAsk{"a2V5", "pc", ""};
  EXPECT_EQ(serialize_hello(join),
            R"({"version":7,"name":"","invite":null,"recovery":null,"terms":null,"email":null,"join_ask":null,)"
            R"("join":{"code":"12345678","proof":"proof"},"phone_ask":{"key":"a2V5","name":"pc","code":""},)"
            R"("phone_poll":null})");
  auto back = parse_hello(serialize_hello(join));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->join->proof, "proof");
  EXPECT_EQ(back->phone_ask->name, "pc");
}

// Covers what may be missing, null, repeated or unknown in a welcome, and the exact error text for
// each refusal.
TEST(Welcome, ReadsByItsRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Missing fields are accepted and unknown keys are skipped whatever they hold. Null is accepted
  // for optional parts such as account, but not for space, web_url or used. A repeated known key
  // is refused. Integers must be written as integers: 7.0 and 1e3 fail although their values are
  // whole, and 4294967296 is one past the largest u32.
  const Case cases[] = {
      {"{}", ""},
      {R"({"version":7})", ""},
      {R"({"version":7,"space":{}})", ""},
      {R"({"account":null,"refused":null,"join_salt":null,"phone":null})", ""},
      {R"({"x":"s","y":1,"z":[1,{"a":2}],"w":{"q":null}})", ""},
      {" {\"web_url\":\"\"} \n", ""},
      {R"({"space":null})", "invalid type: null, expected struct Space"},
      {R"({"epoch":"a","epoch":"b"})", "duplicate field `epoch`"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":7.0})", "invalid type: floating point `7.0`, expected u32"},
      {R"({"version":"7"})", "invalid type: string \"7\", expected u32"},
      {R"({"web_url":null})", "invalid type: null, expected a string"},
      {R"({"account":{"used":null}})", "invalid type: null, expected u64"},
      {R"({"account":{"devices":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"account":{"used":1.5}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"account":{"used":1e3}})", "invalid type: floating point `1e3`, expected u64"},
      {R"({"account":{"join":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"refused":"no"})", "invalid type: string \"no\", expected struct Refusal"},
      {"[]", "invalid type: sequence, expected struct Welcome"},
  };
  for (const auto& c : cases) {
    auto w = parse_welcome(c.text);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so w.error() is not called on a
      // successful result.
      EXPECT_TRUE(w) << c.text << ": " << w.error();
    } else {
      ASSERT_FALSE(w) << c.text;
      EXPECT_EQ(w.error(), c.error) << c.text;
    }
  }
  // Blanks and line ends may follow the object, as the table shows, but a second value or a stray
  // letter may not.
  EXPECT_FALSE(parse_welcome(R"({"version":7} {})"));
  EXPECT_FALSE(parse_welcome(R"({"version":7}x)"));

  // A missing version reads as 0, not as the 7 that a hello is written with, so a welcome without
  // one does not pass for the current version.
  auto empty = parse_welcome("{}");
  EXPECT_EQ(empty->version, 0u);
  EXPECT_TRUE(empty->space.empty());
  EXPECT_FALSE(empty->account || empty->refused || empty->join_salt || empty->phone);
  // The used value is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold
  // exactly. It shows that the number is read as unsigned all the way.
  auto full = parse_welcome(
      R"({"account":{"used":18446744073709551615,"quota":null,"storage":"full","devices":2},"version":7,)"
      R"("refused":{"code":"revoked","msg":"不再接受"},"phone":{"code":"1234","invite":"i"}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->account->used, 18446744073709551615ull);
  EXPECT_FALSE(full->account->quota);
  EXPECT_EQ(full->refused->msg, "不再接受");
  // An absent sealed stays without a value while its neighbour invite is set.
  EXPECT_TRUE(full->phone->invite && !full->phone->sealed);
}

// The plain strings are written even when empty, the optional parts only when present, and space
// only when something in it is set.
TEST(Welcome, ServerWritingLeavesAnEmptySpaceOut) {
  Welcome w;
  w.version = 7;
  w.epoch = "e1";
  EXPECT_EQ(serialize_welcome(w), R"({"version":7,"ca_fingerprint":"","web_url":"","epoch":"e1"})");
  // As soon as space has content it is written whole, with null for the boxes that are not set.
  w.space.salt = "s";
  w.space.box1 = "b1";
  w.refused = Refusal{"revoked", "x"};
  auto text = serialize_welcome(w);
  EXPECT_EQ(text, R"({"version":7,"space":{"salt":"s","box1":"b1","box2":null,"box3":null},"ca_fingerprint":"",)"
                  R"("web_url":"","epoch":"e1","refused":{"code":"revoked","msg":"x"}})");
  auto back = parse_welcome(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->space.box1, "b1");
  // The null written for box2 reads back as no value, not as an empty string.
  EXPECT_FALSE(back->space.box2);
}

// Each message is written, read back and written again. Comparing the two texts checks the reading
// side without needing an equality operator on the message types.
TEST(Msg, WritesCompactlyWithTheTagFirst) {
  struct Case {
    Msg message;
    std::string text;
  };
  // The two setups differ only in the join part: without one the key is left out altogether, with
  // one it follows as a nested object.
  msg::SetupSpace setup{"s", "b1", "b2", "r", std::nullopt};
  msg::SetupSpace with_join{"s", "b1", "b2", "r", JoinLock{"b3", "p"}};
  msg::Records records{{Record{"u1", "v1", 7, "YWJj"}}, true};
  msg::Pcs pcs{{Pc{"d1", "电脑", "2026-01-02 03:04", std::nullopt, true}}};
  // Absence is not written the same way everywhere: a missing join drops its key, while a missing
  // last_seen is written as null. An empty list stays as []. In the error text the quote, the
  // backslash and the newline are escaped, but the Chinese characters are written as they are. The
  // last case carries the largest 64-bit number through both directions.
  const Case cases[] = {
      {msg::Wait{}, R"({"t":"wait"})"},
      {setup, R"({"t":"setup_space","salt":"s","box1":"b1","box2":"b2","recovery":"r"})"},
      {with_join, R"({"t":"setup_space","salt":"s","box1":"b1","box2":"b2","recovery":"r",)"
                  R"("join":{"box3":"b3","proof":"p"}})"},
      {msg::SpaceDelete{}, R"({"t":"space_delete"})"},
      {records, R"({"t":"records","items":[{"uid":"u1","ver":"v1","seq":7,"blob":"YWJj"}],"more":true})"},
      {pcs, R"({"t":"pcs","pcs":[{"id":"d1","name":"电脑","created_at":"2026-01-02 03:04","last_seen":null,)"
            R"("me":true}]})"},
      {msg::Pcs{}, R"({"t":"pcs","pcs":[]})"},
      {msg::Error{"引号\"和\\和\n"}, R"({"t":"error","msg":"引号\"和\\和\n"})"},
      {msg::Pull{18446744073709551615ull}, R"({"t":"pull","since":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_msg(c.message), c.text);
    auto back = parse_msg(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error();
    EXPECT_EQ(serialize_msg(*back), c.text);
  }
  // In a default account the absent limits and email are null, while counts are 0 and flags are
  // false.
  EXPECT_EQ(serialize_account(Account{}),
            R"({"space":"","official":false,"used":0,"quota":null,"storage":"","devices":0,"max_devices":null,)"
            R"("max_image":null,"max_file":null,"email":null,"join":false,"join_off":false})");
}

TEST(Msg, ReadsByTheCatalogueRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The unknown-tag error lists the tags in this exact order, so adding or moving a message type
  // changes the expected text.
  const std::string all_tags =
      "one of `ping`, `pong`, `setup_space`, `set_lock`, `join_set`, `join_off`, `space_delete`, `set_recovery`, "
      "`ok`, `error`, `refused`, `account_get`, `account_info`, `support_new`, `support`, `email_set`, `email_del`, "
      "`phone_add`, `phone_added`, `phone_list`, `phones`, `phone_revoke`, `pc_list`, `pcs`, `pc_revoke`, "
      "`invite_new`, `invited`, `wait`, `inbox_notify`, `changed`, `push`, `acks`, `pull`, `records`, `file_put`, "
      "`file_get`, `file_chunk`, `file_del`, `inbox_list`, `inbox_items`, `inbox_get`, `inbox_chunk`, `inbox_del`";
  // Errors about the tag or the outer shape carry a position, errors about a message's own fields
  // do not. The column is that of the last character read: in {"t":"Wait"} the closing quote of
  // Wait is character 11, and a missing tag is noticed at the closing brace. Unknown keys may
  // repeat, known ones may not. The tag may stand after other keys. 18446744073709551616 is one
  // past the largest u64.
  const Case cases[] = {
      {R"({"x":1,"t":"wait"})", ""},
      {R"({"t":"wait","a":[1],"a":{"b":2},"a":null})", ""},
      {R"({"t":"Wait"})", "unknown variant `Wait`, expected " + all_tags + " at line 1 column 11"},
      {R"({"t":""})", "unknown variant ``, expected " + all_tags + " at line 1 column 7"},
      {R"({"t":28})", "invalid type: integer `28`, expected variant identifier at line 1 column 7"},
      {"{\"a\":1\n}", "missing field `t` at line 2 column 1"},
      {R"({"t":"ok","t":"ok"})", "duplicate field `t` at line 1 column 18"},
      {R"("wait")", "invalid type: string \"wait\", expected internally tagged enum Msg at line 1 column 6"},
      {R"({"t":"setup_space","salt":"s","box2":"b","join":null})", "missing field `box1`"},
      {R"({"t":"join_set","salt":"s"})", "missing field `join`"},
      {R"({"t":"join_set","join":{}})", ""},
      {R"({"t":"space_delete"})", ""},
      {R"({"t":"refused","code":5,"msg":"m"})", "invalid type: integer `5`, expected a string"},
      {R"({"t":"error","msg":"a","msg":"b"})", "duplicate field `msg`"},
      {R"({"t":"account_info","account":null})", "invalid type: null, expected struct Account"},
      {R"({"t":"records","items":[{"uid":"u","ver":"v","blob":"b"}],"more":false})", ""},
      {R"({"t":"records","items":[{"uid":"u","blob":"b"}],"more":false})", "missing field `ver`"},
      {R"({"t":"records","items":[{"ver":"v"}],"more":false})", "missing field `uid`"},
      {R"({"t":"records","items":[{"uid":"u","uid":"w","ver":"v","blob":"b"}],"more":false})",
       "duplicate field `uid`"},
      {R"({"t":"records","items":["x"],"more":false})", "invalid type: string \"x\", expected struct Record"},
      {R"({"t":"records","items":[{"uid":"u","ver":"v","blob":"b","seq":"1"}],"more":false})",
       "invalid type: string \"1\", expected u64"},
      {R"({"t":"records","items":[]})", "missing field `more`"},
      {R"({"t":"pcs","pcs":[{"id":"i","name":"n","created_at":"c"}]})", "missing field `me`"},
      {R"({"t":"pcs","pcs":[{"id":"i","name":"n","created_at":"c","last_seen":null,"me":false,"note":{}}]})", ""},
      {R"({"t":"acks","acks":[{"uid":"u","ok":1}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"t":"file_chunk","uid":"u","offset":0,"data":""})", "missing field `done`"},
      {R"({"t":"file_chunk","uid":"u","offset":-1,"data":"","done":true})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"t":"file_chunk","uid":"u","offset":1.5,"data":"","done":true})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"t":"file_get","uid":"u","offset":18446744073709551615})", ""},
      {R"({"t":"file_get","uid":"u","offset":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {"{\"t\":\"ping\"}  \n", ""},
  };
  for (const auto& c : cases) {
    auto m = parse_msg(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.text << ": " << m.error();
    } else {
      ASSERT_FALSE(m) << c.text;
      EXPECT_EQ(m.error(), c.error) << c.text;
    }
  }
  // Only trailing blanks and line ends are allowed after the message.
  EXPECT_FALSE(parse_msg(R"({"t":"ping"}x)"));
  auto join_set = parse_msg(R"({"t":"join_set","join":{"box3":"b"}})");
  EXPECT_FALSE(as<msg::JoinSet>(join_set).salt);
  // The keys come in another order than they are written in, and seq is missing: the order does
  // not matter and seq falls back to 0.
  auto record = parse_msg(R"({"t":"push","items":[{"blob":"b","uid":"u","ver":"v"}]})");
  EXPECT_EQ(as<msg::Push>(record).items[0].seq, 0u);
}

TEST(WireJson, RefusesNestingPastTheLimitAndBadText) {
  // The nesting limit is 64, so 65 open brackets are the smallest input that passes it.
  std::string deep(65, '[');
  deep += std::string(65, ']');
  auto m = parse_msg(deep);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("recursion limit exceeded"), std::string::npos);
  // At 64 levels the text is still refused, because an array is no message, but the reason must no
  // longer be the nesting.
  EXPECT_FALSE(parse_msg(std::string(64, '[') + std::string(64, ']')).error().find("recursion") !=
               std::string::npos);
  // In order: empty text, two unclosed objects, a byte that is not UTF-8, single quotes, an
  // unknown escape, and a number with a leading zero.
  for (std::string bad : {"", "{", "{\"t\":\"ping\"", "{\"t\":\"\xff\"}", "{'t':1}", "{\"t\":\"a\\x\"}", "01"})
    EXPECT_FALSE(parse_msg(bad)) << bad;
  // The two surrogate escapes must be joined into one character: 0x10000 + (0x3D << 10) + 0x200 is
  // U+1F600. Written out separately they would not be valid UTF-8.
  auto escaped = parse_msg(R"({"t":"error","msg":"\u4e2d\ud83d\ude00\/"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(as<msg::Error>(escaped).msg, "中😀/");
}

}  // namespace
}  // namespace quibra::sync

namespace quibra::sync {
namespace {

// The last value of the phone is true, yet no key for it appears in the text.
TEST(Msg, PhonesAreWrittenAndReadWithoutMe) {
  msg::Phones phones{{Phone{"p1", "手机", "2026-01-02 03:04", "2026-01-03 04:05", true}}};
  EXPECT_EQ(serialize_msg(phones),
            R"({"t":"phones","phones":[{"id":"p1","name":"手机","created_at":"2026-01-02 03:04",)"
            R"("last_seen":"2026-01-03 04:05"}]})");
  // For a phone, me is an unknown key, so even a string is skipped without a type error. In a pcs
  // list the same key is required.
  auto back = parse_msg(R"({"t":"phones","phones":[{"id":"p","name":"n","created_at":"c","me":"ignored"}]})");
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(std::get<msg::Phones>(*back).phones.at(0).last_seen);
  // created_at is required, unlike last_seen, which was missing just above without harm.
  EXPECT_FALSE(parse_msg(R"({"t":"phones","phones":[{"id":"p","name":"n"}]})"));
}

}  // namespace
}  // namespace quibra::sync
