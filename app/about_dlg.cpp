#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/app_icon.h"
#include "app/dialog_units.h"

namespace nalvex::app {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setFont(DialogFont());
  const DialogUnits du(font());
  setWindowTitle(QStringLiteral("About Nalvex"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(du.Size(170, 62));

  auto* icon = new QLabel(this);
  const QRect iconRect = du.Rect(14, 14, 21, 20);
  icon->setGeometry(iconRect);
  const int side = std::min(iconRect.width(), iconRect.height());
  icon->setPixmap(AppIcon().pixmap(side, side));

  auto* name = new QLabel(QStringLiteral("Nalvex, Version 1.0"), this);
  name->setGeometry(du.Rect(42, 14, 114, 8));
  auto* second = new QLabel(QStringLiteral("企业名录搜集  叙岚短信网"), this);
  second->setGeometry(du.Rect(42, 26, 114, 8));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setGeometry(du.Rect(113, 41, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace nalvex::app
