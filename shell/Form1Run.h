#pragma once
// "Start Converting" on the main window: the batch run (engine/BatchRun.h)
// sees Form1 through this adapter, and nothing of Qt reaches the run.
#include "BatchRun.h"

namespace vt {

class Form1;

class Form1Run : public RunWindow {
 public:
  explicit Form1Run(Form1& form) : form_(form) {}

  FileRows& List() override;
  bool Option1Selected() const override;
  bool Option2Selected() const override;
  std::string Text1() const override;
  int Slider1Value() const override;
  ProgressBar& ProgressBar1() override;
  Dialogs& RunDialogs() override;
  bool Busy() const override;
  void SetBusy(bool busy) override;
  int PointerShape() const override;
  void SetPointerShape(int shape) override;
  void DoEvents() override;

 private:
  Form1& form_;
};

// Runs the batch on the window with the converter this program carries.
RunReport StartConverting(Form1& form);

}  // namespace vt
