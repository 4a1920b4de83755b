#pragma once
// The rows and cells of a worksheet held compactly for editing: one small
// struct per cell, formulas and rarely used XML only where a cell has them.
// Internal to the xlsx library.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::xlsx::sheet {

enum class ValueType : std::uint8_t {
  kNone,     // no value
  kNumber,   // no "t", or t="n"
  kShared,   // t="s": index into the shared strings
  kBoolean,  // t="b"
  kError,    // t="e"
  kText,     // t="str": a formula's text result
  kInline,   // t="inlineStr": text in an <is> child kept in CellRaw::children
  kDate,     // t="d": an ISO 8601 date as text
};

enum class FormulaType : std::uint8_t { kNormal, kShared, kArray, kDataTable };

struct Formula {
  std::string text;  // as in <f>, without "="; empty in the cells of a shared group but its first
  // What few formulas have, kept apart so that the many plain ones stay small.
  struct Rare {
    std::string ref;    // range of a shared group's first cell, an array or a data table
    std::string attrs;  // other attributes of <f> (ca, aca, dt2D, r1...), as XML
  };
  std::unique_ptr<Rare> rare;
  std::int64_t si = -1;
  FormulaType type = FormulaType::kNormal;

  Formula() = default;
  Formula(Formula&&) noexcept = default;
  Formula& operator=(Formula&&) noexcept = default;
  Formula(const Formula& other)
      : text(other.text),
        rare(other.rare ? std::make_unique<Rare>(*other.rare) : nullptr),
        si(other.si),
        type(other.type) {}
  const std::string& ref() const {
    static const std::string kNone;
    return rare ? rare->ref : kNone;
  }
  void set_ref(std::string ref) {
    if (!rare) {
      if (ref.empty()) return;
      rare = std::make_unique<Rare>();
    }
    rare->ref = std::move(ref);
  }
};

// What a cell holds that the compact part of Cell cannot: XML the editor
// does not interpret, kept to be written back, and value text that is not
// a plain number, index or flag.
struct CellRaw {
  std::string text;      // the value's text when Cell::kTextValue is set
  std::string attrs;     // attributes other than r, s, t (cm, vm, ph), as XML
  std::string children;  // children other than f and v (<is>, <extLst>), as XML
};

// One cell in 32 bytes: the value itself (a whole number, a float, a
// shared-string index, a flag) sits in `bits`; only text values, formulas
// and unusual XML take memory of their own.
struct Cell {
  static constexpr std::uint8_t kHasV = 1;       // a <v> element, possibly empty
  static constexpr std::uint8_t kInt = 2;        // bits: std::int64_t
  static constexpr std::uint8_t kDouble = 4;     // bits: a double
  static constexpr std::uint8_t kTextValue = 8;  // the value is raw->text
  // With neither kInt, kDouble nor kTextValue, bits holds a shared-string
  // index or a boolean (0/1), as `type` says.

  std::uint64_t bits = 0;
  std::unique_ptr<Formula> formula;
  std::unique_ptr<CellRaw> raw;
  std::uint32_t style = 0;
  std::uint16_t column = 0;
  ValueType type = ValueType::kNone;
  std::uint8_t flags = 0;

  Cell() = default;
  Cell(Cell&&) noexcept = default;
  Cell& operator=(Cell&&) noexcept = default;
  Cell clone() const;

  bool has_v() const { return flags & kHasV; }
  void clear_value() {
    bits = 0;
    type = ValueType::kNone;
    flags = 0;
    if (raw) raw->text.clear();
  }
  void set_int(std::int64_t v);
  void set_double(double v);
  // A shared-string index (kShared) or a flag (kBoolean).
  void set_small(ValueType t, std::uint64_t v);
  // A value stored as text of type `t`, as it reads in XML.
  void set_text(ValueType t, std::string_view text);
  // Takes the <v> text of a cell of type `t`, compactly where it can be
  // written back unchanged.
  void set_stored(ValueType t, std::string_view text);
  // The <v> text, as it reads in XML.
  void append_value(std::string& out) const;
  std::string value_text() const;
};

struct Row {
  std::string attrs;  // attributes other than r and spans, as XML (" ht=\"20\" customHeight=\"1\"")
  std::vector<Cell> cells;  // ascending columns
  std::string children;     // children other than cells (<extLst>), as XML
};

using Rows = std::map<int, Row>;

// Reads the <row> children of `sheet_data`. `fail` throws with a message.
void read_rows(pugi::xml_node sheet_data, Rows& rows,
               const std::function<void(const std::string&)>& fail);

// Appends the rows as XML, elements named with `prefix` ("" or "x:"). With
// `flush`, `out` is handed to it and emptied whenever it has grown past a
// few hundred kilobytes, so that a large sheet is never whole in memory.
void write_rows(const Rows& rows, std::string_view prefix, std::string& out,
                const std::function<void(std::string_view)>* flush = nullptr);

// Bytes write_rows is likely to need, to reserve them once.
std::size_t estimate_rows_size(const Rows& rows);

// The value of attribute `name` in an attribute list as XML; empty when absent.
std::string_view attribute_in(std::string_view attrs, std::string_view name);

// The cell at `column`, or nullptr.
Cell* find_cell(Row& row, int column);
const Cell* find_cell(const Row& row, int column);

// Appends the attributes of `node` other than those in `skip` as XML.
void append_attributes(pugi::xml_node node, std::initializer_list<std::string_view> skip,
                       std::string& out);

}  // namespace kalvora::xlsx::sheet
