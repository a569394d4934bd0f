// Two computers edit the same note before either has the other's edit, then push and pull through the real
// quibra-server in every order (one pushes first, the other first, both push before either pulls, one pulls
// between, both pull first), with either edit the later one. Whatever the order, both computers end with the same
// notes: the note with the later edit and, once, a conflict copy with the other edit.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fleet.h"

namespace quibra {
namespace {

using nlohmann::json;
using testing::Computer;
using testing::Fleet;

constexpr const char* kTitle = "买菜";
constexpr const char* kStart = "原来的一行";

// One step of an order: who, and whether it pushes or pulls.
struct Step {
  char who;  // 'A' or 'B'
  bool push;
};

struct Order {
  const char* name;
  std::vector<Step> steps;
};

const Order kOrders[] = {
    {"A pushes, then B pushes, then both pull", {{'A', true}, {'B', true}, {'A', false}, {'B', false}}},
    {"B pushes, then A pushes, then both pull", {{'B', true}, {'A', true}, {'B', false}, {'A', false}}},
    {"A pushes, B pulls before it pushes", {{'A', true}, {'B', false}, {'B', true}, {'A', false}}},
    {"B pushes, A pulls before it pushes", {{'B', true}, {'A', false}, {'A', true}, {'B', false}}},
    {"both pull first, then both push", {{'A', false}, {'B', false}, {'A', true}, {'B', true}}},
    {"A pushes and pulls, then B", {{'A', true}, {'A', false}, {'B', true}, {'B', false}}},
};

// The live notes of `c` as "title|body", sorted.
std::vector<std::string> live_notes(Computer& c) {
  std::vector<std::string> out;
  for (const auto& [uid, row] : testing::held_rows(c)) {
    const auto* note = std::get_if<SNote>(&row.record);
    if (note && !note->deleted_at) out.push_back(note->title + "|" + note->body);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ConflictCopy : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ConflictCopy, EveryEditIsOnBothComputersOnceAsTheNoteOnceAsACopy) {
  const Order& order = kOrders[std::get<0>(GetParam())];
  const bool a_later = std::get<1>(GetParam());
  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server{server_data.path()};
  ASSERT_TRUE(server.running());
  Fleet fleet({{"aaaaaaaaaaaa", 0}, {"bbbbbbbbbbbb", 0}});
  ASSERT_TRUE(fleet.pair_all(server));
  Computer& a = fleet.at(0);
  Computer& b = fleet.at(1);

  auto made = fleet.call(a, "save_note", json{{"note", {{"id", 0}, {"title", kTitle}, {"body", kStart}}}});
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(testing::settle(fleet));
  auto edit = [&](Computer& c, std::string_view line) {
    const auto id = c.s.t.integer(fmt::format("SELECT id FROM notes WHERE title='{}'", kTitle));
    auto saved = fleet.call(
        c, "save_note", json{{"note", {{"id", id}, {"title", kTitle}, {"body", fmt::format("{}\n{}", kStart, line)}}}});
    ASSERT_TRUE(saved) << saved.error();
  };
  const std::string a_body = fmt::format("{}\n离线时A改的一行", kStart);
  const std::string b_body = fmt::format("{}\n离线时B改的一行", kStart);
  // The later edit has the greater stamp.
  edit(a_later ? b : a, a_later ? "离线时B改的一行" : "离线时A改的一行");
  fleet.advance(700);
  edit(a_later ? a : b, a_later ? "离线时A改的一行" : "离线时B改的一行");

  for (const Step& step : order.steps) {
    Computer& c = step.who == 'A' ? a : b;
    if (step.push) {
      auto pushed = fleet.push(c);
      ASSERT_TRUE(pushed) << step.who << " push: " << pushed.error();
    } else {
      auto pulled = fleet.pull(c);
      ASSERT_TRUE(pulled) << step.who << " pull: " << pulled.error();
    }
  }
  ASSERT_TRUE(testing::settle(fleet));

  const std::string winner = a_later ? a_body : b_body;
  const std::string loser = a_later ? b_body : a_body;
  const std::vector<std::string> expected = {fmt::format("{}|{}", kTitle, winner),
                                             fmt::format("{}（冲突副本）|{}", kTitle, loser)};
  EXPECT_EQ(live_notes(a), expected) << order.name;
  EXPECT_EQ(live_notes(b), expected) << order.name;
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, ConflictCopy,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kOrders))),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return fmt::format("Order{}{}", std::get<0>(info.param),
                                              std::get<1>(info.param) ? "ALater" : "BLater");
                         });

}  // namespace
}  // namespace quibra
