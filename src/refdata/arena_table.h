#pragma once

#include <optional>

#include "refdata/node_arena.h"

namespace korvel {

// A table whose nodes, those of nested containers included, come from an
// arena it owns. Reset() destroys the table, makes the arena's memory free as
// a whole and starts an empty table in it. References into the table stay
// valid until the next Reset().
template <typename Table>
class ArenaTable {
  public:
    ArenaTable() { table_.emplace(typename Table::allocator_type(&arena_)); }
    ArenaTable(const ArenaTable&) = delete;
    ArenaTable& operator=(const ArenaTable&) = delete;

    Table& Reset() {
        table_.reset();
        arena_.Rewind();
        return table_.emplace(typename Table::allocator_type(&arena_));
    }

    Table& operator*() { return *table_; }
    const Table& operator*() const { return *table_; }
    Table* operator->() { return &*table_; }
    const Table* operator->() const { return &*table_; }

  private:
    // Declared first: the table is destroyed before the memory it lives in.
    NodeArena arena_;
    std::optional<Table> table_;
};

}  // namespace korvel
