/*
 * Lets a batch run read and drive Form1 by forwarding each RunWindow call to the form's controls
 * and state, and runs the batch with this program's converter. Control reads go through Need, so a
 * control not yet built raises AppError 91 naming it instead of dereferencing null.
 */
#include "Form1Run.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

#include "AppError.h"
#include "Converter.h"
#include "Form1.h"

namespace vt {
namespace {

template <typename Control>
Control& Need(Control* control, const char* name) {
  if (!control) throw AppError(91, std::string("Object variable not set: ") + name);
  return *control;
}

}  // namespace

FileRows& Form1Run::List() { return form_.List(); }
bool Form1Run::Option1Selected() const { return Need(form_.Option1, "Option1").isChecked(); }
bool Form1Run::Option2Selected() const { return Need(form_.Option2, "Option2").isChecked(); }
// The text as it stands: no trimming.
std::string Form1Run::Text1() const { return Need(form_.Text1, "Text1").text().toStdString(); }
int Form1Run::Slider1Value() const { return Need(form_.Slider1, "Slider1").value(); }
ProgressBar& Form1Run::ProgressBar1() { return Need(form_.ProgressBar1, "ProgressBar1"); }
Dialogs& Form1Run::RunDialogs() { return form_.GetDialogs(); }
bool Form1Run::Busy() const { return form_.Busy; }
void Form1Run::SetBusy(bool busy) { form_.Busy = busy; }
int Form1Run::PointerShape() const { return form_.PointerShape(); }
void Form1Run::SetPointerShape(int shape) { form_.SetPointerShape(shape); }
void Form1Run::DoEvents() { form_.DoEvents(); }

// The adapter only holds a reference, so the form must outlive the run; the payload is the only
// setting changed from its default.
RunReport StartConverting(Form1& form) {
  Form1Run window(form);
  RunSettings settings;
  settings.payload = ConverterPayload;
  return StartConverting(window, settings);
}

}  // namespace vt
