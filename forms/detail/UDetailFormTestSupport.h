#pragma once
// The detail forms' tests: a form bound to its table's list model as the
// list form binds it, with the Qt application module in place.

#include "UDetail.h"
#include "UDetailTestSupport.h"
#include "USeznam.h"
#include "USeznamViewTestSupport.h"

#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <string>

class DetailFormTest : public TWithQtApp<DetailTest> {
 protected:
  // The list of the table drives the form as the list form does.
  void Bind(TFDetail& form, const std::string& table) {
    list_ = std::make_unique<TSeznamModel>();
    list_->Form_Init(table, &form);
    form.Form_Init(&list_->DataSet_Seznam(), &list_->DataSet_Detail(), &list_->Params, handle_);
  }
  void Unbind(TFDetail& form) { form.Form_Init(nullptr, nullptr, nullptr, 0); }
  // The line editor of a control, or of the editor inside it.
  static QLineEdit* Line(TFDetail& form, const char* control) {
    auto* widget = form.findChild<QWidget*>(control);
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line;
    return widget != nullptr ? widget->findChild<QLineEdit*>() : nullptr;
  }
};
