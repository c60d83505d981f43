/*
 * Forms one row of a problem list: a check box labelled with the problem text. SetProblem stores
 * the id and the text, and a click on the box is passed on as hasChecked together with that id, so
 * a listener can tell the rows apart.
 */
#include "widgets/PWProblemTypeWidget.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "widgets/PWCheckBox.h"
#include "widgets/RoomResources.h"

namespace Ui {
class PWProblemTypeWidget {
public:
    QVBoxLayout* verticalLayout;
    PWCheckBox* checkBox;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWProblemTypeWidget"));
        w->resize(302, 30);
        verticalLayout = new QVBoxLayout(w);
        verticalLayout->setSpacing(12);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        checkBox = new PWCheckBox(w);
        checkBox->setObjectName(QStringLiteral("checkBox"));
        checkBox->setText(QStringLiteral("CheckBox"));
        verticalLayout->addWidget(checkBox);
        w->setStyleSheet(QStringLiteral(
            "#checkBox{font-size:13px;font-family:Microsoft Yahei;color:white;spacing:8px;}"
            "#checkBox::indicator{width:16px;height:16px;}"
            "#checkBox::indicator:unchecked{border-image:url(:/Res/checkbox.png) 0 32 0 16;}"
            "#checkBox::indicator:checked{border-image:url(:/Res/check.png);}"));
    }
};
}  // namespace Ui

PWProblemTypeWidget::PWProblemTypeWidget(QListWidget* parent)
    : QWidget(parent), ui(new Ui::PWProblemTypeWidget) {
    roomwidgets::InitResources();
    ui->setupUi(this);
    // PWCheckBox flips its state before it emits clicked, so the slot receives the new state.
    // Since clicked is used and not toggled, a setChecked call from code is not reported.
    connect(ui->checkBox, &QCheckBox::clicked, this, &PWProblemTypeWidget::onCheckBoxToggled);
}

PWProblemTypeWidget::~PWProblemTypeWidget() = default;

void PWProblemTypeWidget::SetProblem(int id, QString text) {
    m_problemId = id;
    m_problemText = std::move(text);
    // Uses the member because text has been moved from by now.
    ui->checkBox->setText(m_problemText);
}

void PWProblemTypeWidget::onCheckBoxToggled(bool bChecked) {
    // Stored before the signal goes out, so m_checked is already current when listeners run.
    m_checked = bChecked;
    emit hasChecked(bChecked, m_problemId);
}
