// D-Bus messages in wire form: a message with every kind of value the tray uses goes out and comes back the same,
// and broken input is refused. (The tray's tests check the same code against gdbus, an independent client.)
#include "platform/dbus_message.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(DBusMessage, WhatIsWrittenReadsBackWithItsHeader) {
  DBusWriter w;
  w.uint32(7);
  w.begin_struct();
  w.int32(-5);
  auto props = w.begin_array(8);
  w.begin_struct();
  w.string("label");
  w.variant("s");
  w.string("打开趣布");
  w.begin_struct();
  w.string("enabled");
  w.variant("b");
  w.boolean(true);
  w.end_array(props);
  auto empty = w.begin_array(8);  // an empty array of structs still pads to its elements' alignment
  w.end_array(empty);
  w.bytes_array(std::string("\x01\x02\x03", 3));
  DBusMessage m;
  m.type = DBusType::Signal;
  m.serial = 9;
  m.path = "/MenuBar";
  m.interface = "com.canonical.dbusmenu";
  m.member = "Check";
  m.signature = "u(ia{sv})a(ii)ay";
  m.body = w.take();
  const std::string wire = encode_dbus_message(m);
  EXPECT_EQ(dbus_message_size(wire).value(), wire.size());
  EXPECT_EQ(dbus_message_size(wire.substr(0, 15)).value(), std::nullopt);

  auto back = decode_dbus_message(wire);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->type, DBusType::Signal);
  EXPECT_EQ(back->serial, 9u);
  EXPECT_EQ(back->path, "/MenuBar");
  EXPECT_EQ(back->interface, "com.canonical.dbusmenu");
  EXPECT_EQ(back->member, "Check");
  EXPECT_EQ(back->signature, m.signature);
  auto values = read_dbus_values(back->body, back->signature);
  ASSERT_TRUE(values) << values.error();
  ASSERT_EQ(values->size(), 4u);
  EXPECT_EQ((*values)[0].number, 7);
  const DBusValue& item = (*values)[1];
  EXPECT_EQ(item.items[0].number, -5);
  ASSERT_EQ(item.items[1].items.size(), 2u);
  EXPECT_EQ(item.items[1].items[0].items[0].text, "label");
  EXPECT_EQ(item.items[1].items[0].items[1].text, "s");
  EXPECT_EQ(item.items[1].items[0].items[1].items[0].text, "打开趣布");
  EXPECT_EQ(item.items[1].items[1].items[1].items[0].number, 1);
  EXPECT_TRUE((*values)[2].items.empty());
  ASSERT_EQ((*values)[3].items.size(), 3u);
  EXPECT_EQ((*values)[3].items[2].number, 3);
}

TEST(DBusMessage, BrokenInputIsRefused) {
  DBusMessage m;
  m.serial = 1;
  m.member = "Hello";
  std::string wire = encode_dbus_message(m);
  wire[0] = 'B';  // big-endian messages are not read
  EXPECT_FALSE(dbus_message_size(wire));
  EXPECT_FALSE(read_dbus_values(std::string("\x05\x00\x00\x00", 4), "s"));  // a string running past the end
  EXPECT_FALSE(read_dbus_values("", "a(i"));                                  // not a signature
  EXPECT_FALSE(read_dbus_values(std::string(4, '\0'), std::string(70, 'a') + "i"));  // nested too deep
}

}  // namespace
}  // namespace quibra
