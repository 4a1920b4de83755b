#pragma once
// The values a formula computes with, as a spreadsheet has them: blank,
// number, text, boolean, one of the seven error values; and the two
// rectangular forms an argument may take, a reference to cells and an array.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kalvora::calc {

enum class ErrorCode { kNull, kDiv0, kValue, kRef, kName, kNum, kNA };

// "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A".
std::string_view error_text(ErrorCode code);
// The error a text spells (case-insensitive, as a formula may write it).
std::optional<ErrorCode> error_from_text(std::string_view text);

struct Blank {
  bool operator==(const Blank&) const = default;
};

// One value. Texts are UTF-8. Numbers are finite: an operation that would
// give an infinity or a NaN gives #NUM! (or #DIV/0!) instead.
class Value {
 public:
  Value() = default;  // blank
  Value(Blank) {}
  Value(double number) : v_(number) {}
  Value(int number) : v_(static_cast<double>(number)) {}
  Value(std::string text) : v_(std::move(text)) {}
  Value(const char* text) : v_(std::string(text)) {}
  Value(bool boolean) : v_(boolean) {}
  Value(ErrorCode error) : v_(error) {}

  bool is_blank() const { return std::holds_alternative<Blank>(v_); }
  bool is_number() const { return std::holds_alternative<double>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }
  bool is_boolean() const { return std::holds_alternative<bool>(v_); }
  bool is_error() const { return std::holds_alternative<ErrorCode>(v_); }

  double number() const { return std::get<double>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  ErrorCode error() const { return std::get<ErrorCode>(v_); }

  bool operator==(const Value&) const = default;

 private:
  std::variant<Blank, double, std::string, bool, ErrorCode> v_;
};

// A rectangle of values held in memory: an array constant ({1,2;3,4}) or
// the result of an operation over ranges. Row-major.
struct Array {
  int rows = 0;
  int columns = 0;
  std::vector<Value> values;
  const Value& at(int row, int column) const {
    return values[static_cast<std::size_t>(row) * columns + column];
  }
};

// A rectangle of cells on one sheet, corners included, rows and columns
// from 1, as a reference names it. Whole columns and rows are clipped to the
// sheet's used range by whoever reads them, not here.
struct Area {
  int sheet = 0;  // position of the worksheet in the evaluation model
  int first_row = 0;
  int first_column = 0;
  int last_row = 0;
  int last_column = 0;
  int rows() const { return last_row - first_row + 1; }
  int columns() const { return last_column - first_column + 1; }
  bool operator==(const Area&) const = default;
};

// The cells of a reference as a function reads them. Reading a cell gives
// its value as evaluated (a formula cell is evaluated first). A union of
// areas (A1:B2,D4) is several areas; most functions take one.
class Range {
 public:
  virtual ~Range() = default;
  virtual const std::vector<Area>& areas() const = 0;
  // Of the first area: rows and columns as far as the used range reaches
  // (A:A over a sheet of 100 rows has 100 rows), so loops stay short.
  virtual int rows() const = 0;
  virtual int columns() const = 0;
  // Row and column from 0 within the first area (clipped as above).
  virtual Value at(int row, int column) const = 0;
  // Every cell of every area that holds something, row by row, area after
  // area; blank cells inside the used range are skipped. Stops when `visit`
  // answers false.
  virtual void for_each_nonblank(
      const std::function<bool(int area, int row, int column, const Value&)>& visit) const = 0;
  // The cell's row is hidden by a filter or by the user (SUBTOTAL 101-111
  // and AGGREGATE skip those), hidden by a filter alone (SUBTOTAL 1-11 skip
  // those), or the cell holds a SUBTOTAL or AGGREGATE formula (skipped by
  // SUBTOTAL to avoid counting twice).
  virtual bool row_hidden(int area, int row) const = 0;
  virtual bool row_filtered(int area, int row) const = 0;
  virtual bool holds_subtotal(int area, int row, int column) const = 0;
  // A stable identity for caching per range (the same areas give the same key).
  virtual std::string cache_key() const = 0;
};

}  // namespace kalvora::calc
