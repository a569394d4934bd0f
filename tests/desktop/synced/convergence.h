// A seeded simulation of computers that edit their own databases and exchange changed rows: random edits,
// deletions, restores and purges of notes, reminders, attachments, shared rows and 2FA entries on each, clocks
// skewed by minutes, rows exchanged in random batches and orders. Used by the convergence test (a modest size) and
// the synced bench (a large one).
//
// Each computer is a real database in its own data folder with its own version clock. One exchange from X to Y is
// what every receiver and sender does: X reads all of Y's rows and merges them in shuffled batches (stamp
// observed, then merged; notes relinked after each batch), then sends its dirty rows to Y in random batches and
// marks each clean.
//
// The outcome counts what must stay zero: differing rows between the databases (local-only columns aside), note
// edits lost without a conflict copy (an edit is not lost when a later version was made on top of it, or when the
// note was put in the trash or purged on top of it), conflict copies made more than once, live attachment rows
// whose file is gone although marked present, and notes whose local reminder link does not match their uid.
//
// Not thread-safe: it sets the process's "now" while it runs and puts back the real clock at the end.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clock/version_clock.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "db/stored_ids.h"
#include "platform/now.h"
#include "scheduler/trash_purge.h"
#include "support/temp_folder.h"
#include "synced/sync_rows.h"

namespace quibra::testing {

struct ConvergenceSize {
  std::uint64_t seed = 1;
  int computers = 2;  // 2 or 3
  int steps = 300;    // local operations and exchanges before the final exchanges
};

struct ConvergenceOutcome {
  std::int64_t note_edits = 0, exchanges = 0, rows_merged = 0, conflict_copies = 0;
  std::int64_t differing_rows = 0;        // rows (table/uid) not identical on every database
  std::int64_t lost_edits = 0;            // note edits neither kept nor preserved as a conflict copy
  std::int64_t repeated_copies = 0;       // edits kept as a conflict copy more than once
  std::int64_t missing_files = 0;         // live attachments marked present whose file is gone
  std::int64_t wrong_links = 0;           // notes whose reminder_id does not match their reminder_uid
  std::int64_t dirty_left = 0;            // rows still dirty after the final exchanges
  std::string first_problem;              // a description of the first problem found, for the failure message
};

namespace convergence_detail {

namespace fs = std::filesystem;

struct Computer {
  TempFolder folder{"quibra-sync"};
  fs::path data;
  VersionClock clock;
  Database db;
  std::chrono::milliseconds skew{0};
};

struct Edit {
  std::string uid, ver, title, body;
};

class Simulation {
 public:
  explicit Simulation(const ConvergenceSize& size) : size_(size), rng_(size.seed) {
    // Conflict copies draw from the process clock, which only rises: a run starts a day past everything it has
    // issued or seen, and with a node of its own, so that one seed gives the same run in any process.
    version_clock().set_node("c0000000000f");
    base_ = std::max(base_, SystemTime(std::chrono::milliseconds(version_clock().state()->last_ms)) +
                                std::chrono::hours(24));
    for (int i = 0; i < size.computers; ++i) {
      auto c = std::make_unique<Computer>();
      c->data = c->folder.path / "data";
      fs::create_directories(c->data / "attachments");
      auto db = open_database(c->data, c->clock);
      if (!db) throw std::runtime_error(db.error());
      c->db = std::move(*db);
      c->clock.set_node(fmt::format("c0000000000{}", i));
      c->skew = std::chrono::milliseconds(pick(-300'000, 300'000));  // within five minutes either way
      computers_.push_back(std::move(c));
    }
  }
  ~Simulation() { set_now(std::nullopt); }

  ConvergenceOutcome run() {
    for (int step = 0; step < size_.steps; ++step) one_step();
    for (int round = 0; round < 4; ++round)
      for (int x = 0; x < size_.computers; ++x)
        for (int y = 0; y < size_.computers; ++y)
          if (x != y) exchange(x, y);
    check();
    return out_;
  }

 private:
  // ---- randomness and time ----
  std::int64_t pick(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng_);
  }
  template <typename T>
  const T& any_of(const std::vector<T>& list) { return list[static_cast<std::size_t>(pick(0, list.size() - 1))]; }

  void at(int x) {
    elapsed_ += std::chrono::milliseconds(pick(0, 2'000));
    set_now(base_ + elapsed_ + computers_[x]->skew);
  }
  std::string stamp(int x) {
    Computer& c = *computers_[x];
    // The program raises its clock above every stored stamp when it opens the database; a copy made by a merge
    // draws from the process clock, so the computer's own clock is kept above what its database holds.
    if (auto max = max_stored_version(c.db); max && *max) c.clock.observe(**max);
    return c.clock.next();
  }
  std::string now_text() { return format_local(now(), "%Y-%m-%d %H:%M:%S"); }

  // ---- reading ----
  std::vector<std::string> column(int x, const std::string& sql) {
    std::vector<std::string> values;
    auto st = computers_[x]->db.prepare(sql);
    if (!st) throw std::runtime_error(st.error());
    auto r = st->for_each_row([&](Statement& row) { values.push_back(row.column_text(0)); });
    if (!r) throw std::runtime_error(r.error());
    return values;
  }
  std::string value(int x, const std::string& sql) {
    auto values = column(x, sql);
    return values.empty() ? std::string() : values.front();
  }
  void exec(int x, const std::string& sql) {
    if (auto r = computers_[x]->db.exec(sql); !r) throw std::runtime_error(r.error() + " in " + sql);
  }
  static std::string q(const std::string& text) { return "'" + text + "'"; }

  // ---- local operations ----
  std::vector<std::string> live_notes(int x) {
    return column(x, "SELECT uid FROM notes WHERE deleted_at IS NULL AND purged=0 AND instr(title,'（冲突副本）')=0");
  }
  void remember_parent(int x, const std::string& uid, const std::string& ver) {
    parent_[ver] = value(x, "SELECT ver FROM notes WHERE uid=" + q(uid));
  }
  void note_content(int x, const std::string& uid, bool fresh) {
    const std::int64_t n = ++edit_counter_;
    Edit e{uid, stamp(x), fmt::format("t{}", n), fmt::format("b{} from {}", n, x)};
    if (fresh) {
      std::string link = "NULL, NULL";
      auto reminders = column(x, "SELECT uid FROM reminders WHERE purged=0");
      if (!reminders.empty() && pick(0, 2) == 0) {
        const std::string& r = any_of(reminders);
        link = "(SELECT id FROM reminders WHERE uid=" + q(r) + ")," + q(r);
      }
      exec(x, "INSERT INTO notes(uid,title,body,tag,reminder_id,reminder_uid,created_at,updated_at,ver,dirty) VALUES(" +
                  q(uid) + "," + q(e.title) + "," + q(e.body) + ",'tag'," + link + "," + q(now_text()) + "," +
                  q(now_text()) + "," + q(e.ver) + ",1)");
    } else {
      remember_parent(x, uid, e.ver);
      exec(x, "UPDATE notes SET title=" + q(e.title) + ", body=" + q(e.body) + ", updated_at=" + q(now_text()) +
                  ", ver=" + q(e.ver) + ", dirty=1 WHERE uid=" + q(uid));
    }
    edits_.push_back(e);
    ++out_.note_edits;
  }
  void note_state(int x, const std::string& uid, const std::string& set, bool discards) {
    const std::string ver = stamp(x);
    remember_parent(x, uid, ver);
    if (discards) discarding_[uid].push_back(ver);
    exec(x, "UPDATE notes SET " + set + ", ver=" + q(ver) + ", dirty=1 WHERE uid=" + q(uid));
  }
  void reminder_op(int x) {
    auto reminders = column(x, "SELECT uid FROM reminders WHERE purged=0 AND deleted_at IS NULL");
    const std::string ver = stamp(x);
    if (reminders.empty() || pick(0, 2) == 0) {
      exec(x, "INSERT INTO reminders(uid,title,due_at,created_at,updated_at,ver,dirty) VALUES(" +
                  q(fmt::format("rem-{}", ++counter_)) + ",'r','2030-03-01 08:00'," + q(now_text()) + "," +
                  q(now_text()) + "," + q(ver) + ",1)");
      return;
    }
    const std::string uid = any_of(reminders);
    const char* changes[] = {"title=title || '+'", "due_at='2030-03-02 09:00'", "done=1-done",
                             "snoozed_until='2030-03-01 08:10'", "deleted_at='2030-03-01 07:00:00'"};
    exec(x, std::string("UPDATE reminders SET ") + changes[pick(0, 4)] + ", state=" + std::to_string(pick(0, 2)) +
                ", ver=" + q(ver) + ", dirty=1 WHERE uid=" + q(uid));
  }
  void attach(int x) {
    auto live = column(x, "SELECT file FROM attachments WHERE purged=0");
    std::string file = (!live.empty() && pick(0, 2) == 0) ? any_of(live) : fmt::format("f{}.png", ++counter_);
    // The file travels to every computer as a transfer would bring it.
    for (auto& c : computers_) std::ofstream(c->data / "attachments" / file) << "png";
    auto notes = live_notes(x);
    const std::string note = notes.empty() ? "NULL" : q(any_of(notes));
    exec(x, "INSERT INTO attachments(uid,file,mime,size,sha256,note_uid,created_at,ver,dirty,local_ok,name) VALUES(" +
                q(fmt::format("att-{}", ++counter_)) + "," + q(file) + ",'image/png',3,'x'," + note + "," +
                q(now_text()) + "," + q(stamp(x)) + ",1,1,'图.png')");
  }
  void purge_attachment(int x) {
    auto live = column(x, "SELECT uid FROM attachments WHERE purged=0");
    if (live.empty()) return;
    exec(x, "UPDATE attachments SET purged=1, name='', deleted_at=" + q(now_text()) + ", ver=" + q(stamp(x)) +
                ", dirty=1 WHERE uid=" + q(any_of(live)));
    if (auto r = purge_attachment_files(computers_[x]->db, computers_[x]->data); !r)
      throw std::runtime_error(r.error());
  }
  void small_rows(int x) {
    const std::string ver = stamp(x);
    switch (pick(0, 2)) {
      case 0:
        exec(x, "INSERT INTO shared(uid,value,ver,dirty) VALUES('wrapped'," + q(now_text()) + "," + q(ver) +
                    ",1) ON CONFLICT(uid) DO UPDATE SET value=excluded.value, ver=excluded.ver, dirty=1");
        break;
      case 1:
        exec(x, "INSERT INTO otps(uid,name,secret,created_at,updated_at,ver,dirty) VALUES(" +
                    q(fmt::format("otp-{}", pick(0, 3))) + "," + q(fmt::format("n{}", ++counter_)) + ",'S'," +
                    q(now_text()) + "," + q(now_text()) + "," + q(ver) +
                    ",1) ON CONFLICT(uid) DO UPDATE SET name=excluded.name, ver=excluded.ver, dirty=1");
        break;
      default:
        exec(x, "INSERT INTO inbox(uid,phone,received_at,text,images,ver,dirty) VALUES(" +
                    q(fmt::format("in-{}", pick(0, 3))) + ",'p'," + q(now_text()) + "," +
                    q(fmt::format("x{}", ++counter_)) + ",'[\"a.jpg\"]'," + q(ver) +
                    ",1) ON CONFLICT(uid) DO UPDATE SET text=excluded.text, status=status+1, ver=excluded.ver, "
                    "dirty=1");
    }
  }

  void one_step() {
    const int x = static_cast<int>(pick(0, size_.computers - 1));
    at(x);
    const std::int64_t roll = pick(0, 99);
    if (roll < 20) {
      int y = static_cast<int>(pick(0, size_.computers - 2));
      if (y >= x) ++y;
      exchange(x, y);
    } else if (roll < 32) {
      note_content(x, fmt::format("note-{}", ++counter_), true);
    } else if (roll < 57) {
      auto notes = live_notes(x);
      if (!notes.empty()) note_content(x, any_of(notes), false);
    } else if (roll < 64) {
      auto notes = live_notes(x);
      if (!notes.empty()) note_state(x, any_of(notes), "deleted_at=" + q(now_text()), true);
    } else if (roll < 68) {
      auto trashed = column(x, "SELECT uid FROM notes WHERE deleted_at IS NOT NULL AND purged=0 "
                               "AND instr(title,'（冲突副本）')=0");
      if (!trashed.empty()) note_state(x, any_of(trashed), "deleted_at=NULL", false);
    } else if (roll < 71) {
      auto trashed = column(x, "SELECT uid FROM notes WHERE deleted_at IS NOT NULL AND purged=0 "
                               "AND instr(title,'（冲突副本）')=0");
      if (!trashed.empty())
        note_state(x, any_of(trashed), "title='', body='', tag=NULL, reminder_id=NULL, reminder_uid=NULL, purged=1",
                   true);
    } else if (roll < 80) {
      reminder_op(x);
    } else if (roll < 87) {
      attach(x);
    } else if (roll < 92) {
      purge_attachment(x);
    } else {
      small_rows(x);
    }
  }

  // ---- exchanging ----
  void merge_into(int y, std::vector<SyncRow>& rows) {
    std::shuffle(rows.begin(), rows.end(), rng_);
    std::size_t at_row = 0;
    while (at_row < rows.size()) {
      const std::size_t take = std::min<std::size_t>(rows.size() - at_row, pick(1, 20));
      std::vector<IncomingRow> batch;
      for (std::size_t i = at_row; i < at_row + take; ++i) batch.push_back({rows[i].ver, rows[i].payload});
      at_row += take;
      const std::int64_t copies_before = copies(y);
      auto merged = merge_sync_batch(computers_[y]->db, computers_[y]->data, batch);
      if (!merged) throw std::runtime_error(merged.error());
      out_.rows_merged += *merged;
      out_.conflict_copies += copies(y) - copies_before;
    }
  }
  std::int64_t copies(int x) {
    return std::stoll(value(x, "SELECT count(*) FROM notes WHERE instr(title,'（冲突副本）')>0"));
  }
  void exchange(int x, int y) {
    ++out_.exchanges;
    at(x);
    auto all = read_sync_rows(computers_[y]->db, kAllRows, "", std::numeric_limits<std::int64_t>::max());
    if (!all) throw std::runtime_error(all.error());
    merge_into(x, *all);
    at(y);
    for (int guard = 0; guard < 10'000; ++guard) {
      auto dirty = read_sync_rows(computers_[x]->db, kDirtyRows, "", pick(1, 8));
      if (!dirty) throw std::runtime_error(dirty.error());
      if (dirty->empty()) break;
      std::vector<SyncRow> sent = *dirty;
      merge_into(y, sent);
      for (const SyncRow& row : *dirty)
        if (auto r = mark_row_clean(computers_[x]->db, row.table, row.uid, row.ver); !r)
          throw std::runtime_error(r.error());
    }
  }

  // ---- the outcome ----
  std::map<std::string, std::string> rows_of(int x) {
    std::map<std::string, std::string> rows;
    auto all = read_sync_rows(computers_[x]->db, kAllRows, "", std::numeric_limits<std::int64_t>::max());
    if (!all) throw std::runtime_error(all.error());
    for (const SyncRow& row : *all) rows[row.table + "/" + row.uid] = row.ver + " " + write_payload(row.payload).value();
    return rows;
  }
  void problem(std::int64_t& counter, const std::string& what) {
    ++counter;
    if (out_.first_problem.empty()) out_.first_problem = what;
  }
  bool descends(std::string ver, const std::string& ancestor) {
    for (int guard = 0; guard < 1'000'000 && !ver.empty(); ++guard) {
      if (ver == ancestor) return true;
      auto it = parent_.find(ver);
      if (it == parent_.end()) return false;
      ver = it->second;
    }
    return false;
  }

  void check() {
    const auto reference = rows_of(0);
    for (int x = 1; x < size_.computers; ++x) {
      const auto other = rows_of(x);
      std::set<std::string> keys;
      for (const auto& [k, v] : reference) keys.insert(k);
      for (const auto& [k, v] : other) keys.insert(k);
      for (const std::string& k : keys) {
        auto a = reference.find(k);
        auto b = other.find(k);
        if (a == reference.end() || b == other.end() || a->second != b->second)
          problem(out_.differing_rows, fmt::format("{} differs: {} / {}", k, a == reference.end() ? "-" : a->second,
                                                   b == other.end() ? "-" : b->second));
      }
    }
    for (int x = 0; x < size_.computers; ++x) {
      for (std::string_view table : kSyncedTables)
        out_.dirty_left += std::stoll(value(x, fmt::format("SELECT count(*) FROM {} WHERE dirty=1", table)));
      for (const std::string& file : column(x, "SELECT file FROM attachments WHERE purged=0 AND local_ok=1"))
        if (!fs::exists(computers_[x]->data / "attachments" / file))
          problem(out_.missing_files, fmt::format("computer {} lost {}", x, file));
      for (const std::string& uid :
           column(x, "SELECT uid FROM notes WHERE reminder_id IS NOT (SELECT id FROM reminders r WHERE "
                     "r.uid=notes.reminder_uid)"))
        problem(out_.wrong_links, fmt::format("computer {}: note {} is linked wrongly", x, uid));
    }
    // An edit is kept when a version that still exists grew from it: the final version, or an edit preserved as
    // a conflict copy. A version that put the note in the trash or purged it discards what it grew from.
    std::map<std::string, std::vector<std::string>> kept;  // note uid -> versions that keep their ancestors
    for (const Edit& e : edits_) {
      const auto copies = std::stoll(value(0, "SELECT count(*) FROM notes WHERE purged=0 AND title=" +
                                                  q(e.title + "（冲突副本）") + " AND body=" + q(e.body)));
      if (copies > 1) problem(out_.repeated_copies, fmt::format("edit {} of {} copied {} times", e.ver, e.uid, copies));
      if (copies > 0) kept[e.uid].push_back(e.ver);
    }
    for (const Edit& e : edits_) {
      std::vector<std::string> keepers = kept[e.uid];
      keepers.push_back(value(0, "SELECT ver FROM notes WHERE uid=" + q(e.uid)));
      const auto& discarders = discarding_[e.uid];
      keepers.insert(keepers.end(), discarders.begin(), discarders.end());
      const bool fine = std::any_of(keepers.begin(), keepers.end(), [&](const std::string& v) { return descends(v, e.ver); });
      if (!fine) problem(out_.lost_edits, fmt::format("edit {} ({}) of {} is lost", e.ver, e.title, e.uid));
    }
  }

  ConvergenceSize size_;
  std::mt19937_64 rng_;
  std::vector<std::unique_ptr<Computer>> computers_;
  SystemTime base_ = parse_local("2030-03-01 09:00:00").value();
  std::chrono::milliseconds elapsed_{0};
  std::int64_t counter_ = 0, edit_counter_ = 0;
  std::vector<Edit> edits_;
  std::map<std::string, std::string> parent_;                  // note version -> the version it was made on
  std::map<std::string, std::vector<std::string>> discarding_;  // note uid -> versions that trashed or purged it
  ConvergenceOutcome out_;
};

}  // namespace convergence_detail

// Runs one simulation. Throws only when a database cannot be opened or a statement of the simulation itself fails.
inline ConvergenceOutcome run_convergence(const ConvergenceSize& size) {
  convergence_detail::Simulation simulation(size);
  return simulation.run();
}

}  // namespace quibra::testing
