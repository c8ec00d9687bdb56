/*
 * Builds the whole about box in the constructor, from labels at fixed places and an OK button that
 * accepts the dialog. The font is set first, because the one DialogUnits that turns every position
 * and size into pixels is measured from it.
 */
#include "app/about_dlg.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "core/version.h"

namespace nalvex::app {

CAboutDlg::CAboutDlg(const QString& storePath, QWidget* parent) : QDialog(parent) {
  setFont(DialogFont());
  const DialogUnits du(font());
  setWindowTitle(QStringLiteral("About Nalvex"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // Two lines taller than the classic box, for the store's path.
  setFixedSize(du.Size(170, 82));

  auto* icon = new QLabel(this);
  const QRect iconRect = du.Rect(14, 14, 21, 20);
  icon->setGeometry(iconRect);
  // The icon is square, and units scale differently across and down: with letters 6 pixels wide
  // and a font 16 high, 21 by 20 units become 32 by 40, so side is 32.
  const int side = std::min(iconRect.width(), iconRect.height());
  icon->setPixmap(AppIcon().pixmap(side, side));

  auto* name = new QLabel(QStringLiteral("Nalvex, Version ") + QString::fromLatin1(kVersion), this);
  name->setGeometry(du.Rect(42, 14, 114, 8));
  auto* second = new QLabel(QStringLiteral("企业名录搜集  叙岚短信网"), this);
  second->setGeometry(du.Rect(42, 26, 114, 8));

  auto* storeCaption = new QLabel(QStringLiteral("数据库文件："), this);
  storeCaption->setGeometry(du.Rect(14, 40, 142, 8));
  auto* store = new QLabel(this);
  store->setObjectName(QStringLiteral("storePath"));
  const QRect storeRect = du.Rect(14, 50, 142, 8);
  store->setGeometry(storeRect);
  // Cut to the label's pixel width; the middle gives way, so the beginning of the path and the
  // file name stay readable.
  store->setText(QFontMetrics(font()).elidedText(storePath, Qt::ElideMiddle, storeRect.width()));
  store->setToolTip(storePath);
  store->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setGeometry(du.Rect(113, 61, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace nalvex::app
