#pragma once
// What a worksheet function receives and gives, and the table of functions
// the evaluator knows. Each family of functions lives in its own file under
// functions/ and adds itself to the table through its register_* call.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "calc/value.h"

namespace kalvora::calc {

// An argument as evaluated, or a function's result: a single value, a
// reference to cells, or an array. `kMissing` is an argument left empty
// (=ROUND(A1,) or =IF(A1,,2)), which functions read as their default.
struct Arg {
  enum class Kind { kValue, kRange, kArray, kMissing };
  Kind kind = Kind::kValue;
  Value value;
  std::shared_ptr<const Range> range;
  std::shared_ptr<const Array> array;

  static Arg of(Value v) { return Arg{Kind::kValue, std::move(v), nullptr, nullptr}; }
  static Arg of(std::shared_ptr<const Range> r) { return Arg{Kind::kRange, {}, std::move(r), nullptr}; }
  static Arg of(Array a) {
    return Arg{Kind::kArray, {}, nullptr, std::make_shared<const Array>(std::move(a))};
  }
  static Arg missing() { return Arg{Kind::kMissing, {}, nullptr, nullptr}; }
  bool is_value() const { return kind == Kind::kValue; }
  bool is_range() const { return kind == Kind::kRange; }
  bool is_array() const { return kind == Kind::kArray; }
  bool is_missing() const { return kind == Kind::kMissing; }
};

// Memory shared by the calls of one evaluation, so that criteria functions
// over a large range do not rescan it per call (30 centres x 3 COUNTIFS over
// 100,000 rows). Keys are built by the caller, e.g. range cache_key() plus
// the criterion's text; entries live until the evaluation ends.
class EvaluationCache {
 public:
  virtual ~EvaluationCache() = default;
  // The entry for `key`, made by `make` on first use.
  template <typename T, typename Make>
  T& get(const std::string& key, Make make) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      it = entries_.emplace(key, std::make_shared<Holder<T>>(make())).first;
    }
    return static_cast<Holder<T>&>(*it->second).value;
  }

 private:
  struct Entry {
    virtual ~Entry() = default;
  };
  template <typename T>
  struct Holder : Entry {
    explicit Holder(T v) : value(std::move(v)) {}
    T value;
  };
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

// Where the formula being evaluated stands and how its workbook counts time.
struct CallContext {
  int sheet = 0;   // the formula cell's worksheet (position in the model)
  int row = 0;     // from 1
  int column = 0;  // from 1
  bool date1904 = false;
  EvaluationCache* cache = nullptr;
};

using FunctionImpl = Arg (*)(std::span<const Arg> args, CallContext& context);

// Thrown by a function that meets a case whose result in Excel we cannot
// tell (a number format it cannot apply as Excel would, say): the formula,
// and every formula that reads it, is left to the spreadsheet rather than
// given a value Excel would not show. Errors that Excel gives itself are
// results, never this.
struct CaseNotComputed {};

struct FunctionSpec {
  std::string_view name;  // upper case, without the "_xlfn." prefix Excel stores
  int min_args = 0;
  int max_args = 0;  // -1: any number (up to 255)
};

class FunctionRegistry {
 public:
  void add(FunctionSpec spec, FunctionImpl impl);
  struct Entry {
    FunctionSpec spec;
    FunctionImpl impl = nullptr;
  };
  // By name in any case, with or without the "_xlfn." / "_xlfn._xlws."
  // prefixes Excel stores for newer functions; nullptr when unknown.
  const Entry* find(std::string_view name) const;

 private:
  std::unordered_map<std::string, Entry> entries_;
};

// Every function implemented, registered once.
const FunctionRegistry& builtin_functions();

// The families (functions/<family>.cc).
void register_math_functions(FunctionRegistry& registry);     // SUM, ROUND, MOD, SUMPRODUCT...
void register_stat_functions(FunctionRegistry& registry);     // COUNT*, AVERAGE*, MIN/MAX*, MEDIAN...
void register_logical_functions(FunctionRegistry& registry);  // IF, IFS, AND, SWITCH, CHOOSE...
void register_info_functions(FunctionRegistry& registry);     // ISBLANK..., N, T, NA
void register_text_functions(FunctionRegistry& registry);     // LEN, MID, TEXT, SUBSTITUTE...
void register_date_functions(FunctionRegistry& registry);     // DATE, YEAR, EDATE, NETWORKDAYS...
void register_lookup_functions(FunctionRegistry& registry);   // VLOOKUP, INDEX, MATCH, XLOOKUP...

}  // namespace kalvora::calc
