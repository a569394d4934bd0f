// Joining the hosted space through a phone of the space: `official_phone_start` asks the service for a join number
// under a fresh phone-join key pair and shows four verification characters made from its public key;
// `official_phone_poll` asks whether the phone has answered and, when it has, opens the space key the phone sealed
// to that key; `official_phone_join` then pairs this computer with the material as a pairing line with the space
// key would (or, on a computer already in the same space, unlocks it with the sync password).
//
// The space key travels only sealed to the phone-join public key: the service relays it without being able to
// read it.
//
// Thread-safety: `PhoneJoinCell` guards the one pending join of the run with its own mutex, held only to read or
// write the record, never across a network call. The operations run as commands' tasks (see run_to_end).
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "crypto/password_box.h"
#include "sync/conn/noise.h"

namespace quibra {

// The 256 characters of the verification words, three UTF-8 bytes each; the phone app has the same table.
inline constexpr std::string_view kPhoneWordTable =
    "山水火木金土日月星云风雨雪花草树林竹松梅兰菊桃李杏梨果米麦豆茶酒"
    "糖盐油江河湖海波岛岸沙石玉珠宝镜灯烛门窗桥路街城村田园楼台亭塔船"
    "车马牛羊鸡鸭鱼鸟虎龙猫狗兔鹿熊蛇蝶蜂燕鹤雁鹰狮猴象龟虾蟹春夏秋冬"
    "早晚晨夜东南西北左右上下前后高低长短大小多少新旧红黄蓝绿白黑紫青"
    "灰银铜铁一二三四五六七八九十百千万半双对正方圆角点线面书画琴棋诗"
    "歌舞笛鼓钟纸笔墨砚衣帽鞋伞包杯碗盘手心口目耳眉牙头足身光影声色香"
    "味甜酸苦辣暖凉冷热晴阴雷电冰霜露雾虹霞天地人家国朋友爱笑梦想乐喜"
    "安福寿康宁和平静美好真善勇智信义礼仁忠孝德文武学问思行走跑跳飞游";

// The four verification characters of a phone-join public key: the first four bytes of its SHA-256, each
// indexing the table.
std::string phone_join_words(const sync::Key32& public_key);

// The pending phone join of this run: none, started (a number and the key pair), answered (the material).
struct PendingPhoneJoin {
  std::optional<std::string> code;  // the service's join number; none: nothing pending
  SecretBytes secret;               // the phone-join X25519 secret key (clamped)
  sync::Key32 public_key{};
  std::optional<std::string> invite;    // with the space key below: the material the phone sent
  std::optional<SecretBytes> space_key;
  bool same_space = false;  // the pairing found this computer in the same space: unlock instead
};

class PhoneJoinCell {
 public:
  PendingPhoneJoin copy();
  void replace(PendingPhoneJoin pending);
  // Stores the material of the join with number `code` (when it is still the pending one).
  void answered(const std::string& code, std::string invite, SecretBytes space_key);
  void set_same_space(const std::string& code);
  void clear();

 private:
  std::mutex mutex_;
  PendingPhoneJoin pending_;  // guarded by mutex_
};

// `official_phone_start`: {"code","expires_at","words"} as JSON text.
std::expected<std::string, std::string> official_phone_start(AppHandle& app, PhoneJoinCell& cell, std::string name);
// `official_phone_poll`: true once the phone has answered.
std::expected<bool, std::string> official_phone_poll(AppHandle& app, PhoneJoinCell& cell);
// `official_phone_join`.
std::expected<void, std::string> official_phone_join(AppHandle& app, PhoneJoinCell& cell, std::string password,
                                                      std::string name, bool replace);

}  // namespace quibra
