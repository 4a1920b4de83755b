#pragma once
// The automation interface carried out on xlsx files alone, with the effects
// a spreadsheet program has on the saved workbook. A template is read into
// memory and never written; changes stay in memory until save_as(), which
// writes the whole package atomically.
//
// Objects handed out (workbooks, sheets, tables, ranges) share their
// workbook's state: once it is closed, every call on them fails. They also
// refer to their application: keep the FileInstances alive while they are in
// use. One thread only.

#include <memory>

#include "workbook_automation/automation.h"

namespace kalvora::workbook_automation {

class FileApplication;

class FileInstances : public Instances {
 public:
  FileInstances();
  ~FileInstances() override;

  // False until start_invisible(); the engine then keeps running.
  bool is_running() override;
  Application& active() override;
  // Starts the engine the first time; later calls give the same instance.
  Application& start_invisible() override;

 private:
  std::unique_ptr<FileApplication> application_;
};

// A fresh, not yet started engine behind the interface.
std::unique_ptr<Instances> make_file_instances();

}  // namespace kalvora::workbook_automation
