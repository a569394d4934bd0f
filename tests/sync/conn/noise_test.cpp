// The handshake against the public Cacophony vector of Noise_IK_25519_ChaChaPoly_BLAKE2s, in both roles, byte for
// byte; then the failures a client or server meets.
#include "sync/conn/noise.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace quibra::sync {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::unhex;
using testing::unhex32;

// Keys, payloads and expected bytes as hex text. The ephemeral keys are part of the vector because
// the handshake output depends on them.
struct Vector {
  std::string prologue = "4a6f686e2047616c74";
  std::string init_static = "e61ef9919cde45dd5f82166404bd08e38bceb5dfdfded0a34c8df7ed542214d1";
  std::string init_ephemeral = "893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a";
  std::string init_remote_static = "31e0303fd6418d2f8c0e78b91f22e8caed0fbe48656dcf4767e4834f701b8f62";
  std::string resp_static = "4a3acbfdb163dec651dfa3194dece676d437029c62a408b4c5ea9114246e4893";
  std::string resp_ephemeral = "bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b";
  std::string handshake_hash = "48f3cb8bc9319da4ba1e9933991b1c4ed4034f1f126a76d3a1fbcfd7f94248d4";
  std::string msg1_payload = "4c756477696720766f6e204d69736573";
  // 112 bytes: a 32-byte ephemeral key, the static key sealed to 48 bytes, and the 16-byte payload
  // with its 16-byte tag.
  std::string msg1 =
      "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c79440b03ddc7aac5123d06a1b23b71670e32e76c28239a7ca4"
      "ac8f784de7e44c1adbfc6e83fef7352a58d9d56157400c0a737b1d171ce368229c7b752ac25b8faf4eca690f6d896f543be02c996ab2b8"
      "6b76";
  std::string msg2_payload = "4d757272617920526f746862617264";
  // 63 bytes: a 32-byte ephemeral key and the 15-byte payload with its 16-byte tag.
  std::string msg2 =
      "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f144808843d9b5a8927f0ac9655ef76833bc7e5561f42e691ac8404e"
      "fd6fbd6308b6a27c";
  struct Transport {
    bool from_initiator;
    std::string payload;
    std::string ciphertext;
  };
  // The order matters. Each direction counts its own messages, so the third entry is the
  // initiator's second and only matches after the first has been sealed.
  std::vector<Transport> transport = {
      {true, "462e20412e20486179656b", "2c256ed08fcd08c2980f954ee4beaccb61c9581340f5dd2fd1cf3b"},
      {false, "4361726c204d656e676572", "d6033f70eee20945c7c9dba304e397ee3b284ff5e00fd9efb095d3"},
      {true, "4a65616e2d426170746973746520536179", "a9c068ca5d8babf72560652d8e851adbfac35c8a66e810d560863173e96adf4cfe"},
      {false, "457567656e2042f6686d20766f6e2042617765726b",
       "2a09d8f459e5927e40fdd2eddc99bdafb04e13a26f145cb5cfe9e6ba34c94331ebc17d5156"},
  };
};

TEST(NoiseIk, ReproducesTheCacophonyVectorInBothRoles) {
  Vector v;
  // Confirms that the initiator's view of the remote key is the public half of the responder's
  // secret before the handshake relies on it.
  EXPECT_EQ(hex(x25519_public(unhex32(v.resp_static))), v.init_remote_static);

  // Fixed ephemeral keys make the output repeatable. The other tests leave this argument out.
  auto initiator = Handshake::initiator(unhex32(v.init_static), unhex32(v.init_remote_static),
                                        {unhex(v.prologue), unhex32(v.init_ephemeral)});
  auto responder = Handshake::responder(unhex32(v.resp_static), {unhex(v.prologue), unhex32(v.resp_ephemeral)});

  // The steps must follow this order, since each message is mixed into the state that seals the
  // next one. Each side reads what the other really wrote, after those bytes were compared with
  // the vector.
  auto msg1 = initiator.write_message1(unhex(v.msg1_payload));
  ASSERT_TRUE(msg1) << msg1.error();
  EXPECT_EQ(hex(*msg1), v.msg1);
  auto payload1 = responder.read_message1(*msg1);
  ASSERT_TRUE(payload1) << payload1.error();
  EXPECT_EQ(hex(*payload1), v.msg1_payload);
  // The responder was not given the client's key; it learns it from message 1.
  EXPECT_EQ(responder.remote_static(), x25519_public(unhex32(v.init_static)));

  auto msg2 = responder.write_message2(unhex(v.msg2_payload));
  ASSERT_TRUE(msg2) << msg2.error();
  EXPECT_EQ(hex(*msg2), v.msg2);
  auto payload2 = initiator.read_message2(*msg2);
  ASSERT_TRUE(payload2) << payload2.error();
  EXPECT_EQ(hex(*payload2), v.msg2_payload);

  auto client = initiator.split();
  auto server = responder.split();
  ASSERT_TRUE(client && server);
  // Equal hashes mean that both sides saw the same prologue, keys and messages.
  EXPECT_EQ(hex(client->handshake_hash), v.handshake_hash);
  EXPECT_EQ(hex(server->handshake_hash), v.handshake_hash);

  for (const auto& t : v.transport) {
    // One side's send state pairs with the other side's recv state. These are references because
    // the counters must carry over to the next entry; copies would seal every message as the
    // first.
    CipherState& sender = t.from_initiator ? client->send : server->send;
    CipherState& receiver = t.from_initiator ? server->recv : client->recv;
    Bytes sealed, opened;
    ASSERT_TRUE(sender.seal({}, unhex(t.payload), sealed));
    EXPECT_EQ(hex(sealed), t.ciphertext);
    ASSERT_TRUE(receiver.open({}, sealed, opened));
    EXPECT_EQ(hex(opened), t.payload);
  }
}

// Fresh static keys for both sides, with no fixed values, so the tests using them check behaviour
// and not bytes.
struct Pair {
  KeyPair client = new_noise_keypair();
  KeyPair server = new_noise_keypair();
};

TEST(NoiseIk, AServerWithAnotherStaticKeyCannotAnswer) {
  Pair p;
  KeyPair impostor = new_noise_keypair();
  auto initiator = Handshake::initiator(p.client.secret, p.server.public_key);
  auto msg1 = initiator.write_message1(bytes_of("{}"));
  ASSERT_TRUE(msg1);
  // The impostor cannot even read message 1: the static key is sealed for the real server.
  auto responder = Handshake::responder(impostor.secret);
  EXPECT_FALSE(responder.read_message1(*msg1));
}

TEST(NoiseIk, AnAlteredMessageFailsInEitherDirection) {
  Pair p;
  // The offsets hit the three parts of message 1: byte 0 lies in the ephemeral key (0 to 31), byte
  // 40 in the sealed static key (32 to 79), and byte 90 in the tag of the sealed payload (80 to
  // 100).
  for (std::size_t flip : {0u, 40u, 90u}) {
    auto initiator = Handshake::initiator(p.client.secret, p.server.public_key);
    // A handshake object serves one run, so both sides are made anew for each offset.
    auto msg1 = *initiator.write_message1(bytes_of("hello"));
    msg1[flip] ^= 0x20;
    auto responder = Handshake::responder(p.server.secret);
    EXPECT_FALSE(responder.read_message1(msg1)) << flip;
  }
  auto initiator = Handshake::initiator(p.client.secret, p.server.public_key);
  auto responder = Handshake::responder(p.server.secret);
  ASSERT_TRUE(responder.read_message1(*initiator.write_message1(bytes_of("hello"))));
  auto msg2 = *responder.write_message2(bytes_of("welcome"));
  // The last byte belongs to the payload's tag.
  msg2.back() ^= 1;
  EXPECT_FALSE(initiator.read_message2(msg2));
  // After a failed read the handshake is not complete, so no transport keys may come out of it.
  EXPECT_FALSE(initiator.split());
  // A reply of length 0 is no message 2.
  EXPECT_FALSE(initiator.read_message2({}));
}

TEST(NoiseIk, MessageSizesAndPayloadLimits) {
  Pair p;
  auto initiator = Handshake::initiator(p.client.secret, p.server.public_key);
  EXPECT_FALSE(initiator.write_message1(Bytes(65440, 'x')));  // 96 + 65,440 passes 65,535
  auto at_limit = Handshake::initiator(p.client.secret, p.server.public_key);
  // 96 + 65439 is exactly 65535, the largest Noise message.
  auto msg1 = at_limit.write_message1(Bytes(65439, 'x'));
  ASSERT_TRUE(msg1);
  EXPECT_EQ(msg1->size(), 65535u);
  auto responder = Handshake::responder(p.server.secret);
  ASSERT_TRUE(responder.read_message1(*msg1));
  // Message 2 adds 48 bytes, 32 for the ephemeral key and 16 for the tag, so 65488 gives 65536 and
  // is refused. The refusal leaves the responder usable: the next call writes the largest allowed
  // message from the same state.
  EXPECT_FALSE(responder.write_message2(Bytes(65488, 'x')));
  auto msg2 = responder.write_message2(Bytes(65487, 'x'));
  ASSERT_TRUE(msg2);
  EXPECT_EQ(msg2->size(), 65535u);
}

TEST(NoiseIk, FreshKeyPairsDiffer) {
  auto a = new_noise_keypair();
  auto b = new_noise_keypair();
  EXPECT_NE(a.secret, b.secret);
  EXPECT_NE(a.public_key, b.public_key);
  // The public key must be derived from the secret beside it; two unrelated random values would
  // pass the checks above.
  EXPECT_EQ(a.public_key, x25519_public(a.secret));
}

}  // namespace
}  // namespace quibra::sync
